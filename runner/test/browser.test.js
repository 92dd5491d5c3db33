'use strict';
// The browser commands against the sample product in a real headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BrowserController } = require('../lib/browser');
const { startRunner, descendants, alive, waitFor, waitForPath, pagePerTest, CHROMIUM } = require('./helpers');
const { startSampleApp } = require(path.resolve(__dirname, '../../tests/fakes/sample_app_server.js'));

const TAKE_ACTION =
  '(() => { const action = window.__qorvaToolbarAction || null; window.__qorvaToolbarAction = null; return action; })()';
const DRAIN =
  '(() => { const events = Array.isArray(window.__qorvaEvents) ? window.__qorvaEvents : (window.__qorvaEvents = []); return events.splice(0, events.length); })()';
// A small recorder of the same contract as the server's: one entry per click.
const RECORDER = `(() => {
  if (window.__testRecorder) return;
  window.__testRecorder = true;
  window.__qorvaEvents = window.__qorvaEvents || [];
  document.addEventListener('click', (e) => window.__qorvaEvents.push({ kind: 'click', path: location.pathname, id: e.target.id || '' }), true);
})()`;

let app;
let browser;

test.before(async () => {
  app = await startSampleApp(0);
  browser = new BrowserController();
  await browser.handle('launch', { browserExecutable: CHROMIUM, incognito: true });
});

pagePerTest({
  get browser() {
    return browser;
  },
});

test.after(async () => {
  await browser.close();
  await new Promise((resolve) => app.server.close(resolve));
});

const run = (command, params = {}) => browser.handle(command, params);
const pathname = () => run('observe', { script: 'location.pathname' });

test('sign in with a password, land on the list, observe across the navigation', async () => {
  const page = await run('navigate', { url: app.url });
  assert.equal(page.title, 'Sign in · Sample Tasks');
  assert.equal(page.status, 200);
  await run('execute', { action: 'fill', selector: '#email', value: 'ann@example.com', ref: null, expected: null });
  await run('execute', { action: 'fill', selector: '#password', value: 'secret-pass' });
  await run('execute', { action: 'click', selector: '#sign-in-button' });
  assert.ok(await waitFor(async () => (await pathname()) === '/list.html'));
  const greeting = await run('execute', { action: 'assert', selector: '#greeting', expected: 'ann@example.com' });
  assert.equal(greeting.passed, true);
  const missing = await run('execute', { action: 'assert', expected: 'No such text anywhere' });
  assert.equal(missing.passed, false);
});

test('select, press, scroll, and refusals of unknown actions and locators', async () => {
  await run('navigate', { url: app.url + 'list.html' });
  await run('execute', { action: 'selectOption', selector: '#filter', value: 'done' });
  assert.equal(await run('observe', { script: "document.querySelectorAll('#task-table tbody tr:not([hidden])').length" }), 1);
  await run('execute', { action: 'select', selector: '[id="filter"]', value: 'All tasks' });
  assert.equal(await run('observe', { script: "document.querySelectorAll('#task-table tbody tr:not([hidden])').length" }), 3);
  await run('execute', { action: 'press', value: 'Tab' });
  await run('execute', { action: 'scroll', value: 'bottom' });
  await assert.rejects(run('execute', { action: 'hover', selector: '#filter' }), { code: 'unsupportedAction' });
  await assert.rejects(run('execute', { action: 'click' }), { code: 'invalidParams' });
  const snapshot = await run('snapshot', { maxNodes: 500, depth: 50 });
  assert.match(snapshot.snapshot, /Write the release notes/);
  const ref = /combobox[^\n]*\[ref=(\w+)\]/.exec(snapshot.snapshot)[1];
  await run('execute', { action: 'selectOption', ref, value: 'open' });
  assert.equal(await run('observe', { script: "document.querySelector('#filter').value" }), 'open');
});

test('navigation only to web addresses', async () => {
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'not a url']) {
    await assert.rejects(run('navigate', { url }), { code: 'invalidUrl' }, url);
  }
  await assert.rejects(run('navigate', {}), { code: 'invalidParams' });
});

test('the dialog opens in the page; screenshots are base64 PNG', async () => {
  await run('navigate', { url: app.url + 'settings.html' });
  await run('execute', { action: 'click', selector: '#delete-account' });
  assert.equal(await run('observe', { script: "document.getElementById('confirm-dialog').open" }), true);
  for (const fullPage of [false, true]) {
    const shot = await run('screenshot', { fullPage });
    const bytes = Buffer.from(shot, 'base64');
    assert.equal(bytes.toString('base64'), shot);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  }
  await run('execute', { action: 'click', selector: '#confirm-cancel' });
});

