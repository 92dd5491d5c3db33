'use strict';
// The session toolbar inside every page of the controlled browser, added as
// an init script so it returns after each navigation. The server reads and
// clears window.__qorvaToolbarAction and may hand the toolbar its state
// through window.__qorvaSetToolbarState. It lives in a closed shadow root so
// the page's styles and scripts neither change nor see its inside.

const TOOLBAR_HOST_ID = '__qorva_toolbar_host';

const TOOLBAR_SCRIPT = String.raw`(() => {
  if (window.top !== window || window.__qorvaToolbarInstalled) return;
  window.__qorvaToolbarInstalled = true;
  window.__qorvaToolbarAction = window.__qorvaToolbarAction || null;
  let state = { auto: false, recording: false, statusText: '等待用户操作', waiting: false };
  let render = () => {};
  window.__qorvaSetToolbarState = (next) => {
    if (next && typeof next === 'object') state = Object.assign({}, state, next);
    render();
  };
  const mount = () => {
    if (document.getElementById('__qorva_toolbar_host') || !document.documentElement) return;
    const host = document.createElement('div');
    host.id = '__qorva_toolbar_host';
    host.setAttribute('style', 'position:fixed;right:16px;bottom:16px;z-index:2147483647;');
    const root = host.attachShadow({ mode: 'closed' });
    root.innerHTML =
      '<style>' +
      '.bar{display:flex;gap:6px;align-items:center;padding:6px 8px;border-radius:8px;background:#1f2430;color:#fff;' +
      'font:12px/1.4 system-ui,sans-serif;box-shadow:0 2px 10px rgba(0,0,0,.3)}' +
      'button{font:inherit;border:0;border-radius:5px;padding:4px 8px;cursor:pointer;background:#3b4252;color:#fff}' +
      'button.stop{background:#b23a3a}.status{max-width:220px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}' +
      '</style>' +
      '<div class="bar"><span class="status"></span>' +
      '<button type="button" data-action="record"></button>' +
      '<button type="button" data-action="auto"></button>' +
      '<button type="button" class="stop" data-action="stop">终止会话</button></div>';
    const status = root.querySelector('.status');
    const record = root.querySelector('[data-action=record]');
    const auto = root.querySelector('[data-action=auto]');
    render = () => {
      status.textContent = state.statusText || '等待用户操作';
      record.textContent = state.recording ? '结束录制' : '开始录制';
      auto.textContent = state.auto ? '停止自动探索' : '自动探索';
    };
    record.addEventListener('click', () => {
      window.__qorvaToolbarAction = { action: 'explore', recording: !state.recording };
    });
    auto.addEventListener('click', () => {
      window.__qorvaToolbarAction = state.auto ? 'stopAuto' : 'auto';
    });
    root.querySelector('[data-action=stop]').addEventListener('click', () => {
      window.__qorvaToolbarAction = 'stop';
    });
    render();
    document.documentElement.appendChild(host);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();
})();`;

module.exports = { TOOLBAR_SCRIPT, TOOLBAR_HOST_ID };
