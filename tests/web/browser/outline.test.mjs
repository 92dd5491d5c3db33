// The outline on the page: a draft generated from a stored extraction run,
// then created, renamed, reordered by step and by drag, deleted and
// confirmed on the page, and all of it still there after a reload; a
// generation refused because another one of the product still runs.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT_MS, browser, needs, openPage, provedFetch, screenshot, seedExtractionRun, server, startServer, until, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

async function outlineTitles(productId) {
  const view = await server.api.get(`/generation/products/${productId}/outline`);
  const walk = (nodes) => nodes.map((node) => [node.title, ...(node.children.length ? [walk(node.children)] : [])]);
  return { view, tree: walk(view.nodes) };
}

test('the outline is edited on the page and the edits survive a reload', needs('products', 'outline'), async () => {
  const product = await server.api.post('/products', {
    name: 'outline_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const runId = seedExtractionRun(server, product.id, [
    { name: '账户管理', features: [{ name: '登录', scenarios: [{ name: '邮箱登录' }] }, { name: '注销' }] },
    { name: '订单', features: [{ name: '下单' }] },
  ]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });

  const { page, context, seen } = await openPage(browser, server);
  const node = (title) => page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) });
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await node('邮箱登录').waitFor();

    // create
    await page.locator('#module-title').fill('报表');
    await page.getByTestId('add-module').getByRole('button', { name: '添加' }).click();
    await node('报表').waitFor();

    // rename
    await node('报表').locator('.tree-title').click();
    const panel = page.getByTestId('node-panel');
    await panel.locator('#node-title').fill('统计报表');
    await panel.getByRole('button', { name: '保存' }).click();
    await node('统计报表').waitFor();

    // a refused title shows the server's message
    await panel.locator('#node-title').fill('   ');
    await panel.getByRole('button', { name: '保存' }).click();
    await panel.locator('[data-field="node-title"] .error').waitFor();
    // Put back as stored: another node then opens without a question.
    await panel.locator('#node-title').fill('统计报表');

    // reorder by one step: 统计报表 goes above 订单
    await node('统计报表').getByRole('button', { name: '上移' }).click();
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll('[data-depth="1"]:not([data-kind="home"]) .tree-title')].map((n) => n.textContent);
      return titles.join('|') === '账户管理|统计报表|订单';
    });

    // reorder by drag: 订单 dropped before 账户管理
    await node('订单').dragTo(node('账户管理'), { targetPosition: { x: 40, y: 2 } });
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll('[data-depth="1"]:not([data-kind="home"]) .tree-title')].map((n) => n.textContent);
      return titles.join('|') === '订单|账户管理|统计报表';
    });

    // delete a feature with its scenario
    await node('登录').locator('.tree-title').click();
    await panel.getByRole('button', { name: '删除' }).click();
    await page.getByRole('dialog', { name: '删除节点' }).getByRole('button', { name: '删除' }).click();
    await node('邮箱登录').waitFor({ state: 'detached' });

    // confirm
    await page.getByRole('button', { name: '确认大纲' }).click();
    await page.getByText('已确认', { exact: true }).waitFor();
    await screenshot(page, 'outline');

    await page.reload();
    await node('统计报表').waitFor();
    assert.equal(await node('登录').count(), 0);
    await page.getByText('已确认', { exact: true }).waitFor();
  } finally {
    await context.close();
  }
  const { view, tree } = await outlineTitles(product.id);
  assert.equal(view.document.status, 'confirmed');
  const modules = view.nodes.filter((n) => n.kind !== 'home').map((n) => n.title);
  assert.deepEqual(modules, ['订单', '账户管理', '统计报表']);
  assert.ok(!JSON.stringify(tree).includes('邮箱登录'));
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a node of the outline and of the chapter tree is chosen from the keyboard', needs('products', 'outline'), async () => {
  const product = await server.api.post('/products', {
    name: 'outline_keys_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const runId = seedExtractionRun(server, product.id, [{ name: '账户管理', features: [{ name: '登录' }, { name: '注销' }] }]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const { page, context, seen } = await openPage(browser, server);
  try {
    for (const { folder, panel, chosen } of [
      { folder: 'document-preparation', panel: 'node-panel', chosen: (p) => p.locator('#node-title').inputValue() },
      { folder: 'document-generation', panel: 'chapter-panel', chosen: (p) => p.locator('.card-head h2').first().innerText() },
    ]) {
      await page.goto(`${server.url}/${folder}/?productId=${product.id}`);
      const item = (title) => page.getByRole('treeitem', { name: new RegExp(`^${title}`) });
      await item('注销').focus();
      await page.keyboard.press('Enter');
      assert.match(await chosen(page.getByTestId(panel)), /注销/, folder);
      assert.equal(await item('注销').getAttribute('aria-selected'), 'true', folder);
      await item('登录').focus();
      await page.keyboard.press(' ');
      await page.waitForFunction(() => document.querySelector('[role="treeitem"][aria-selected="true"] .tree-title')?.textContent === '登录');
      assert.match(await chosen(page.getByTestId(panel)), /登录/, folder);
    }
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.pageErrors, []);
});

