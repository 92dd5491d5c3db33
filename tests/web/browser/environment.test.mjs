// The environment page against the real server: model configurations with
// the server's validation shown on the field it names, the default and the
// deletion; the app settings; and the readiness of the six tools.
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

// What the server answers for a body, to compare with what the page shows.
async function serverRefusal(path, body) {
  const reply = await fetch(`${server.url}/api/v1${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.ok(reply.status >= 400, `${path} should refuse ${JSON.stringify(body)}`);
  return reply.json();
}

test('a model configuration is created, refused on its field, made default and deleted', async () => {
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/admin/environment/`);
    const models = page.getByTestId('models');
    await models.getByRole('button', { name: '新建模型' }).click();
    const form = page.getByTestId('model-form');
    await form.locator('#model-name').fill('界面测试模型');
    await form.locator('#model-provider').fill('openai-compatible');
    await form.locator('#model-model').fill('test-model');
    await form.locator('#model-baseUrl').fill('ftp://127.0.0.1/v1');
    await form.getByRole('button', { name: '保存' }).click();

    const refusal = await serverRefusal('/models', {
      name: '界面测试模型', provider: 'openai-compatible', model: 'test-model', baseUrl: 'ftp://127.0.0.1/v1',
      modelType: 'multimodal', useMultimodal: true, disabled: false, isDefault: false,
    });
    assert.equal(refusal.field, 'baseUrl');
    const fieldError = form.locator('[data-field="model-baseUrl"] .error');
    await fieldError.waitFor();
    assert.equal(await fieldError.innerText(), refusal.message);
    assert.equal(await form.locator('#model-baseUrl').getAttribute('aria-invalid'), 'true');

    // A provider that is not listening: the test fails with the server's own answer.
    await form.locator('#model-baseUrl').fill('http://127.0.0.1:9/v1');
    await form.getByRole('button', { name: '测试连接' }).click();
    const testRefusal = await serverRefusal('/settings/model/test', {
      provider: 'openai-compatible', baseUrl: 'http://127.0.0.1:9/v1', model: 'test-model', requestOptions: {},
    });
    await form.getByRole('alert').filter({ hasText: testRefusal.message }).waitFor();

    await form.getByRole('button', { name: '保存' }).click();
    await form.waitFor({ state: 'detached' });
    const row = models.getByTestId('model-row').filter({ hasText: '界面测试模型' });
    await row.waitFor();

    await row.getByRole('button', { name: '设为默认' }).click();
    await row.getByText('默认', { exact: true }).waitFor();
    const stored = (await server.api.get('/models')).find((model) => model.name === '界面测试模型');
    assert.equal(stored.isDefault, true);
    assert.equal(stored.baseUrl, 'http://127.0.0.1:9/v1');
    await screenshot(page, 'environment-models');

    await row.getByRole('button', { name: '删除' }).click();
    await page.getByRole('dialog', { name: '删除模型配置' }).getByRole('button', { name: '删除' }).click();
    await row.waitFor({ state: 'detached' });
    assert.equal((await server.api.get('/models')).some((model) => model.name === '界面测试模型'), false);
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('an app setting changed on the page is still set after a reload', async () => {
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/admin/environment/`);
    const box = page.locator('#allow-ui-identifier-edits');
    await box.waitFor();
    const before = await box.isChecked();
    await box.click();
    await page.getByRole('status').filter({ hasText: '已保存' }).waitFor();
    assert.equal((await server.api.get('/settings/app')).allowUiIdentifierEdits, !before);
    await page.reload();
    await page.locator('#allow-ui-identifier-edits').waitFor();
    assert.equal(await page.locator('#allow-ui-identifier-edits').isChecked(), !before);
  } finally {
    await context.close();
  }
});

test('readiness lists the six tools in their order', needs('readiness'), async () => {
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/admin/environment/`);
    const rows = page.getByTestId('readiness').getByTestId('dependency');
    await rows.first().waitFor({ timeout: 120000 });
    assert.deepEqual(
      await rows.evaluateAll((list) => list.map((row) => row.getAttribute('data-key'))),
      ['codex', 'agent-qorva', 'chrome', 'android', 'ios', 'harmony'],
    );
    assert.match(await rows.nth(4).innerText(), /只有 Mac 操作系统可以部署 iOS 模拟器/);
    await screenshot(page, 'environment-readiness');
  } finally {
    await context.close();
  }
});
