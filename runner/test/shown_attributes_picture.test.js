'use strict';
// A known secret a page shows only in an attribute it displays or reads
// aloud (a tooltip, an image's alternative text, a field's hint, an
// accessible name) gets its element painted in the picture; an element
// whose attributes hold no secret is left as it is.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { PNG } = require('pngjs');
const { handleWithoutSecrets } = require('../lib/sensitive');
const { maskedShare: boxMaskedShare, useServedSiteBrowser } = require('./helpers');

const SECRET = 'Tip-Secret-4471';
const BOX = 'display:block;width:300px;height:40px;margin:8px;font-size:20px';
// Each attribute a page shows, on an element that can carry it.
const CASES = [
  ['title', `<div id="c-title" style="${BOX}" title="${SECRET}">Hover</div>`],
  ['alt', `<img id="c-alt" style="${BOX}" alt="${SECRET}">`],
  ['placeholder', `<input id="c-placeholder" style="${BOX}" placeholder="${SECRET}">`],
  ['aria-label', `<button id="c-aria-label" style="${BOX}" aria-label="${SECRET}">Copy</button>`],
  ['aria-description', `<div id="c-aria-description" style="${BOX}" aria-description="${SECRET}">Info</div>`],
  ['aria-valuetext', `<div id="c-aria-valuetext" role="slider" style="${BOX}" aria-valuetext="${SECRET}">Level</div>`],
  ['label', `<div id="c-label" style="${BOX}" label="${SECRET}">Group</div>`],
];
const PAGE = `<!doctype html><html><body>
<h1 id="heading">Account</h1>
${CASES.map(([, html]) => html).join('\n')}
<div id="plain" style="${BOX}" title="Nothing secret">Plain</div>
</body></html>`;

const site = useServedSiteBrowser(() =>
  http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(PAGE);
  }),
);

const run = (command, params = {}, secrets = []) => handleWithoutSecrets(site.browser, command, params, secrets);

// The share of an element's box painted in the mask colour, its 4 px edge left out.
async function maskedShare(png, selector) {
  const box = await site.browser.page().evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, selector);
  return boxMaskedShare(png, box);
}

test('an element showing a secret in any attribute a page shows is painted in the picture', async () => {
  await run('navigate', { url: `${site.origin}/` }, [SECRET]);
  const png = PNG.sync.read(Buffer.from(await run('screenshot', { fullPage: true }), 'base64'));
  const unpainted = [];
  for (const [attribute] of CASES) {
    const share = await maskedShare(png, `#c-${attribute}`);
    if (share < 0.95) unpainted.push(`${attribute}: ${share.toFixed(2)}`);
  }
  assert.deepEqual(unpainted, []);
  assert.ok((await maskedShare(png, '#plain')) < 0.5, 'an attribute without the secret is not painted');
  assert.ok((await maskedShare(png, '#heading')) < 0.5, 'the heading is not painted');
});
