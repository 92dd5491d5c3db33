'use strict';
// The action forms the server's dispatch sends ("execute" with each locator
// form, "navigate", "snapshot" with its bounds) against the sample product
// in a real headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { boundAriaText } = require('../lib/decision_snapshot');
const { useSampleAppBrowser, waitFor } = require('./helpers');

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
  assert.ok(await waitFor(async () => (await read('location.pathname')) === '/list.html'));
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
