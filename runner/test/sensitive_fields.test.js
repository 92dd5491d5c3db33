'use strict';
// One field for every selector of the one list of sensitive fields
// (lib/sensitive_fields.json), each matched by its own selector only: every
// one is masked in a picture and its value is hidden from every answer,
// also a value the command itself puts into the field. The table
// (sensitive_field_table.json) is the server's too: its browser tests run
// its own mask and recorder over the same fields.
const test = require('node:test');
const assert = require('node:assert/strict');
const { MASK_COLOUR, MASK_SELECTORS } = require('../lib/capture');
const { handleWithoutSecrets } = require('../lib/sensitive');
const TABLE = require('./sensitive_field_table.json');
const { useSampleAppBrowser } = require('./helpers');

const sample = useSampleAppBrowser();
const run = (command, params = {}) => handleWithoutSecrets(sample.browser, command, params);

const fieldId = (n) => `sensitive-${n}`;
const typedValue = (n) => `Typed-${n}-value`;
const lateValue = (n) => `Late-${n}-value`;

// Each field with a label, then a plain field that is no secret.
function tablePage() {
  const fields = TABLE.map(
    (row, n) => `<label>Field ${n} ${row.field.replace('<input ', `<input id="${fieldId(n)}" `)}</label>`,
  );
  return `<main>${fields.join('<br>')}<label>Name <input id="plain" name="display"></label></main>`;
}

test('the table has one field for every selector of the list, each matched by its own selector only', async () => {
  assert.deepEqual(TABLE.map((row) => row.selector).sort(), [...MASK_SELECTORS].sort());
  await sample.browser.page().setContent(tablePage());
  const matches = await sample.browser.page().evaluate(
    ({ selectors, count }) =>
      Array.from({ length: count }, (_, n) =>
        selectors.filter((s) => document.getElementById(`sensitive-${n}`).matches(s))),
    { selectors: MASK_SELECTORS, count: TABLE.length },
  );
  matches.forEach((matched, n) => assert.deepEqual(matched, [TABLE[n].selector], `field ${n}`));
});

test('every field is masked in the picture', async () => {
  await sample.browser.page().setContent(tablePage());
  for (let n = 0; n < TABLE.length; n += 1) {
    await run('execute', { action: 'fill', selector: `#${fieldId(n)}`, value: typedValue(n) });
  }
  const png = Buffer.from(await run('screenshot', { fullPage: true }), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const backgrounds = await sample.browser.page().evaluate(
    (count) => Array.from({ length: count + 1 }, (_, n) =>
      getComputedStyle(document.getElementById(n < count ? `sensitive-${n}` : 'plain')).backgroundColor),
    TABLE.length,
  );
  TABLE.forEach((row, n) => assert.equal(backgrounds[n], MASK_COLOUR, row.selector));
  assert.notEqual(backgrounds[TABLE.length], MASK_COLOUR, 'a plain field is no secret');
});

test('every field value is hidden from every answer, also one the command itself types', async () => {
  await sample.browser.page().setContent(tablePage());
  for (let n = 0; n < TABLE.length; n += 1) {
    await run('execute', { action: 'fill', selector: `#${fieldId(n)}`, value: typedValue(n) });
  }
  await run('execute', { action: 'fill', selector: '#plain', value: 'Ann Example' });
  const readAll = "[...document.querySelectorAll('input')].map((e) => e.id + '=' + e.value).join(';')";
  const answers = {
    snapshot: await run('snapshot', { depth: 50, maxNodes: 500 }),
    reading: await run('observe', { script: readAll }),
    assertion: await run('execute', { action: 'assert', selector: `#${fieldId(0)}`, expected: typedValue(0) }),
    events: await run('drainRecordedEvents', { script: `[{ kind: 'input', values: ${readAll} }]` }),
  };
  for (const [name, answer] of Object.entries(answers)) {
    const text = JSON.stringify(answer);
    TABLE.forEach((row, n) => assert.ok(!text.includes(typedValue(n)), `${name}: ${row.selector}: ${text}`));
  }
  assert.ok(JSON.stringify(answers.reading).includes('plain=Ann Example'), 'a plain field is read as it is');
  assert.equal((answers.snapshot.snapshot.match(/: \[set\]/g) || []).length, TABLE.length, answers.snapshot.snapshot);

  // Empty before the command, filled by it, and carried in its answer.
  for (let n = 0; n < TABLE.length; n += 1) {
    const field = `document.getElementById('${fieldId(n)}')`;
    await run('observe', { script: `${field}.value = ''` });
    const answer = await run('observe', { script: `(() => { ${field}.value = '${lateValue(n)}'; return ${field}.value; })()` });
    assert.equal(answer, '***', TABLE[n].selector);
  }
});

test('a field is one for a one-time code by the words that name it, in many languages, and an action by the words that send a code; a postal or promo code is not', () => {
  const { namesCodeField, CODE_FIELD_NAMES } = require('../lib/code_fields');
  const cases = [
    ['Verification code', true],
    ['One-time code', true],
    ['otpCode', true],
    ['OTPInput', true],
    ['com.example:id/sms_code', true],
    ['Enter your PIN', true],
    ['请输入验证码', true],
    ['动态码', true],
    ['口令', true],
    ['校验码', true],
    ['Postal code', false],
    ['zip_code', false],
    ['Promo code', false],
    ['Country code', false],
    ['Pinned notes', false],
    ['spinner', false],
    ['E-mail', false],
    // Other languages, read as Unicode words.
    ['Código', true],
    ['Código de verificación', true],
    ['Code de vérification', true],
    ['Bestätigungscode', true],
    ['Код подтверждения', true],
    ['確認コード', true],
    ['인증번호', true],
    ['驗證碼', true],
    ['smsOTPCode3', true],
    ['Código postal', false],
    ['Code postal', false],
    ['Codice fiscale', false],
    ['Código promocional', false],
    ['Booking confirmation', false],
  ];
  for (const [name, expected] of cases) assert.equal(namesCodeField([name], CODE_FIELD_NAMES), expected, name);
  const { namesSendCode } = require('../lib/code_fields');
  const actions = [['Resend', true], ['Send code', true], ['Reenviar código', true], ['获取验证码', true], ['再送信', true],
    ['Send', false], ['Sign in', false], ['Save code', false]];
  for (const [name, expected] of actions) assert.equal(namesSendCode([name], CODE_FIELD_NAMES), expected, `action ${name}`);
  assert.equal(namesCodeField([null, '', 'Name', 'Code'], CODE_FIELD_NAMES), true, 'any of the names');
});
