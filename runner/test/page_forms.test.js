'use strict';
// A page's fields told by what they are: a one-time code by its shape
// (digits, short, a send-code action or a countdown beside it) whatever
// the language of its label, a code in four one-character boxes, a
// password in a text field by its id, name or label; and the digit fields
// that are no code (a year, a quantity), whose values stay readable.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { PNG } = require('pngjs');
const { handleWithoutSecrets } = require('../lib/sensitive');
const { maskedShare, useServedSiteBrowser } = require('./helpers');

const digits = (id, extra = '') => `<input id="${id}" inputmode="numeric" maxlength="6" ${extra} style="width:160px;font-size:20px">`;
// Each case: its markup (its field's id first in `field`), the value typed
// and whether the field holds a secret.
const CASES = [
  { field: 'ar', secret: true, value: '730142', html: `<div><label>الرمز ${digits('ar')}</label><span>00:59</span></div>` },
  { field: 'am', secret: true, value: '918273', html: `<div><label>ኮድ ${digits('am')}</label> <span>30s</span></div>` },
  { field: 'hi', secret: true, value: '564738', html: `<div><label>ओटीपी ${digits('hi')}</label><button type="button">पुनः भेजें</button></div>` },
  { field: 'th', secret: true, value: '481516', html: `<div><label>ใส่ตัวเลข ${digits('th')}</label><button type="button">ส่งรหัสอีกครั้ง</button></div>` },
  // The send action is two containers away, in the form's row below the field's own.
  { field: 'below', secret: true, value: '271828', html: `<form><div><div><label>ኮድ ${digits('below')}</label></div></div><p><a href="#r">Resend</a></p></form>` },
  // An icon button named by its accessible name only.
  { field: 'icon', secret: true, value: '314159', html: `<div><label>ኮድ ${digits('icon')}</label><button type="button" aria-label="Resend code">↻</button></div>` },
  { field: 'wifi_password', secret: true, value: 'hunter2-Kq', html: '<div><label>Wi-Fi <input id="wifi_password" type="text" style="width:160px"></label></div>' },
  { field: 'clave', secret: true, value: 'hunter3-Kq', html: '<div><label>Contraseña <input id="clave" type="text" style="width:160px"></label></div>' },
  { field: 'search', secret: false, value: 'reset password', html: '<div><input id="search" type="search" placeholder="Search the password vault" style="width:160px"></div>' },
  { field: 'year', secret: false, value: '2024', html: `<div><label>ბეჭდვის წელი ${digits('year', 'maxlength="4"')}</label><button type="button">Next</button></div>` },
  { field: 'qty', secret: false, value: '12', html: `<div><label>Qty ${digits('qty', 'maxlength="3"')}</label><button type="button">Add to cart</button></div>` },
];

const PAGE = `<!doctype html><html><body style="font-size:20px">
${CASES.map((c) => `<section style="margin:40px 0">${c.html}</section>`).join('\n')}
<div id="boxes" style="display:flex;gap:8px">${[0, 1, 2, 3].map((i) => `<input id="box-${i}" maxlength="1" style="width:40px;height:40px;font-size:24px">`).join('')}</div>
<div id="three" style="display:flex;gap:8px;margin-top:12px">${[0, 1, 2].map((i) => `<input id="part-${i}" maxlength="1" style="width:40px;height:40px;font-size:24px">`).join('')}</div>
<p style="margin-top:400px">Sale ends in 09:59</p>
</body></html>`;

const site = useServedSiteBrowser(() => http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(PAGE);
}));

const run = (command, params = {}) => handleWithoutSecrets(site.browser, command, params, []);

test('on a page: a code field in any language, four boxes of a code and a password in a text field hold secrets; a year and a quantity do not', async () => {
  await run('navigate', { url: `${site.origin}/` });
  const id = (c) => c.field;
  for (const c of CASES) {
    const answer = await run('execute', { action: 'fill', selector: `#${id(c)}`, value: c.value });
    assert.equal(Boolean(answer.secure), c.secret, `${c.field}: ${JSON.stringify(answer)}`);
  }
  for (let i = 0; i < 4; i++) assert.equal((await run('execute', { action: 'fill', selector: `#box-${i}`, value: '7' })).secure, true, `box ${i}`);
  for (let i = 0; i < 3; i++) assert.equal(Boolean((await run('execute', { action: 'fill', selector: `#part-${i}`, value: '5' })).secure), false, `part ${i}`);
  const answers = JSON.stringify([
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('observe', { script: "[...document.querySelectorAll('input')].map((e) => e.id + '=' + e.value)" }),
  ]);
  for (const c of CASES) assert.equal(answers.includes(c.value), !c.secret, `${c.field} ${c.value}`);
  // The writer's words around the fields stay.
  for (const words of ['Add to cart', 'Next', 'Sale ends in 09:59']) assert.ok(answers.includes(words), words);
  const png = PNG.sync.read(Buffer.from(await run('screenshot', { fullPage: true }), 'base64'));
  const boxOf = (selector) => site.browser.page().evaluate((selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height };
  }, selector);
  for (const c of CASES) {
    const share = maskedShare(png, await boxOf(`#${id(c)}`));
    assert.ok(c.secret ? share === 1 : share < 0.5, `${c.field} painted ${share}`);
  }
  for (const i of [0, 3]) assert.equal(maskedShare(png, await boxOf(`#box-${i}`)), 1, `box ${i} is painted`);
  assert.ok(maskedShare(png, await boxOf('#part-0')) < 0.5, 'three boxes are left');
});
