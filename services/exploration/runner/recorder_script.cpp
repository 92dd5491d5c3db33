// The recorder script installed in the controlled page for a manual recording.
// It is part of the program, so it is kept as plain text: enciphering it
// with a key built into the same program would hide nothing.
#include "services/exploration/runner/page_scripts.hpp"

namespace qorva::exploration {

// The text is a function that calls itself, so evaluating it installs the recorder at once. The
// flag on window makes a second evaluation in the same document return early, which keeps
// listeners from doubling; a new document starts again with sequence 1 and its own start time. The
// listeners for click, change, submit and keydown use the capture phase, so they run before
// handlers on the elements themselves. Events pass through push, which drops those inside the
// toolbar and fills in the shared members.
const std::string& load_recorder_script() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The selector list is spliced in as script text, which is why it must already be
    // a quoted literal. Positions are fractions of the window clamped to 0 through 1: a click at x
    // 300 in a window 1200 wide gives 0.25, and an element starting at -60 gives 0. A sensitive
    // element gets no target, and push reads no field's value property.
    static const std::string script = std::string("\n(() => {\nconst SENSITIVE = ") +
                                      std::string(kSensitiveFieldSelectors) + ";" + R"JS(
  if (window.__qorvaRecorderInstalled) return;
  window.__qorvaRecorderInstalled = true;
  window.__qorvaEvents = window.__qorvaEvents || [];
  const started = Date.now();
  let sequence = 0;
  const clamp = (v) => Math.min(1, Math.max(0, v));
  const visibleTexts = () => {
    const texts = [];
    for (const el of document.querySelectorAll('h1,h2,h3,button,a,label,[role=tab],[role=menuitem]')) {
      const text = (el.innerText || '').trim();
      if (text && !texts.includes(text)) texts.push(text.slice(0, 80));
      if (texts.length >= 16) break;
    }
    return texts;
  };
  const describe = (el) => {
    if (!el || !el.getBoundingClientRect) return undefined;
    const rect = el.getBoundingClientRect();
    const w = window.innerWidth || 1;
    const h = window.innerHeight || 1;
    return {
      role: el.getAttribute('role') || el.tagName.toLowerCase(),
      name: (el.getAttribute('aria-label') || el.innerText || '').trim().slice(0, 120),
      id: el.id || '',
      selector: el.id ? '#' + el.id : el.tagName.toLowerCase(),
      bounds: { x: clamp(rect.left / w), y: clamp(rect.top / h), width: clamp(rect.width / w), height: clamp(rect.height / h) },
    };
  };
  // The fields a screenshot masks, and whatever is named like a secret.
  const sensitive = (el) => !!el && ((typeof el.matches === 'function' && el.matches(SENSITIVE)) ||
    el.type === 'password' || /pass|token|secret|card/i.test(el.name || el.id || ''));
  const push = (kind, el, extra) => {
    // The session toolbar is the server's, not the product's: its clicks are no user actions.
    if (el && el.closest && el.closest('#__qorva_toolbar_host')) return;
    const w = window.innerWidth || 1;
    const h = window.innerHeight || 1;
    const event = Object.assign({
      sequence: ++sequence,
      relativeMs: Date.now() - started,
      kind,
      pageTitle: document.title,
      path: location.pathname,
      url: location.href,
      visibleTexts: visibleTexts(),
      sensitive: sensitive(el),
      target: sensitive(el) ? undefined : describe(el),
    }, extra || {});
    if (extra && extra.clientX !== undefined) event.point = { x: clamp(extra.clientX / w), y: clamp(extra.clientY / h) };
    delete event.clientX;
    delete event.clientY;
    window.__qorvaEvents.push(event);
  };
  document.addEventListener('click', (e) => push('click', e.target, { clientX: e.clientX, clientY: e.clientY }), true);
  document.addEventListener('change', (e) => {
    const el = e.target;
    if (el && el.type === 'checkbox') push(el.checked ? 'check' : 'uncheck', el);
    else if (el && el.tagName === 'SELECT') push('select', el);
    else push('input', el);
  }, true);
  document.addEventListener('submit', (e) => push('submit', e.target), true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === 'Escape') push('key', e.target); }, true);
  window.addEventListener('popstate', () => push('back', null));
})();
)JS";
    return script;
}

}  // namespace qorva::exploration