test('the recorder survives navigation and drains each event once', async () => {
  await run('navigate', { url: app.url + 'list.html' });
  await run('installRecorder', { script: RECORDER });
  await run('installRecorder', { script: RECORDER });
  assert.deepEqual(await run('drainRecordedEvents', { script: DRAIN }), []);
  await run('execute', { action: 'click', selector: '#nav-settings' });
  await waitForPath(browser, '/settings.html');
  await run('execute', { action: 'click', selector: '#save-settings' });
  const events = await run('drainRecordedEvents', { script: DRAIN });
  assert.deepEqual(events, [{ kind: 'click', path: '/settings.html', id: 'save-settings' }]);
  assert.deepEqual(await run('drainRecordedEvents', { script: DRAIN }), []);
});

test('the toolbar returns after navigation; a click is taken once', async () => {
  await run('navigate', { url: app.url + 'settings.html' });
  assert.equal(await run('observe', { script: "!!document.getElementById('__qorva_toolbar_host')" }), true);
  const page = browser.page();
  const box = await page.locator('#__qorva_toolbar_host').boundingBox();
  // The stop button is the rightmost one.
  await page.mouse.click(box.x + box.width - 30, box.y + box.height / 2);
  assert.equal(await run('observe', { script: TAKE_ACTION }), 'stop');
  assert.equal(await run('observe', { script: TAKE_ACTION }), null);
  // The server's set-state script: a toolbar that takes it keeps working.
  await run('observe', { script: 'window.__qorvaSetToolbarState && window.__qorvaSetToolbarState({"auto":false,"recording":true,"statusText":"录制中","waiting":false});' });
  await page.mouse.click(box.x + box.width - 30, box.y + box.height / 2);
  assert.equal(await run('observe', { script: TAKE_ACTION }), 'stop');
});

// The last case of the file's browser: it leaves it closed (the cases below
// start runners of their own), which spares a launch only to close it again.
// A page that answers only after 45 s outruns a 2 s navigation limit: the
// navigation fails with the limit, and the page is read at once afterwards,
// as it stood, never waited out.
test('a navigation past its limit ends with it, and the page is read at once after', async () => {
  const limited = new BrowserController({ navigationMs: 2000 });
  await limited.handle('launch', { browserExecutable: CHROMIUM, incognito: true });
  try {
    await limited.handle('navigate', { url: app.url });
    const started = Date.now();
    await assert.rejects(limited.handle('navigate', { url: app.url + 'late' }), (error) => {
      assert.equal(error.code, 'navigationTimeout');
      assert.match(error.message, /did not finish loading within 2000 ms/);
      return true;
    });
    assert.ok(Date.now() - started < 4000, `the navigation took ${Date.now() - started} ms`);
    const read = Date.now();
    assert.equal(await limited.handle('observe', { script: 'location.pathname' }), '/');
    await limited.handle('snapshot', {});
    assert.ok(Date.now() - read < 3000, `reading the page took ${Date.now() - read} ms`);
  } finally {
    await limited.close();
  }
});

test('a second launch closes the first browser; close forgets the page', async () => {
  const first = browser.browser;
  await run('launch', { browserExecutable: CHROMIUM });
  assert.equal(first.isConnected(), false);
  assert.deepEqual(await run('close'), { closed: true });
  await assert.rejects(run('navigate', { url: app.url }), { code: 'notLaunched' });
});

test('a spawned runner leaves no browser behind when its input ends', async (t) => {
  const runner = startRunner();
  t.after(() => runner.child.kill('SIGKILL'));
  const launched = await runner.send('browser', 'launch', { browserExecutable: CHROMIUM, incognito: true });
  assert.equal(launched.ok, true, JSON.stringify(launched));
  assert.equal((await runner.send('browser', 'navigate', { url: app.url })).ok, true);
  const shot = await runner.send('browser', 'screenshot', { fullPage: false });
  assert.equal(typeof shot.result, 'string');
  const browsers = descendants(runner.child.pid);
  assert.ok(browsers.length > 0);
  runner.child.stdin.end();
  assert.deepEqual(await runner.exited, { code: 0, signal: null });
  assert.ok(await waitFor(() => browsers.every((pid) => !alive(pid))), 'browser processes left behind');
});

test('a runner killed outright still takes its browser with it', async (t) => {
  const runner = startRunner();
  // Under a long TMPDIR its browser had a short folder in /tmp, which the
  // kill leaves empty for a later browser to take away (browser_temp.test.js):
  // this run takes it away itself.
  t.after(() => {
    for (const name of fs.readdirSync('/tmp')) {
      if (name.startsWith(`qorva-browser-${runner.child.pid}-`)) fs.rmSync(path.join('/tmp', name), { recursive: true, force: true });
    }
  });
  assert.equal((await runner.send('browser', 'launch', { browserExecutable: CHROMIUM })).ok, true);
  const browsers = descendants(runner.child.pid);
  assert.ok(browsers.length > 0);
  runner.child.kill('SIGKILL');
  await runner.exited;
  assert.ok(await waitFor(() => browsers.every((pid) => !alive(pid))), 'browser processes left behind');
});
