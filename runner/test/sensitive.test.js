'use strict';
// No sensitive value in what the runner answers: snapshot lines of a set
// field read "[set]", the value anywhere else reads "***", errors keep their
// code but lose the typed value; first on fixed texts and a stand-in
// browser, then in a real headless Chromium on the sample product.
const test = require('node:test');
const assert = require('node:assert/strict');
const { handleWithoutSecrets, scrubText } = require('../lib/sensitive');
const { RunnerError, codeOf } = require('../lib/errors');
const { useSampleAppBrowser } = require('./helpers');

// Values read from the page's sensitive fields: the page echoes them, so
// each is also hidden as a whole word in its own case.
const metValues = (list) => {
  const values = new Set(list);
  values.met = new Set(list);
  return values;
};

test('a value in a web address is hidden in every form the address writes it', () => {
  const value = 'Sé cret+1!';
  const cases = [
    { name: 'a form sent by GET', text: 'http://h/w.html?user=ann&pw=S%C3%A9+cret%2B1%21&next=1', expected: 'http://h/w.html?user=ann&pw=***&next=1' },
    { name: 'percent-encoded with lower-case hex', text: '/w?pw=S%c3%a9%20cret%2b1%21', expected: '/w?pw=***' },
    { name: 'partly encoded, as a typed address keeps "!"', text: '/w?pw=S%C3%A9%20cret+1!', expected: '/w?pw=***' },
    { name: 'in the fragment and the path', text: '/S%C3%A9%20cret%2B1!/x#pw=S%C3%A9%20cret%2B1%21', expected: '/***/x#pw=***' },
    { name: 'as a snapshot writes a link', text: '- link "Open" [ref=e2]:\n  - /url: /w?pw=S%C3%A9+cret%2B1%21', expected: '- link "Open" [ref=e2]:\n  - /url: /w?pw=***' },
    { name: 'in capitals', text: '/w?pw=S%C3%89+CRET%2b1%21&x=1', expected: '/w?pw=***&x=1' },
    { name: 'three quarters of it', text: '/w?q=%C3%A9%20cret%2B1&x=1', expected: '/w?q=***&x=1' },
    { name: 'an other value is left alone', text: '/w?pw=S%C3%A9+xr%C3%A9t%2B2%21', expected: '/w?pw=S%C3%A9+xr%C3%A9t%2B2%21' },
    { name: 'a broken escape is kept as it is', text: '/w?pw=%E2%28%A1+%zz', expected: '/w?pw=%E2%28%A1+%zz' },
  ];
  for (const { name, text, expected } of cases) assert.equal(scrubText(text, metValues([value])), expected, name);
});

test('snapshot texts show a set field as [set] and hide the value elsewhere', () => {
  const cases = [
    {
      name: 'a quoted value on the field line',
      values: ['Lib: "Pass" 2024!'],
      text: '- textbox "Password" [required] [ref=e10]: "Lib: \\"Pass\\" 2024!"',
      expected: '- textbox "Password" [required] [ref=e10]: [set]',
    },
    {
      name: 'the value as a text line under a field with a placeholder',
      values: ['4321'],
      text: '- textbox "Code" [ref=e3]:\n  - /placeholder: six digits\n  - text: "4321"',
      expected: '- textbox "Code" [ref=e3]:\n  - /placeholder: six digits\n  - text: [set]',
    },
    {
      name: 'a short value on a field line, not in other lines',
      values: ['12'],
      text: '- spinbutton "CVV" [ref=e4]: "12"\n- link "Page 12" [ref=e5]:\n  - text: "12"',
      expected: '- spinbutton "CVV" [ref=e4]: [set]\n- link "Page 12" [ref=e5]:\n  - text: "12"',
    },
    {
      name: 'white space collapsed as accessible texts are',
      values: ['correct  horse\tbattery'],
      text: '- textbox "Password" [ref=f2e9]: correct horse battery',
      expected: '- textbox "Password" [ref=f2e9]: [set]',
    },
    {
      name: 'the value echoed by the page',
      values: ['hunter2!'],
      text: '- paragraph [ref=e7]: Your password hunter2! is weak',
      expected: '- paragraph [ref=e7]: Your password *** is weak',
    },
    {
      name: 'a value that contains another is taken out whole',
      values: ['secret', 'secret-pass'],
      text: 'typed secret-pass and secret',
      expected: 'typed *** and ***',
    },
    {
      name: 'the value in capitals, as a style sheet writes it',
      values: ['Tr0ub4dor&3-x'],
      text: '- heading "TR0UB4DOR&3-X" [level=1] [ref=e2]',
      expected: '- heading "***" [level=1] [ref=e2]',
    },
    {
      name: 'three quarters of the value, lower-cased, beside plain words',
      values: ['Tr0ub4dor&3-x'],
      text: '- listitem [ref=e3]: tr0ub4dor&3 and more',
      expected: '- listitem [ref=e3]: *** and more',
    },
    {
      name: 'less than three quarters of the value stays',
      values: ['Tr0ub4dor&3-x'],
      text: '- listitem [ref=e4]: tr0ub4do',
      expected: '- listitem [ref=e4]: tr0ub4do',
    },
    {
      name: 'an other field keeps its value',
      values: ['secret-pass'],
      text: '- textbox "E-mail" [ref=e8]: ann@example.com',
      expected: '- textbox "E-mail" [ref=e8]: ann@example.com',
    },
  ];
  for (const c of cases) assert.equal(scrubText(c.text, metValues(c.values)), c.expected, c.name);
});