test('a saved version is shown read-only beside the current outline, which stays editable', needs('products', 'outline'), async () => {
  const product = await server.api.post('/products', {
    name: 'version_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const runId = seedExtractionRun(server, product.id, [{ name: '首页模块', features: [{ name: '浏览' }] }]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await page.getByRole('button', { name: '保存版本' }).click();
    const versions = page.locator('#outline-version option');
    await page.waitForFunction(() => document.querySelectorAll('#outline-version option').length === 2);
    await page.locator('.toast', { hasText: '已保存为第' }).waitFor();
    const current = (await server.api.get(`/generation/products/${product.id}/outline`)).document.id;

    // The working outline is still the one shown, and still editable without a reload.
    assert.equal(await page.locator('#outline-version').inputValue(), String(current));
    assert.equal(await page.getByText('这是已保存的历史版本，只读。').count(), 0);
    await page.locator('#module-title').fill('保存后新增');
    await page.getByTestId('add-module').getByRole('button', { name: '添加' }).click();
    await page.locator('.tree-title', { hasText: '保存后新增' }).waitFor();
    const working = await server.api.get(`/generation/products/${product.id}/outline`);
    assert.ok(working.nodes.some((n) => n.title === '保存后新增'));
    assert.equal(working.document.id, current);
    await screenshot(page, 'outline-after-save-version');

    const other = (await versions.evaluateAll((options) => options.map((o) => Number(o.value)))).find((id) => id !== current);
    await page.locator('#outline-version').selectOption(String(other));
    await page.getByText('这是已保存的历史版本，只读。').waitFor();
    assert.equal(await page.getByTestId('add-module').count(), 0);
    assert.equal(await page.locator('.tree-title', { hasText: '保存后新增' }).count(), 0, 'the saved copy is the outline as it was');
  } finally {
    await context.close();
  }
});

test('generation from the page runs over /ws and shows the server\'s failure by its code', async () => {
  const { page, context, seen } = await openPage(browser, server);
  const frames = [];
  page.on('websocket', (socket) => socket.on('framereceived', (frame) => frames.push(String(frame.payload))));
  try {
    await page.goto(`${server.url}/document-preparation/?productId=987654321`);
    await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
    await page.getByRole('button', { name: '从项目生成' }).first().click();
    await page.getByRole('dialog').getByRole('button', { name: '开始' }).click();
    const toast = page.locator('.toast[data-kind="error"]');
    await toast.filter({ hasText: 'product.notFound' }).waitFor();
    const failed = frames.map((text) => JSON.parse(text)).find((event) => event.type === 'outline.failed');
    assert.equal(failed.productId, 987654321);
    assert.equal(failed.error.code, 'product.notFound');
    // The interface's own words for the code, not the server's English.
    assert.match(await toast.innerText(), /产品不存在/);
    assert.doesNotMatch(await toast.innerText(), new RegExp(failed.error.message.replace('.', '\\.')));
    assert.ok(frames.some((text) => JSON.parse(text).type === 'outline.started'));
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
});

test('a generation started while another of the product runs is refused on the page', async () => {
  // Its own server, whose agent is the scripted stand-in that sleeps until the server ends it.
  const work = join(server.dir, 'running-generation');
  mkdirSync(join(work, 'project'), { recursive: true });
  mkdirSync(join(work, 'record'), { recursive: true });
  writeFileSync(join(work, 'project', 'README.md'), '# Rental\n');
  writeFileSync(join(work, 'script.json'), JSON.stringify({ answer: '{}', sleepMs: 600000 }));
  const busy = await startServer({
    QORVA_CODEX_PATH: process.env.QORVA_FAKE_CODEX,
    FAKE_CODEX_SCRIPT: join(work, 'script.json'),
    FAKE_CODEX_RECORD: join(work, 'record'),
  });
  const { page, context, seen } = await openPage(browser, busy);
  let first = null;
  try {
    const product = await busy.api.post('/products', {
      name: 'busy_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
      rootPath: join(work, 'project'),
    });
    await busy.api.post('/models', {
      name: 'Agent', provider: 'openai', model: 'm', baseUrl: 'http://127.0.0.1:9/v1', modelType: 'multimodal',
      useMultimodal: true, apiKey: 'sk-test', isDefault: true, disabled: false,
    });
    // The first generation: a request that stays open while its agent runs.
    first = provedFetch(busy.url, `/api/v1/generation/products/${product.id}/outline/generate-from-project`, { method: 'POST' })
      .catch(() => null);
    const deadline = Date.now() + WAIT_MS;
    while (!existsSync(join(work, 'record', 'pid.txt'))) {
      assert.ok(Date.now() < deadline, 'the agent of the first generation did not start');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }

    await page.goto(`${busy.url}/document-preparation/?productId=${product.id}`);
    await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
    await page.getByRole('button', { name: '从项目生成' }).first().click();
    await page.getByRole('dialog').getByRole('button', { name: '开始' }).click();
    const toast = page.locator('.toast[data-kind="error"]').filter({ hasText: 'outline.generationRunning' });
    await toast.waitFor();
    assert.match(await toast.innerText(), /该产品已有一个大纲生成正在进行/);
    // The page is ready for another try: no generation of its own is shown.
    assert.equal(await page.getByTestId('generation').count(), 0);
    await screenshot(page, 'outline-generation-running');
  } finally {
    await context.close();
    // The first generation's agent ends here, so its request is answered and
    // the server's stop has no open request to wait out.
    const pidFile = join(work, 'record', 'pid.txt');
    const agent = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8')) : 0;
    if (first && Number.isInteger(agent) && agent > 1) {
      try {
        process.kill(agent, 'SIGTERM');
      } catch {
        // already gone
      }
      await Promise.race([first, new Promise((resolve) => setTimeout(resolve, WAIT_MS).unref())]);
    }
    await busy.stop();
    await first;
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('an agent generation shows its progress in the page\'s language, its nodes show their level, and a refused title\'s error clears once it changes', async () => {
  // Its own server, whose agent is the scripted stand-in answering one module, feature and scenario.
  const work = join(server.dir, 'agent-outline');
  mkdirSync(join(work, 'project'), { recursive: true });
  mkdirSync(join(work, 'record'), { recursive: true });
  writeFileSync(join(work, 'project', 'README.md'), '# Rental\n');
  const scenario = { name: '按日期筛选', summary: '', documentKind: 'user', existingNodeId: null, sourceItemIds: [] };
  const feature = { name: '订单列表', summary: '', documentKind: 'user', existingNodeId: null, scenarios: [scenario] };
  const module = { name: '订单管理', summary: '', documentKind: 'user', existingNodeId: null, features: [feature] };
  // The agent answers, then lingers a moment, so the page shows the progress of a running generation.
  writeFileSync(join(work, 'script.json'), JSON.stringify({
    answer: JSON.stringify({ removeExistingNodeIds: [], modules: [module] }), stdout: ['{"type":"turn.started"}'], sleepMs: 3000,
  }));
  const own = await startServer({
    QORVA_CODEX_PATH: process.env.QORVA_FAKE_CODEX,
    FAKE_CODEX_SCRIPT: join(work, 'script.json'),
    FAKE_CODEX_RECORD: join(work, 'record'),
  });
  const { page, context, seen } = await openPage(browser, own);
  try {
    const product = await own.api.post('/products', {
      name: 'agent_outline_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
      rootPath: join(work, 'project'),
    });
    await own.api.post('/models', {
      name: 'Agent', provider: 'openai', model: 'm', baseUrl: 'http://127.0.0.1:9/v1', modelType: 'multimodal',
      useMultimodal: true, apiKey: 'sk-test', isDefault: true, disabled: false,
    });
    await page.goto(`${own.url}/document-preparation/?productId=${product.id}`);
    await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
    await page.getByRole('button', { name: '从项目生成' }).first().click();
    await page.getByRole('dialog').getByRole('button', { name: '开始' }).click();
    const events = page.getByTestId('generation').getByTestId('generation-event');
    await events.filter({ hasText: '正在准备生成大纲' }).waitFor();
    await events.filter({ hasText: '开始分析项目资料' }).waitFor();
    const shown = await events.allInnerTexts();
    assert.ok(shown.every((line) => !/Preparing|Starting|Started/.test(line)), `progress in English: ${shown}`);
    await screenshot(page, 'outline-agent-progress');
    await page.getByTestId('generation').waitFor({ state: 'detached' });

    const generated = await own.api.get(`/generation/products/${product.id}/outline`);
    const kinds = [];
    const walk = (nodes) => nodes.forEach((node) => { if (node.kind !== 'home') kinds.push(node.kind); walk(node.children); });
    walk(generated.nodes);
    assert.equal(new Set(kinds).size, 1, `the stored kinds are one word at every level: ${kinds}`);
    const badgeOf = (title) => page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) })
      .locator('.badge').first();
    for (const [title, label] of [['订单管理', '模块'], ['订单列表', '功能'], ['按日期筛选', '场景']]) {
      await badgeOf(title).waitFor();
      assert.equal(await badgeOf(title).innerText(), label, title);
    }
    await screenshot(page, 'outline-agent-levels');

    // A refused title shows its error until the field is changed.
    await page.locator('.tree-title', { hasText: /^订单列表$/ }).click();
    const panel = page.getByTestId('node-panel');
    // The panel shows the chosen node once its record is read: on a busy
    // machine that comes after the click, and would overwrite an earlier fill.
    await until('the chosen node in its panel', async () => (await panel.locator('#node-title').inputValue()) === '订单列表');
    await panel.locator('#node-title').fill('   ');
    await panel.getByRole('button', { name: '保存' }).click();
    const error = panel.locator('[data-field="node-title"] .error');
    await error.waitFor();
    assert.equal(await error.innerText(), '请填写标题');
    await panel.locator('#node-title').fill('订单列表页');
    await error.waitFor({ state: 'detached' });
    assert.equal(await panel.locator('#node-title').getAttribute('aria-invalid'), null);
  } finally {
    await context.close();
    await own.stop();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});
