// The account page with the built-in configuration, which has no platform:
// the page says so plainly and offers no sign-in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, needs, openPage, screenshot, startServer } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('without a platform the account page says "platform disabled"', needs('account'), async () => {
  const device = await server.api.get('/publishing/device');
  assert.equal(device.configured, false);
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/account/`);
    const notice = page.getByTestId('platform-disabled');
    await notice.waitFor();
    assert.match(await notice.innerText(), /platform disabled/);
    await page.getByTestId('account-status').getByText('未登录').waitFor();
    assert.equal(await page.getByTestId('sign-in').count(), 0);
    await page.getByText(device.deviceId).waitFor();
    await screenshot(page, 'account');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
});
