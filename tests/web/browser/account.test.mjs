// The account page with the built-in configuration, which has no platform:
// the page says so plainly and offers no sign-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, needs, openPage, screenshot, server, startFakePlatform, startServer, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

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

test('sign-in by e-mail code against a platform, then sign-out', needs('account'), async () => {
  const platform = await startFakePlatform();
  const own = await startServer({ QORVA_PLATFORM_URL: platform.url });
  const user = {
    id: 'u-1', email: 'writer@example.com', status: 'active',
    createdAt: '2026-12-01T00:00:00.000Z', updatedAt: '2026-12-01T00:00:00.000Z', lastLoginAt: null,
  };
  await platform.script([
    { path: '/api/v1/client/auth/email-code', method: 'POST', body: JSON.stringify({ sent: true, expiresIn: 300, devCode: '246810' }) },
    { path: '/api/v1/client/auth/login', method: 'POST', body: JSON.stringify({ token: 'session-token', expiresAt: '2027-01-01T00:00:00.000Z', user }) },
    { path: '/api/v1/client/account/device', method: 'POST', body: '{}', repeat: true },
    { path: '/api/v1/client/account/me', method: 'GET', body: JSON.stringify({ user, expiresAt: '2027-01-01T00:00:00.000Z' }), repeat: true },
    { path: '/api/v1/client/account/logout', method: 'POST', body: '{}', repeat: true },
  ]);
  const { page, context, seen } = await openPage(browser, own);
  try {
    await page.goto(`${own.url}/account/`);
    const form = page.getByTestId('sign-in');
    await form.locator('#account-email').fill('writer@example.com');
    await form.getByRole('button', { name: '发送验证码' }).click();
    await form.getByRole('status').filter({ hasText: '246810' }).waitFor();
    await form.locator('#account-code').fill('246810');
    await form.getByRole('button', { name: '登录' }).click();
    const status = page.getByTestId('account-status');
    await status.getByText('已登录').waitFor().catch(async (error) => {
      await screenshot(page, 'account-sign-in-failed');
      throw new Error(`${error.message}\nplatform saw: ${JSON.stringify((await platform.requests()).map((r) => [r.method, r.target, r.signature]))}\npage: ${await page.locator('main').innerText()}`);
    });
    await status.getByText('writer@example.com').waitFor();
    await page.getByText('绑定邮箱').locator('xpath=following-sibling::dd[1]').filter({ hasText: 'writer@example.com' }).waitFor();
    await screenshot(page, 'account-signed-in');
    await status.getByRole('button', { name: '退出登录' }).click();
    await status.getByText('未登录').waitFor();
  } finally {
    await context.close();
    await own.stop();
    platform.stop();
  }
  assert.deepEqual(seen.outside, []);
});
