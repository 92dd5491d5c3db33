'use strict';
// The action forms the server's dispatch sends ("execute" with each locator
// form, "navigate", "snapshot" with its bounds) against the sample product
// in a real headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boundAriaText } = require('../lib/decision_snapshot');
const { useSampleAppBrowser, waitFor, waitForPath } = require('./helpers');

const sample = useSampleAppBrowser();

const run = (command, params = {}) => sample.browser.handle(command, params);
const execute = (action, selector, value = null, ref = null) =>
  run('execute', { action, selector, ref, value, expected: null });
const read = (script) => run('observe', { script });

test('every selector form the dispatch writes reaches its element', async () => {
  await run('navigate', { url: sample.app.url });
  const forms = [
    ['#email', 'css'],
    ['[id="email"]', 'id'],
    ['xpath=//input[@name="email"]', 'xpath'],
  ];
  for (const [selector, label] of forms) {
    await execute('fill', selector, `${label}@example.com`);
    assert.equal(await read("document.querySelector('#email').value"), `${label}@example.com`, selector);
  }
  await read("document.querySelector('#password').setAttribute('data-testid', 'pass')");
  await execute('fill', '[data-testid="pass"]', 'secret-pass');
  assert.equal(await read("document.querySelector('#password').value"), 'secret-pass');
  await execute('click', 'text=Sign in >> nth=-1');
  await waitForPath(sample.browser, '/list.html');
});

test('a ref from the decision snapshot reaches its element', async () => {
  await run('navigate', { url: sample.app.url });
  const snapshot = await run('snapshot', { mode: 'ai', boxes: true, depth: 8, maxNodes: 40 });
  assert.equal(snapshot.title, 'Sign in · Sample Tasks');
  assert.ok(snapshot.url.startsWith(sample.app.url));
  assert.equal(typeof snapshot.totalNodes, 'number');
  const ref = /textbox "E-mail"[^\n]*\[ref=(\w+)\]/.exec(snapshot.snapshot)[1];
  await execute('fill', '', 'by-ref@example.com', ref);
  assert.equal(await read("document.querySelector('#email').value"), 'by-ref@example.com');
});

test('snapshot bounds: depth and node count cut the tree and say so', () => {
  const text = ['- main:', '  - heading "A"', '  - list:', '    - listitem "1"', '    - listitem "2"', '  - button "Go"'].join('\n');
  assert.deepEqual(boundAriaText(text, 8, 40), { snapshot: text, totalNodes: 6, truncated: false });
  const shallow = boundAriaText(text, 2, 40);
  assert.equal(shallow.snapshot, ['- main:', '  - heading "A"', '  - list:', '  - button "Go"'].join('\n'));
  assert.equal(shallow.truncated, true);
  const few = boundAriaText(text, 8, 2);
  assert.equal(few.snapshot, ['- main:', '  - heading "A"'].join('\n'));
  assert.equal(few.totalNodes, 6);
  assert.equal(few.truncated, true);
});

test('actions the browser has no form for are refused, not guessed', async () => {
  await assert.rejects(execute('function', ''), { code: 'unsupportedAction' });
  await assert.rejects(run('navigate', { url: 'javascript:alert(1)' }), { code: 'invalidUrl' });
});

test('a field counts as acted on once an action changed it or a submission an action started checked it', async () => {
  const form = sample.app.url + 'admin-form.html';
  const actedOn = () =>
    read("['#task-title', '#task-owner'].map((s) => window.__qorvaFieldActedOn(document.querySelector(s)))");
  await run('navigate', { url: form });
  // A check the page runs by itself is no submission.
  await read("document.querySelector('#task-form').checkValidity()");
  assert.deepEqual(await actedOn(), [false, false]);
  await execute('fill', '#task-title', 'Write the docs');
  assert.deepEqual(await actedOn(), [true, false]);
  await execute('select', '#task-owner', 'ann');
  assert.deepEqual(await actedOn(), [true, true]);
  // The browser refuses the empty form: both fields fail the check.
  for (const [action, selector, value] of [['click', '#save-task', null], ['press', '#task-title', 'Enter']]) {
    await run('navigate', { url: form });
    assert.deepEqual(await actedOn(), [false, false], 'a new document starts with nothing acted on');
    await execute(action, selector, value);
    assert.deepEqual(await actedOn(), [true, true], action);
  }
  // A form the browser does not check, which the page sends by script: the
  // submission itself marks its fields.
  await run('navigate', { url: form });
  await read(
    "(() => { const f = document.querySelector('#task-form'); f.noValidate = true; f.addEventListener('submit', (e) => e.preventDefault()); })()",
  );
  await execute('click', '#save-task');
  assert.deepEqual(await actedOn(), [true, true]);
});

// The action limit of the file's browser for the length of `body`.
async function withActionLimit(ms, body) {
  const before = sample.browser.actionTimeoutMs;
  sample.browser.actionTimeoutMs = ms;
  try {
    return await body();
  } finally {
    sample.browser.actionTimeoutMs = before;
  }
}

// How an action ended: its error code (or "ok") and the time it took.
async function timed(action, selector, value = null) {
  const started = Date.now();
  const code = await execute(action, selector, value).then(
    () => 'ok',
    (error) => error.code,
  );
  return { code, ms: Date.now() - started };
}

test('nothing matching on a settled page is answered after a short grace, not the action limit', async () => {
  await run('navigate', { url: sample.app.url + 'admin-form.html' });
  await withActionLimit(30000, async () => {
    const missing = await timed('click', '#no-such-button');
    assert.equal(missing.code, 'notFound');
    assert.ok(missing.ms < 10000, `answered after ${missing.ms} ms`);
    await assert.rejects(execute('fill', '#no-such-field', 'x'), {
      code: 'notFound',
      message: /^no element matches selector "#no-such-field" on the page \S+admin-form\.html for 2000 ms after the page had settled$/,
    });
    // An element a page script draws a moment later, and one on the page a
    // click is still loading, are waited for.
    await read(
      "setTimeout(() => { const b = document.createElement('button'); b.id = 'late'; b.textContent = 'Late'; document.body.append(b); }, 1000)",
    );
    assert.equal((await timed('click', '#late')).code, 'ok');
    await execute('click', '#nav-admin-list');
    await execute('selectOption', '#bulk-action', 'delete');
    assert.equal(await read("document.querySelector('#bulk-action').value"), 'delete');
  });
  // An element that is there but cannot take the action yet keeps the full limit.
  const unready = [
    ['hidden', "document.querySelector('#run-action').style.display = 'none'", 'click', '#run-action', null],
    ['disabled', "document.querySelector('#bulk-action').disabled = true", 'selectOption', '#bulk-action', 'delete'],
  ];
  await withActionLimit(2500, async () => {
    for (const [state, script, action, selector, value] of unready) {
      await read(script);
      const ended = await timed(action, selector, value);
      assert.equal(ended.code, 'notActionable', state);
      assert.ok(ended.ms >= 2500, `${state}: answered after ${ended.ms} ms`);
    }
  });
});