// A browser stand-in whose one page holds the given sensitive values.
function standIn(values, handle) {
  const frame = { evaluate: async () => ({ values, pending: [] }), isDetached: () => false };
  return { context: { pages: () => [{ frames: () => [frame] }] }, handle };
}

test('answers and errors lose the sensitive and the typed values, nothing else', async () => {
  const answer = { url: 'http://127.0.0.1/x', actual: 'Hello s3cr3t-value', count: 3, list: ['s3cr3t-value', 'ok'] };
  const answered = await handleWithoutSecrets(standIn(['s3cr3t-value'], async () => answer), 'observe', { script: 'x' });
  assert.deepEqual(answered, { url: 'http://127.0.0.1/x', actual: 'Hello ***', count: 3, list: ['***', 'ok'] });

  const cases = [
    {
      name: 'a fill error quoting the typed value',
      params: { action: 'fill', selector: '#pin', value: 'ab' },
      error: new RunnerError('cannot type "ab" into #pin', 'failed'),
      message: 'cannot type "***" into #pin',
    },
    {
      name: 'a fill error with the typed value bare',
      params: { action: 'fill', selector: '#name', value: 'Lib-Pass-2024!' },
      error: Object.assign(new Error('locator.fill: Lib-Pass-2024! rejected'), { name: 'TimeoutError' }),
      message: 'locator.fill: *** rejected',
    },
    {
      name: 'a key of a press is no secret',
      params: { action: 'press', value: 'Enter' },
      error: new RunnerError('unknown key "Enter"', 'failed'),
      message: 'unknown key "Enter"',
    },
    {
      name: 'a value of the page in an error',
      params: { action: 'click', selector: '#go' },
      error: new RunnerError('text s3cr3t-value not clickable', 'failed'),
      message: 'text *** not clickable',
    },
  ];
  for (const c of cases) {
    const code = codeOf(c.error);
    const failing = standIn(['s3cr3t-value'], async () => {
      throw c.error;
    });
    await assert.rejects(handleWithoutSecrets(failing, 'execute', c.params), (error) => {
      assert.equal(error.message, c.message, c.name);
      assert.equal(codeOf(error), code, c.name);
      assert.ok(!String(error.stack).includes(c.params.value) || c.params.action !== 'fill', c.name);
      return true;
    });
  }
});

// With many known secrets each reading of a page is costly: a command reads
// each frame once, after it (the first command of a browser before it too),
// and what the reading after one command found stays hidden in the next
// one's answer and error, though the page no longer shows it.
test('a command reads each frame once, and what the last reading found stays hidden', async () => {
  const shown = [['Kq7-first-9f3a'], [], [], []];
  let reads = 0;
  const frame = { evaluate: async () => ({ values: shown[Math.min(reads++, shown.length - 1)], pending: [] }), isDetached: () => false };
  const context = { pages: () => [{ frames: () => [frame, { ...frame }] }] };
  const answers = ['Kq7-first-9f3a', 'said Kq7-first-9f3a again', 'ok'];
  let commands = 0;
  const controller = { context, handle: async () => ({ actual: answers[commands++] }) };
  const seen = [];
  for (let i = 0; i < answers.length; i++) seen.push((await handleWithoutSecrets(controller, 'observe', {})).actual);
  assert.deepEqual(seen, ['***', 'said *** again', 'ok']);
  assert.equal(reads, 2 * (answers.length + 1), 'two frames, read before the first command and after each');
  const failing = { context, handle: async () => { throw new RunnerError('no Kq7-first-9f3a here', 'failed'); } };
  await assert.rejects(handleWithoutSecrets(failing, 'observe', {}), (error) => error.message === 'no *** here');
  assert.equal(reads, 2 * (answers.length + 2));
});

