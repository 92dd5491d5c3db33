// The website page: pages and blocks built in the editor, an image uploaded
// (and a refused one shown on its field), everything still there after a
// reload, and the saved page rendered by the server in a sandboxed frame.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, needs, openPage, screenshot, server, startProvider, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();
let provider;
before(async () => {
  provider = await startProvider();
});
after(() => {
  provider?.child.kill('SIGTERM');
});

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('two pages with an image are built, saved, reloaded and previewed', needs('products', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'site_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', hasWebsite: true,
  });
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    const site = page.getByTestId('website-site');
    await site.locator('#website-site-title').fill('包裹站 <script>');

    // The home page: the default hero gets a new title, an image block is added.
    const blocks = page.getByTestId('website-blocks');
    await blocks.locator('[data-block-type="Hero"] #block-0-title').fill('一日送达');
    // The preview follows the edit before anything is saved.
    const frame = page.frameLocator('[data-testid="website-preview-frame"]');
    await frame.locator('h1', { hasText: '一日送达' }).waitFor();
    await blocks.locator('#website-new-block').selectOption('ImageBlock');
    await blocks.getByRole('button', { name: '添加区块' }).click();
    const image = blocks.locator('[data-block-type="ImageBlock"]');
    const file = image.getByTestId('website-image-file');
    await file.setInputFiles({ name: 'note.png', mimeType: 'image/png', buffer: Buffer.from('just text, not an image') });
    await image.getByRole('alert').waitFor();
    await file.setInputFiles({ name: 'parcel.jpg', mimeType: 'image/jpeg', buffer: PNG });
    await page.waitForFunction(() =>
      document.querySelector('[data-block-type="ImageBlock"] input[id$="-src"]')?.value.startsWith('qorva-asset/'));
    assert.equal(await image.getByRole('alert').count(), 0, 'the refusal goes once an image is accepted');

    // A second page with its own hero.
    await page.getByTestId('website-pages').getByRole('button', { name: '添加页面' }).click();
    await page.locator('#website-page-title').fill('价格');
    await page.locator('#website-page-path').fill('pricing');
    await blocks.locator('[data-block-type="Hero"] #block-0-title').fill('价格方案');
    await page.getByRole('button', { name: '保存' }).click();
    await page.getByText('网站已保存').waitFor();

    const stored = await server.api.get(`/products/${product.id}/website`);
    assert.equal(stored.isDefault, false);
    assert.equal(stored.data.pages[0].path, 'pricing');
    assert.match(stored.data.content.find((b) => b.type === 'ImageBlock').props.src, /^qorva-asset\/[0-9a-f]{32}\.png$/);

    await page.reload();
    const tabs = page.getByTestId('website-page-tab');
    await tabs.filter({ hasText: '价格' }).waitFor();
    assert.equal(await page.locator('#website-site-title').inputValue(), '包裹站 <script>');
    assert.equal(await blocks.locator('[data-block-type="Hero"] #block-0-title').inputValue(), '一日送达');

    // The rendered home page in its frame: the texts escaped, the page in the
    // navigation, the uploaded image served below the preview.
    await frame.locator('h1', { hasText: '一日送达' }).waitFor();
    await frame.locator('.site-brand span', { hasText: '包裹站 <script>' }).waitFor();
    await frame.locator('nav a', { hasText: '价格' }).waitFor();
    const src = await frame.locator('.image-figure img').first().getAttribute('src');
    assert.match(src, new RegExp(`^/preview/${product.id}/website-assets/[0-9a-f]{32}\\.png$`));
    assert.equal((await fetch(server.url + src)).status, 200);
    await screenshot(page, 'website-home');

    await tabs.filter({ hasText: '价格' }).click();
    await frame.locator('h1', { hasText: '价格方案' }).waitFor();
    await screenshot(page, 'website-pricing');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a product without a website says so', needs('products', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'plain_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    await page.getByTestId('website-disabled').waitFor();
  } finally {
    await context.close();
  }
});

test('the assistant drafts the page, a draft is discarded, the next accepted and saved', needs('products', 'models', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'assist_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', hasWebsite: true,
  });
  await server.api.post('/models', {
    name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
  const draft = (title) => ({
    reply: `改成了“${title}”`,
    data: { root: { props: { siteTitle: 'assist_app' } }, content: [{ type: 'Hero', props: { id: 'hero', title } },
      { type: 'CustomCode', props: { codes: { head: '<script>window.parent.hacked = 1</script>' } } }] },
  });
  const answer = (title) => ({ status: 200, body: JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(draft(title)) } }] }),
    delayMs: 300, bodyDelayMs: 0, contentType: 'application/json', headers: {}, hold: false });
  await provider.script([answer('不要这个'), answer('两小时送达')]);

  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    const assistant = page.getByTestId('website-assistant');
    await assistant.locator('#website-instruction').fill('突出送达时效');
    await assistant.getByRole('button', { name: '生成草稿' }).click();
    await assistant.getByTestId('website-draft').getByText('改成了“不要这个”').waitFor();
    await assistant.getByRole('button', { name: '放弃草稿' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '放弃草稿' }).click();
    await assistant.getByTestId('website-draft').waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-block-type="Hero"] #block-0-title').inputValue(), '欢迎使用 assist_app');

    await assistant.getByRole('button', { name: '生成草稿' }).click();
    await assistant.getByTestId('website-draft').getByText('改成了“两小时送达”').waitFor();
    await screenshot(page, 'website-assistant');
    // The draft holds the hero alone: the blocks it leaves out go only when asked.
    await assistant.getByRole('button', { name: '采用草稿并删除它未包含的区块…' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '采用草稿并删除它未包含的区块…' }).click();
    await assistant.getByTestId('website-draft').waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-block-type="Hero"] #block-0-title').inputValue(), '两小时送达');
    assert.equal(await page.locator('[data-block-type="CustomCode"]').count(), 0, 'the answer adds no code of its own');
    await page.getByRole('button', { name: '保存' }).click();
    await page.getByText('网站已保存').waitFor();
    const stored = await server.api.get(`/products/${product.id}/website`);
    assert.equal(stored.data.content.length, 1);
    assert.equal(stored.data.content[0].props.title, '两小时送达');
    assert.equal(await page.evaluate(() => window.hacked), undefined);
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});
