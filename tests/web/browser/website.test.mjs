// The website page: pages and blocks built in the editor, an image uploaded
// (and a refused one shown on its field), everything still there after a
// reload, and the saved page rendered by the server in a sandboxed frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, needs, openPage, screenshot, server, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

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
