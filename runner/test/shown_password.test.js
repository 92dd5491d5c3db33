'use strict';
// A sign-in page whose own "show password" eye turns the password field into
// a text field: the password typed before stays out of every snapshot, page
// reading and picture, whether the page changes the field's type or swaps in
// a new text field holding the same value.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { handleWithoutSecrets } = require('../lib/sensitive');
const { MASK_COLOUR, MASK_SELECTORS } = require('../lib/capture');
const { useServedSiteBrowser } = require('./helpers');

// The field has neither a password name nor a password autocomplete: once
// shown, only its history says it holds a secret.
const PAGE = `<!doctype html><html><body>
<label>E-mail <input id="email" name="login"></label>
<label>Password <input id="pw" name="pw" type="password"></label>
<button id="eye" type="button" onclick="
  const field = document.getElementById('pw');
  field.type = field.type === 'password' ? 'text' : 'password';
">Show password</button>
<button id="swap" type="button" onclick="
  const old = document.getElementById('pw');
  const shown = document.createElement('input');
  shown.id = 'pw'; shown.name = 'pw'; shown.value = old.value;
  old.replaceWith(shown);
">Show password (new field)</button>
<p id="echo"></p>
</body></html>`;

const site = useServedSiteBrowser(() => http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(PAGE);
}));

const run = (command, params = {}) => handleWithoutSecrets(site.browser, command, params);

for (const eye of ['#eye', '#swap']) {
  test(`a password shown in clear by the page's own eye (${eye}) stays hidden`, async () => {
    const password = 'Shown-Pass-2026!';
    await run('navigate', { url: `${site.origin}/` });
    await run('execute', { action: 'fill', selector: '#email', value: 'ann@example.com' });
    await run('execute', { action: 'fill', selector: '#pw', value: password });
    await run('execute', { action: 'click', selector: eye });
    assert.equal(await run('observe', { script: "document.getElementById('pw').type" }), 'text', 'the page shows the password');

    const snapshot = await run('snapshot', { depth: 50, maxNodes: 500 });
    assert.match(snapshot.snapshot, /textbox "Password"[^\n]*: \[set\]/, snapshot.snapshot);
    assert.match(snapshot.snapshot, /ann@example\.com/, 'an ordinary field keeps its value');
    const answers = [
      snapshot,
      await run('snapshot', { mode: 'ai', boxes: true, depth: 8, maxNodes: 40 }),
      await run('observe', { script: "document.getElementById('pw').value" }),
      await run('observe', { script: "[...document.querySelectorAll('input')].map((e) => e.id + '=' + e.value)" }),
      await run('execute', { action: 'assert', selector: '#pw', expected: password }),
    ];
    for (const answer of answers) assert.ok(!JSON.stringify(answer).includes(password), JSON.stringify(answer));

    // The server's page readings and masks use the one selector list: the shown field is in it.
    const list = MASK_SELECTORS.join(',');
    assert.equal(await run('observe', { script: `document.getElementById('pw').matches(${JSON.stringify(list)})` }), true);
    // The picture masks it like any password field, the mask's fill is checked on the field.
    const picture = await run('screenshot', {});
    assert.ok(typeof picture === 'string' && picture.length > 0);
    assert.equal(await run('observe', { script: "getComputedStyle(document.getElementById('pw')).backgroundColor" }), MASK_COLOUR);
  });
}

// Nothing is known of the field's value here: only its history as a password field tells.
test('a password typed into a field after the eye showed it stays hidden', async () => {
  const password = 'Typed-After-2026!';
  await run('navigate', { url: `${site.origin}/` });
  await run('execute', { action: 'click', selector: '#eye' });
  await run('execute', { action: 'fill', selector: '#pw', value: password });
  // The page echoes it where no field is: the reading of the field says it is a secret.
  await site.browser.page().evaluate(() => { document.getElementById('echo').textContent = document.getElementById('pw').value; });
  const answers = [
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('observe', { script: "document.getElementById('pw').value" }),
    await run('observe', { script: "document.getElementById('echo').textContent" }),
  ];
  for (const answer of answers) assert.ok(!JSON.stringify(answer).includes(password), JSON.stringify(answer));
  assert.match(answers[0].snapshot, /textbox "Password"[^\n]*: \[set\]/, answers[0].snapshot);
});

test('a field that never held a secret is neither marked nor masked', async () => {
  await run('navigate', { url: `${site.origin}/` });
  await run('execute', { action: 'fill', selector: '#email', value: 'bob@example.com' });
  const list = MASK_SELECTORS.join(',');
  assert.equal(await run('observe', { script: `document.getElementById('email').matches(${JSON.stringify(list)})` }), false);
  const snapshot = await run('snapshot', { depth: 50, maxNodes: 500 });
  assert.match(snapshot.snapshot, /bob@example\.com/);
});
