// Blog articles on the page: written with a Markdown preview, published,
// found by search and deleted.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, needs, openPage, screenshot, server, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

// Waits for an element of the sandboxed preview frame to show. The frame runs
// in a process of its own; when the wait fails, the error says whether the
// element was there at all and how that frame was laid out.
async function shownInPreview(locator) {
  try {
    await locator.waitFor();
  } catch (error) {
    const layout = await locator
      .evaluate((node) => JSON.stringify({ box: node.getBoundingClientRect(), frame: [innerWidth, innerHeight], text: document.body.innerText.slice(0, 200) }), undefined, { timeout: 2000 })
      .catch((failure) => `not in the frame: ${String(failure.message).split('\n')[0]}`);
    throw new Error(`${String(error.message).split('\n')[0]}; ${layout}`);
  }
}

test('an article is written with a preview, published, searched and deleted', needs('products', 'blog'), async () => {
  const product = await server.api.post('/products', {
    name: 'blog_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/blog-articles/?productId=${product.id}`);
    await page.getByRole('button', { name: '新建文章' }).click();
    const form = page.getByTestId('article-form');
    await form.locator('#article-title').fill('发布说明');
    await form.locator('#article-summary').fill('第一版');
    await form.locator('#article-content').fill('# 新功能\n\n- 支持**导出**\n\n<script>window.parent.hacked = 1</script>');
    const preview = page.frameLocator('[data-testid="markdown-preview"]');
    await shownInPreview(preview.locator('h1', { hasText: '新功能' }));
    await shownInPreview(preview.locator('strong', { hasText: '导出' }));
    await screenshot(page, 'blog-editor');
    await form.getByRole('button', { name: '保存' }).click();
    await form.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.hacked), undefined, 'scripts in the preview never run');

    const row = page.getByTestId('article-row').filter({ hasText: '发布说明' });
    await row.getByRole('button', { name: '发布' }).click();
    await row.getByText('已发布').waitFor();
    const stored = (await server.api.get(`/blog/articles/page?productId=${product.id}`)).items[0];
    assert.equal(stored.status, 'published');
    assert.ok(stored.publishedAt);

    await page.getByRole('searchbox').fill('不存在的词');
    await page.getByRole('button', { name: '搜索' }).click();
    await row.waitFor({ state: 'detached' });
    await page.getByRole('searchbox').fill('导出');
    await page.getByRole('button', { name: '搜索' }).click();
    await row.waitFor();

    await row.getByRole('button', { name: '删除' }).click();
    await page.getByRole('dialog', { name: '删除文章' }).getByRole('button', { name: '删除' }).click();
    await row.waitFor({ state: 'detached' });
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});
