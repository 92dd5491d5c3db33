// The chat panel of the chapter page: an instruction answered by the fake
// model provider with a proposal, its operation applied into a draft, and the
// draft accepted into the chapter.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, chatAnswerStep, needs, openPage, screenshot, seedExtractionRun, server, startProvider, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();
let provider;
before(async () => {
  provider = await startProvider();
});
after(() => {
  provider?.child.kill('SIGTERM');
});

async function productWithOutline(name) {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const modules = [{ name: '账户管理', features: [{ name: '登录' }] }];
  const runId = seedExtractionRun(server, product.id, modules);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const ids = {};
  const walk = (nodes) => nodes.forEach((node) => { ids[node.title] = node.id; walk(node.children); });
  walk(outline.nodes);
  return { product, ids };
}

test('a chat proposal is applied into a draft, which the page accepts', needs('products', 'outline', 'chapters', 'drafts', 'authoring'), async () => {
  const { product, ids } = await productWithOutline('chapter_chat_app');
  const nodeId = ids['登录'];
  const chapterUrl = `/generation/products/${product.id}/chapters/${nodeId}`;
  await server.api.put(chapterUrl, { markdown: '# 登录\n\n输入账号。' });
  await server.api.post('/models', {
    name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
  const proposal = { summary: '补充了登录步骤', operations: [{ type: 'chapter.replace', nodeId, markdown: '# 登录\n\n输入账号和密码后点击“登录”。' }] };
  await provider.script([chatAnswerStep(JSON.stringify(proposal))]);

  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-generation/?productId=${product.id}`);
    await page.locator(`[data-testid="chapter-node"][data-node-id="${nodeId}"] .tree-title`).click();
    await page.locator('#chat-instruction').fill('补充登录步骤');
    await page.getByTestId('chapter-chat').getByRole('button', { name: '发送' }).click();
    await page.getByTestId('chat-proposal').waitFor();
    await page.getByTestId('chat-history').getByText('补充了登录步骤').waitFor();
    await screenshot(page, 'chapter-chat-proposal');
    await page.getByRole('button', { name: '应用所选' }).click();
    await page.getByTestId('chapter-draft').waitFor();
    assert.equal((await server.api.get(chapterUrl)).markdown, '# 登录\n\n输入账号。');
    await page.getByRole('button', { name: '采用生成稿' }).click();
    await page.waitForFunction(() => document.querySelector('#chapter-markdown')?.value.includes('点击“登录”'));
    const saved = await server.api.get(chapterUrl);
    assert.match(saved.markdown, /点击“登录”/);
    assert.equal(saved.draftId, undefined);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a document chat on a module proposes a title, which is applied at once', needs('products', 'outline', 'authoring'), async () => {
  const { product, ids } = await productWithOutline('document_chat_app');
  await server.api.post('/models', {
    name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
  const proposal = { summary: '统一了标题', operations: [{ type: 'outline.updateTitle', nodeId: ids['登录'], title: '登录账户' }] };
  await provider.script([chatAnswerStep(JSON.stringify(proposal))]);

  const { page, context, seen } = await openPage(browser, server);
  const node = (title) => page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) });
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await node('账户管理').locator('.tree-title').click();
    await page.getByTestId('document-chat').getByRole('button', { name: '打开 AI 修订' }).click();
    await page.locator('#document-chat-scope').selectOption('node');
    await page.locator('#document-chat-instruction').fill('统一标题');
    await page.getByTestId('document-chat').getByRole('button', { name: '发送' }).click();
    await page.getByTestId('chat-proposal').waitFor();
    await screenshot(page, 'document-chat-proposal');
    await page.getByTestId('document-chat').getByRole('button', { name: '应用所选' }).click();
    await node('登录账户').waitFor();
    const documentId = (await server.api.get(`/generation/products/${product.id}/outline`)).document.id;
    const history = await server.api.get(
      `/generation/products/${product.id}/documents/${documentId}/chat?scope=module&scopeNodeId=${ids['账户管理']}`);
    assert.equal(history.length, 2);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a long link in the chat is a link that wraps inside the panel instead of widening the page', needs('products', 'outline', 'chapters', 'authoring'), async () => {
  const { product, ids } = await productWithOutline('chat_link_app');
  const nodeId = ids['登录'];
  const models = await server.api.get('/models');
  if (!models.some((model) => model.name === 'Writer')) {
    await server.api.post('/models', {
      name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
    });
  }
  const link = `${server.url}/document-creation/?productId=${product.id}&explore=${'a1b2c3d4'.repeat(40)}`;
  const proposal = { summary: `请先探索：${link}`, operations: [{ type: 'chapter.replace', nodeId, markdown: '# 登录' }] };
  await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
  await provider.script([chatAnswerStep(JSON.stringify(proposal))]);
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-generation/?productId=${product.id}`);
    await page.locator(`[data-testid="chapter-node"][data-node-id="${nodeId}"] .tree-title`).click();
    await page.locator('#chat-instruction').fill('怎么写');
    await page.getByTestId('chapter-chat').getByRole('button', { name: '发送' }).click();
    await page.getByTestId('chat-history').getByText('请先探索').waitFor();
    // The address is a link to follow, not bare text.
    assert.equal(await page.getByTestId('chat-history').locator(`a[href="${link}"]`).count(), 1);
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
    await screenshot(page, 'chapter-chat-long-link');
  } finally {
    await context.close();
  }
});