const sample = useSampleAppBrowser();

const run = (command, params = {}) => handleWithoutSecrets(sample.browser, command, params);

test('a typed password reads as set in the snapshot, page readings and outcomes', async () => {
  const password = 'Lib-Pass-2024!';
  await run('navigate', { url: sample.app.url });
  await run('execute', { action: 'fill', selector: '#email', value: 'ann@example.com' });
  const filled = await run('execute', { action: 'fill', selector: '#password', value: password });
  assert.equal(filled.action, 'fill');
  const snapshot = await run('snapshot', { depth: 50, maxNodes: 500 });
  assert.match(snapshot.snapshot, /textbox "Password"[^\n]*\[ref=\w+\]: \[set\]/);
  assert.match(snapshot.snapshot, /text: ann@example\.com/);
  const answers = [
    snapshot,
    await run('observe', { script: "document.querySelector('#password').value" }),
    await run('observe', { script: "({ fields: [...document.querySelectorAll('input')].map((e) => e.name + '=' + e.value) })" }),
    await run('execute', { action: 'assert', selector: '#sign-in', expected: password }),
    await run('drainRecordedEvents', { script: "[{ kind: 'input', value: document.querySelector('#password').value }]" }),
    // A reading that leaves the page keeps the value it read from it hidden.
    await run('observe', { script: "(() => { const v = document.querySelector('#password').value; location.href = 'list.html'; return v; })()" }),
  ];
  for (const answer of answers) assert.ok(!JSON.stringify(answer).includes(password), JSON.stringify(answer));
  assert.equal(answers[1], '***');
  // The last reading started a navigation: it ends here, not in the next test's.
  await sample.browser.page().waitForURL('**/list.html', { timeout: 15000 });
});

test('frames, open shadow roots and the other sensitive fields read as set too', async () => {
  await run('navigate', { url: sample.app.url + 'framed.html' });
  const frame = await (await sample.browser.page().waitForSelector('#embedded')).contentFrame();
  await frame.waitForSelector('#secret');
  const framed = await run('snapshot', { depth: 50, maxNodes: 500 });
  assert.ok(!framed.snapshot.includes('correct horse battery'), framed.snapshot);
  assert.match(framed.snapshot, /textbox "Password" \[ref=\w+\]: \[set\]/);

  await sample.browser.page().setContent(
    '<label>One-time code <input autocomplete="one-time-code" value="730142"></label>' +
      '<label>Card <input name="card-number" value="4111 1111 1111 1111"></label>' +
      '<div id="host"></div>' +
      "<script>document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML = " +
      '\'<label>Shadow password <input type="password" value="shadow-secret"></label>\';</script>',
  );
  const snapshot = await run('snapshot', { depth: 50, maxNodes: 500 });
  for (const value of ['730142', '4111 1111 1111 1111', 'shadow-secret']) {
    assert.ok(!snapshot.snapshot.includes(value), snapshot.snapshot);
  }
  assert.equal(snapshot.snapshot.match(/: \[set\]/g).length, 3, snapshot.snapshot);
});

test('a screenshot leaves the toolbar as it found it', async () => {
  await run('navigate', { url: sample.app.url + 'settings.html' });
  const visibility = () => run('observe', { script: "document.getElementById('__qorva_toolbar_host').style.visibility" });
  await run('screenshot', {});
  assert.equal(await visibility(), '');
  await run('observe', { script: "document.getElementById('__qorva_toolbar_host').style.visibility = 'hidden'" });
  await run('screenshot', { fullPage: true });
  assert.equal(await visibility(), 'hidden');
});
