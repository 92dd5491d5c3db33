'use strict';
// Masked screenshots in a real headless Chromium: every sensitive field of
// every frame is covered before the picture, also on a page whose content
// policy forbids inline styles, and a page that keeps a field uncovered gets
// no picture at all.
const test = require('node:test');
const assert = require('node:assert/strict');
const { MASK_COLOUR } = require('../lib/capture');
const { useSampleAppBrowser } = require('./helpers');

const sample = useSampleAppBrowser();

const run = (command, params = {}) => sample.browser.handle(command, params);
const backgroundIn = (frame, selector) =>
  frame.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);

test('a screenshot covers typed passwords and fields named like passwords', async () => {
  await run('navigate', { url: sample.app.url });
  await run('execute', { action: 'fill', selector: '#password', value: 'secret-pass' });
  const png = Buffer.from(await run('screenshot', { fullPage: false }), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(await backgroundIn(sample.browser.page(), '#password'), MASK_COLOUR);
  assert.notEqual(await backgroundIn(sample.browser.page(), '#email'), MASK_COLOUR);
  await sample.browser.page().setContent('<input id="shown" name="new-password" type="text" value="visible">' +
    '<input id="otp" autocomplete="one-time-code">');
  await run('screenshot', {});
  assert.equal(await backgroundIn(sample.browser.page(), '#shown'), MASK_COLOUR);
  assert.equal(await backgroundIn(sample.browser.page(), '#otp'), MASK_COLOUR);
});

test('inline-style policies and frames do not escape the mask', async () => {
  await run('navigate', { url: sample.app.url + 'strict.html' });
  await run('screenshot', {});
  assert.equal(await backgroundIn(sample.browser.page(), '#secret'), MASK_COLOUR);

  await run('navigate', { url: sample.app.url + 'framed.html' });
  const frame = await (await sample.browser.page().waitForSelector('#embedded')).contentFrame();
  await frame.waitForSelector('#secret');
  await run('screenshot', { fullPage: true });
  assert.equal(await backgroundIn(frame, '#secret'), MASK_COLOUR);
});

test('a field the page keeps uncovered refuses the picture', async () => {
  await sample.browser.page().setContent(
    '<input id="pw" type="password" value="hunter2" style="background: white !important">');
  await assert.rejects(run('screenshot', {}), { code: 'maskFailed' });
});
