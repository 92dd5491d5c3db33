// The environment page against the real server: model configurations with
// the server's validation shown on the field it names, the default and the
// deletion; the app settings; and the readiness of the six tools.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT_MS, browser, needs, openPage, provedFetch, screenshot, server, startServer, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

// What the server answers for a body, to compare with what the page shows.
async function serverRefusal(path, body) {
  const reply = await provedFetch(server.url, `/api/v1${path}`, {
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
    assert.equal(refusal.code, 'model.baseUrlInvalid');
    // Worded by its code in the interface's language, not in the server's English.
    const fieldError = form.locator('[data-field="model-baseUrl"] .error');
    await fieldError.waitFor();
    assert.equal(await fieldError.innerText(), '服务地址无效');
    assert.equal(await form.locator('#model-baseUrl').getAttribute('aria-invalid'), 'true');

    // A provider that is not listening: the test fails, worded by the server's code.
    await form.locator('#model-baseUrl').fill('http://127.0.0.1:9/v1');
    // The field's error goes as soon as the field changes.
    await fieldError.waitFor({ state: 'detached' });
    assert.equal(await form.locator('#model-baseUrl').getAttribute('aria-invalid'), null);
    await form.getByRole('button', { name: '测试连接' }).click();
    const testRefusal = await serverRefusal('/settings/model/test', {
      provider: 'openai-compatible', baseUrl: 'http://127.0.0.1:9/v1', model: 'test-model', requestOptions: {},
    });
    assert.equal(testRefusal.code, 'model.testFailed');
    await form.getByRole('alert').filter({ hasText: '模型测试失败' }).waitFor();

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

// The models' rows keep their own elements: the focus after an action is on
// the row it was meant for, never on the same button of another model's.
test('the seeded model is named in the interface language, and the focus stays on the row an action was for', async () => {
  const made = [];
  for (const name of ['Row model A', 'Row model B', 'Row model C']) {
    made.push(await server.api.post('/models', {
      name, provider: 'openai-compatible', model: 'row-model', baseUrl: 'http://127.0.0.1:9/v1',
      modelType: 'multimodal', useMultimodal: true, disabled: false, isDefault: false,
    }));
  }
  const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/admin/environment/`);
    const models = page.getByTestId('models');
    const rows = models.getByTestId('model-row');
    await rows.filter({ hasText: 'Row model C' }).waitFor();
    // The seeded model's stored name is Chinese; the English page says it in English.
    assert.ok((await server.api.get('/models')).some((model) => model.name === '默认模型'), 'the server seeded its model');
    await rows.filter({ hasText: 'Default model' }).first().waitFor();
    assert.equal(await rows.filter({ hasText: '默认模型' }).count(), 0, 'no Chinese name on the English page');
    const rowOf = (model) => page.locator(`[data-testid="model-row"][data-model-id="${model.id}"]`);
    const focusedRow = () => page.evaluate(() => document.activeElement?.closest('[data-testid="model-row"]')?.dataset.modelId ?? null);

    // Make default: its button goes, and the focus stays in its own row (a
    // second Enter must not make another model the default).
    await rowOf(made[0]).getByRole('button', { name: 'Make default' }).click();
    await rowOf(made[0]).getByText('default', { exact: true }).waitFor();
    await page.waitForFunction((id) => document.activeElement?.closest('[data-testid="model-row"]')?.dataset.modelId === String(id), made[0].id);
    await page.keyboard.press('Enter');
    await page.getByTestId('model-form').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('model-form').waitFor({ state: 'detached' });
    assert.equal((await server.api.get('/models')).find((model) => model.isDefault && model.modelType === 'multimodal')?.id, made[0].id);

    // A confirmed Delete: the focus goes to the row that took its place, not the one before it.
    const order = await rows.evaluateAll((list) => list.map((row) => row.dataset.modelId));
    const at = order.indexOf(String(made[1].id));
    const next = order[at + 1];
    assert.ok(next, 'a row follows the one deleted');
    await rowOf(made[1]).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete', exact: true }).click();
    await rowOf(made[1]).waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="model-row"]'));
    assert.equal(await focusedRow(), next, 'the focus is on the row that took the deleted one\'s place');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Edit', 'on its Edit, never its Delete');
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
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

// A loopback tools source: the manifest and a codex package whose first
// piece is sent at once and the rest only once `release` is called, so that
// the page shows the download's progress for as long as the test needs.
async function startToolsSource() {
  const { createServer } = await import('node:http');
  const { createHash } = await import('node:crypto');
  const { zipArchive } = await import('./zip.mjs');
  const packageBytes = zipArchive([
    { name: 'codex-linux/', data: '', mode: 0o040755 },
    { name: 'codex-linux/bin/codex', data: "#!/bin/sh\necho 'codex-cli 0.46.0'\n", mode: 0o100755 },
    { name: 'codex-linux/README.txt', data: 'x'.repeat(200000), mode: 0o100644 },
  ]);
  const manifest = {
    packages: [{
      feature: 'codex', version: '0.46.0', platform: process.arch === 'arm64' ? 'linux-arm64' : 'linux-x64',
      url: 'https://unused.invalid/codex.zip', path: '/tools/codex.zip',
      sha256: createHash('sha256').update(packageBytes).digest('hex'),
    }],
  };
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  // Never held for longer than a wait of the test.
  const bound = setTimeout(release, WAIT_MS);
  const server = createServer(async (request, reply) => {
    if (request.url.startsWith('/tools/manifest.json')) {
      reply.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
    } else if (request.url.startsWith('/tools/codex.zip')) {
      reply.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': packageBytes.length });
      const first = Math.ceil(packageBytes.length / 10);
      reply.write(packageBytes.subarray(0, first));
      await released;
      reply.end(packageBytes.subarray(first));
    } else {
      reply.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    release,
    close: () => {
      clearTimeout(bound);
      release();
      server.close();
    },
  };
}

test('a tool is installed from the page with its progress shown', needs('readiness'), async () => {
  const source = await startToolsSource();
  const own = await startServer({ QORVA_TOOLS_MANIFEST_URL: `${source.url}/tools/manifest.json`, PATH: '/usr/bin:/bin' });
  const { page, context, seen } = await openPage(browser, own);
  try {
    await page.goto(`${own.url}/admin/environment/`);
    const codex = page.locator('[data-testid="dependency"][data-key="codex"]');
    await codex.getByText('未找到智能体可执行文件').waitFor({ timeout: 120000 });
    await codex.getByRole('button', { name: '自动安装' }).click();
    const bar = codex.getByRole('progressbar', { name: '安装进度' });
    await bar.waitFor();
    await page.waitForFunction(() => {
      const node = document.querySelector('[data-key="codex"] [role="progressbar"]');
      return node && Number(node.getAttribute('aria-valuenow')) > 0;
    });
    await screenshot(page, 'environment-installing');
    source.release();
    await codex.getByText('codex-cli 0.46.0').waitFor({ timeout: 120000 });
    await codex.getByText('可用', { exact: true }).waitFor();
    await bar.waitFor({ state: 'detached' });
    const progress = await own.api.get('/settings/readiness/install/progress?key=codex');
    assert.equal(progress.phase, 'done');
  } finally {
    await context.close();
    await own.stop();
    source.close();
  }
  assert.deepEqual(seen.outside, []);
});
