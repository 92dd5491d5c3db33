// The docs site on the pages, against the real server and the real runner:
// the preview page shows the product's docs in a frame; the export panel
// starts an export with the chosen options, follows it to its end and
// downloads the archive, or hands it to the desktop client's save command;
// a refused option and a failed export say why.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, placeDocsTree, screenshot, startServer } from './harness.mjs';

let server;
let browser;
before(async () => {
  assert.ok(process.env.QORVA_RUNNER_NODE, 'QORVA_RUNNER_NODE is not set');
  assert.ok(process.env.QORVA_RUNNER_ROOT, 'QORVA_RUNNER_ROOT is not set');
  server = await startServer({
    QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// A 2 x 2 PNG, so the chapter's screenshot has a size once it has loaded.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==',
  'base64',
);

// A product whose docs tree (home page, sidebar, one chapter with its
// screenshot) lies in the server's working folder; without `docs` it has none.
async function product(name, { docs = true, documentLanguage = 'zh-CN' } = {}) {
  const view = await server.api.post('/products', {
    name, environment: 'local', documentLanguage, accessUrl: 'http://127.0.0.1:8080/',
  });
  if (docs) {
    placeDocsTree(server, view.id, name, {
      'README.md': `# ${name} 文档首页\n\n欢迎使用。\n`,
      '_sidebar.md': '* [安装指南](chapters/1.md)\n',
      'chapters/1.md': '# 安装指南\n\n![安装界面](1.assets/setup.png)\n',
      'chapters/1.assets/setup.png': PNG,
    });
  }
  return view;
}

// The names in a ZIP archive's central directory.
function zipNames(bytes) {
  const names = [];
  for (let at = bytes.indexOf('PK\x01\x02'); at >= 0; at = bytes.indexOf('PK\x01\x02', at + 4)) {
    const length = bytes.readUInt16LE(at + 28);
    names.push(bytes.subarray(at + 46, at + 46 + length).toString('utf8'));
  }
  return names;
}

const jobPanel = (page) => page.getByTestId('docs-export-job');

test('the preview page shows the docs site of the product in a frame', async () => {
  const acme = await product('preview_app');
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/preview/?productId=${acme.id}`);
    const frameElement = page.getByTestId('docs-preview-frame');
    assert.equal(await frameElement.getAttribute('src'), `/preview/${acme.id}/`);
    const frame = page.frameLocator('[data-testid="docs-preview-frame"]');
    const home = frame.getByRole('heading', { name: 'preview_app 文档首页' });
    await home.waitFor();
    // Drawn with the site's theme: the page sits beside the sidebar, not under it.
    const uncovered = await home.evaluate((heading) => {
      const box = heading.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
      return heading.contains(top);
    });
    assert.ok(uncovered, 'the home page heading is covered');
    await frame.getByRole('link', { name: '安装指南' }).first().click();
    await frame.getByRole('heading', { name: '安装指南' }).waitFor();
    const image = frame.locator('img[alt="安装界面"]');
    await image.waitFor();
    await image.evaluate((img) => (img.complete ? null : new Promise((done) => img.addEventListener('load', done, { once: true }))));
    assert.equal(await image.evaluate((img) => img.naturalWidth), 2);
    await screenshot(page, 'docs-preview');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('an export started from the panel runs to its end and its archive downloads', async () => {
  const acme = await product('export_app', { documentLanguage: 'zh-CN,en' });
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/preview/?productId=${acme.id}`);
    const panel = page.getByTestId('docs-export');
    // Without a website of its own the product can only export its docs.
    assert.ok(await panel.locator('#export-include-website').isDisabled());
    await panel.locator('#export-language').selectOption('en');
    await panel.locator('#export-theme').selectOption('light');
    await panel.locator('#export-base-path').fill('/manual/');
    await panel.getByRole('button', { name: '开始导出' }).click();

    await jobPanel(page).and(page.locator('[data-status="succeeded"]')).waitFor();
    assert.equal(await jobPanel(page).getByRole('progressbar').getAttribute('aria-valuenow'), '100');
    const jobId = await jobPanel(page).getAttribute('data-job-id');
    const job = await server.api.get(`/products/${acme.id}/docs/exports/${jobId}`);
    assert.deepEqual(
      [job.status, job.language, job.defaultTheme, job.basePath, job.includeWebsite],
      ['succeeded', 'en', 'light', '/manual/', false],
    );
    await screenshot(page, 'docs-export-done');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      jobPanel(page).getByRole('link', { name: '下载压缩包' }).click(),
    ]);
    assert.equal(download.url(), `${server.url}/api/v1/products/${acme.id}/docs/exports/${jobId}/archive`);
    assert.equal(download.suggestedFilename(), job.fileName);
    const names = zipNames(readFileSync(await download.path()));
    assert.ok(names.includes('index.html'), `entries: ${names.join(', ')}`);
    assert.ok(names.includes('chapters/1.assets/setup.png'), `entries: ${names.join(', ')}`);
  } finally {
    await context.close();
  }
  // The panel followed the job by its events; it never asked for the job.
  assert.deepEqual(seen.requests.filter((url) => /\/docs\/exports\/[^/]+$/.test(url)), []);
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('in the desktop client the archive goes through its save command', async () => {
  const acme = await product('desktop_app');
  const { page, context, seen } = await openPage(browser, server);
  // The client's web view offers its commands as message handlers answering with promises.
  await context.addInitScript(() => {
    window.saves = [];
    window.answers = [];
    window.webkit = {
      messageHandlers: {
        save_export_archive: {
          postMessage(message) {
            window.saves.push(message);
            const next = window.answers.shift();
            return next.error ? Promise.reject(new Error(next.error)) : Promise.resolve(next.value);
          },
        },
      },
    };
  });
  const downloads = [];
  page.on('download', (download) => downloads.push(download.url()));
  try {
    await page.goto(`${server.url}/document-generation/?productId=${acme.id}`);
    const panel = page.getByTestId('docs-export');
    await panel.getByRole('button', { name: '开始导出' }).click();
    await jobPanel(page).and(page.locator('[data-status="succeeded"]')).waitFor();
    const jobId = await jobPanel(page).getAttribute('data-job-id');
    const job = await server.api.get(`/products/${acme.id}/docs/exports/${jobId}`);
    // The client words its failures in the language the page names.
    const expected = {
      url: `${server.url}/api/v1/products/${acme.id}/docs/exports/${jobId}/archive`, fileName: job.fileName, language: 'zh',
    };

    // A cancelled dialog first, while no toast is shown yet: it must add none.
    const cases = [
      { answer: { value: null }, toast: null },
      { answer: { value: '/home/user/docs.zip' }, kind: 'success', toast: '已保存到 /home/user/docs.zip' },
      { answer: { error: '下载导出文件失败（HTTP 404 Not Found）' }, kind: 'error', toast: '保存导出文件失败', detail: '下载导出文件失败（HTTP 404 Not Found）' },
    ];
    for (const [index, item] of cases.entries()) {
      await page.evaluate((answer) => window.answers.push(answer), item.answer);
      await jobPanel(page).getByRole('button', { name: '下载压缩包' }).click();
      await page.waitForFunction((count) => window.saves.length === count, index + 1);
      assert.deepEqual(await page.evaluate((at) => window.saves[at], index), expected);
      if (item.toast === null) {
        // The answer settles and the page renders before the next frame but one.
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        assert.equal(await page.locator('.toast').count(), 0);
        continue;
      }
      const toast = page.locator(`.toast[data-kind="${item.kind}"]`).filter({ hasText: item.toast });
      await toast.waitFor();
      if (item.detail) assert.ok((await toast.innerText()).includes(item.detail));
    }
  } finally {
    await context.close();
  }
  assert.deepEqual(downloads, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a refused base path and a failed export say why', async () => {
  const bare = await product('bare_app', { docs: false });
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/preview/?productId=${bare.id}`);
    const panel = page.getByTestId('docs-export');

    // Refused by the start route: shown at the field, no job begins.
    await panel.locator('#export-base-path').fill('/a/../b/');
    await panel.getByRole('button', { name: '开始导出' }).click();
    await panel.locator('[data-field="export-base-path"] .error').filter({ hasText: '站点路径无效' }).waitFor();
    assert.equal(await jobPanel(page).count(), 0);

    // Accepted, then failed in the job: a product without a docs tree.
    await panel.locator('#export-base-path').fill('/');
    await panel.getByRole('button', { name: '开始导出' }).click();
    await jobPanel(page).and(page.locator('[data-status="failed"]')).waitFor();
    const error = jobPanel(page).getByTestId('docs-export-error');
    assert.equal(await error.getAttribute('data-code'), 'docs.notFound');
    assert.match(await error.innerText(), /还没有可导出的文档/);
    assert.equal(await jobPanel(page).getByRole('link', { name: '下载压缩包' }).count(), 0);
    await screenshot(page, 'docs-export-failed');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.pageErrors, []);
});
