// The docs site on the pages, against the real server and the real runner:
// the preview page shows the product's docs in a frame; the export panel
// starts an export with the chosen options, follows it to its end and
// downloads the archive, or hands it to the desktop client's save command;
// after a new connection it reads the export it shows again; a refused
// option and a failed export say why. A chapter's text is never
// covered by the site's sidebar, its button or the page's contents at any
// width, and its headings are legible in both themes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { TINY_PNG, launchBrowser, openPage, pageSettled, placeDocsTree, relayWebSocket, screenshot, startServer, until } from './harness.mjs';

let server;
let browser;
const serverEnv = () => ({
  QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
  QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
});
before(async () => {
  assert.ok(process.env.QORVA_RUNNER_NODE, 'QORVA_RUNNER_NODE is not set');
  assert.ok(process.env.QORVA_RUNNER_ROOT, 'QORVA_RUNNER_ROOT is not set');
  server = await startServer(serverEnv());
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

// Run in the docs page: every line of the article's text lying below the
// header and inside the window, whose two ends are not the article's to
// show (another element is drawn on them, or they lie outside the window).
function coveredLines() {
  const found = [];
  const header = document.querySelector('.qorva-docs-header').getBoundingClientRect().bottom;
  const article = document.querySelector('.markdown-section');
  const texts = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    if (!node.textContent.trim()) continue;
    range.selectNodeContents(node);
    for (const line of range.getClientRects()) {
      const y = line.top + line.height / 2;
      if (line.width < 2 || y <= header || y >= innerHeight - 1) continue;
      for (const x of [line.left + 1, line.right - 1]) {
        const top = x >= 0 && x < innerWidth ? document.elementFromPoint(x, y) : null;
        if (!top || !node.parentElement.contains(top)) {
          found.push(`"${node.textContent.trim().slice(0, 16)}" at ${Math.round(x)},${Math.round(y)} under ${top ? top.className || top.tagName : 'the window edge'}`);
        }
      }
    }
  }
  return found;
}

// The covered lines of the page or frame `target` scrolled from top to bottom.
async function coveredWhileScrolling(target) {
  const found = [];
  const height = await target.evaluate(() => document.scrollingElement.scrollHeight);
  for (let y = 0; y < height; y += 250) {
    await target.evaluate((to) => window.scrollTo(0, to), y);
    found.push(...(await target.evaluate(coveredLines)));
  }
  return found;
}

// Run in the docs page: the contrast of every visible heading's text with
// the background drawn behind it, by the computed colours once the theme's
// colour transitions have ended.
async function headingContrasts() {
  await Promise.all(document.getAnimations().map((animation) => animation.finished));
  const channels = (text) => text.match(/[\d.]+/g).map(Number);
  const luminance = ([r, g, b]) => {
    const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const background = (element) => {
    for (let at = element; at; at = at.parentElement) {
      const colour = channels(getComputedStyle(at).backgroundColor);
      if (colour.length < 4 || colour[3] > 0) return colour;
    }
    return [255, 255, 255];
  };
  const found = [];
  for (const heading of document.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
    if (heading.getClientRects().length === 0) continue;
    const texts = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      if (!node.textContent.trim()) continue;
      const [light, dark] = [luminance(channels(getComputedStyle(node.parentElement).color)), luminance(background(node.parentElement))]
        .sort((a, b) => b - a);
      found.push({ text: node.textContent.trim(), ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 });
    }
  }
  return found;
}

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

test('a chapter is never covered at any width and its headings are legible in both themes', async () => {
  const view = await server.api.post('/products', {
    name: 'layout_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/',
  });
  const sections = ['Before you start', 'Open the sign-in page', 'Ask for a code', 'Enter the code', 'Stay signed in', 'Sign out', 'Troubleshooting']
    .map((title) => `## ${title}\n\n${'Sign in with e-mail and a one-time code sent to the address. '.repeat(6)}\n\n### Notes on ${title.toLowerCase()}\n\nShort line.\n`)
    .join('\n');
  placeDocsTree(server, view.id, 'layout_app', {
    'README.md': '# layout_app\n\nWelcome.\n',
    '_sidebar.md': '* [Sign in with e-mail](chapters/1.md)\n* [Users and roles with a long title](chapters/2.md)\n',
    'chapters/1.md': `# Sign in with e-mail\n\nSign in with e-mail, then pick a workspace.\n\n${sections}\n#### Fields\n\n| Field | Meaning |\n|---|---|\n| e-mail | the address |\n\n##### Limits\n\n> Five codes an hour.\n\n###### Last words\n\nSign in with e-mail again after a week.\n`,
    'chapters/2.md': '# Users and roles\n\nList.\n',
  });
  const chapter = `${server.url}/preview/${view.id}/chapters/1`;
  const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
  try {
    // Phones to wide screens, each side of the site's breakpoints.
    const covered = {};
    for (const width of [360, 414, 600, 768, 769, 1024, 1280, 1440, 1441, 1920]) {
      await page.setViewportSize({ width, height: 800 });
      await page.goto(chapter);
      await page.getByRole('heading', { name: 'Sign in with e-mail' }).waitFor();
      const found = await coveredWhileScrolling(page);
      if (found.length > 0) covered[width] = found.slice(0, 3);
    }
    assert.deepEqual(covered, {}, 'chapter text covered, by window width');

    // In the preview page's frame, the chapter opened from the sidebar.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${server.url}/preview/?productId=${view.id}`);
    const frame = page.frameLocator('[data-testid="docs-preview-frame"]');
    await frame.getByRole('link', { name: 'Sign in with e-mail' }).first().click();
    await frame.getByRole('heading', { name: 'Sign in with e-mail' }).waitFor();
    const inFrame = page.frames().find((candidate) => candidate.url().startsWith(chapter));
    assert.deepEqual(await coveredWhileScrolling(inFrame), [], 'chapter text covered in the preview frame');
    await screenshot(page, 'docs-preview-chapter');

    // Both themes, whichever the site starts in.
    const themes = {};
    for (let turn = 0; turn < 2; turn += 1) {
      const theme = await inFrame.evaluate(() => (document.documentElement.classList.contains('dark') ? 'dark' : 'light'));
      themes[theme] = (await inFrame.evaluate(headingContrasts)).filter((heading) => heading.ratio < 4.5);
      await frame.locator('#qorva-docs-theme').click();
    }
    assert.deepEqual(themes, { dark: [], light: [] }, 'headings below 4.5:1, by theme');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

// The header of a site, in both document languages, before it has any
// page to draw: its menu in the documents' language and every button named.
for (const { documentLanguage, docs, blog, other } of [
  { documentLanguage: 'en', docs: 'Documentation', blog: 'Blog', other: /文档|博客/ },
  { documentLanguage: 'zh-CN', docs: '文档', blog: '博客', other: /Documentation|Blog/ },
]) {
  test(`a ${documentLanguage} product with no outline yet has its preview header in its own language, every button named`, async () => {
    const bare = await product(`bare_${documentLanguage.replace('-', '_')}`, { docs: false, documentLanguage });
    // The interface in the other language: the site follows its documents.
    const { page, context, seen } = await openPage(browser, server, { locale: documentLanguage === 'en' ? 'zh-CN' : 'en-US' });
    try {
      await page.goto(`${server.url}/preview/${bare.id}/`);
      const nav = page.locator('#qorva-docs-topnav');
      await nav.waitFor();
      await until(`the header's menu to say "${docs}"`, async () => (await nav.innerText()).includes(docs));
      const words = await nav.innerText();
      assert.ok(words.includes(blog), words);
      assert.doesNotMatch(words, other);
      const unnamed = await page.locator('header.qorva-docs-header button').evaluateAll((buttons) => buttons
        .filter((button) => !button.hidden && !(button.getAttribute('aria-label') || button.textContent || '').trim())
        .map((button) => button.outerHTML.slice(0, 80)));
      assert.deepEqual(unnamed, [], 'header buttons without a name');
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  });
}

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

// The panel follows the export it started by its events, and does not count
// on them for what happened while its connection was down: on a new
// connection it reads that export by id. Its events are kept from the page
// throughout, the state the server sends a new connection included, so only
// that reading can bring the export's end. Before any export there is
// nothing to read.
test('after a new connection the panel reads its export again, and nothing before one is started', async () => {
  const acme = await product('reconnect_app');
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relayWebSocket(page);
  socket.dropped.add('docs-export.updated');
  const exportReadings = () => seen.requests.filter((url) => /\/docs\/exports\/[^/]+$/.test(new URL(url).pathname));
  try {
    await page.goto(`${server.url}/preview/?productId=${acme.id}`);
    const panel = page.getByTestId('docs-export');
    await panel.getByRole('button', { name: '开始导出' }).waitFor();
    await socket.reconnect();
    await pageSettled(page);
    assert.deepEqual(exportReadings(), []);

    await panel.getByRole('button', { name: '开始导出' }).click();
    await jobPanel(page).waitFor();
    const jobId = await jobPanel(page).getAttribute('data-job-id');
    let job;
    await until(() => `the export to end: ${JSON.stringify(job)}`, async () => {
      job = await server.api.get(`/products/${acme.id}/docs/exports/${jobId}`);
      return job.status === 'succeeded';
    });
    await socket.reconnect();
    await jobPanel(page).and(page.locator(`[data-job-id="${jobId}"][data-status="succeeded"]`)).waitFor();
    await jobPanel(page).getByRole('link', { name: '下载压缩包' }).waitFor();
    assert.deepEqual(exportReadings(), [`${server.url}/api/v1/products/${acme.id}/docs/exports/${jobId}`]);
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

// The server keeps its exports in memory: after a restart the panel's
// reading of the export it shows answers 404. The export's events are kept
// from the page, so it still shows the export as under way when the server
// goes; the reading on the new connection must end it, say why, and give
// the form back.
test('an export the restarted server no longer knows ends with why, and the form starts a new one', async () => {
  const acme = await product('restart_app');
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relayWebSocket(page);
  socket.dropped.add('docs-export.updated');
  try {
    await page.goto(`${server.url}/preview/?productId=${acme.id}`);
    const panel = page.getByTestId('docs-export');
    const start = panel.getByRole('button', { name: '开始导出' });
    await start.click();
    await jobPanel(page).and(page.locator('[data-status="queued"]')).waitFor();
    const lostId = await jobPanel(page).getAttribute('data-job-id');
    assert.ok(await start.isDisabled());

    await server.stop({ keep: true });
    server = await startServer(serverEnv(), server);

    const lost = jobPanel(page).and(page.locator(`[data-job-id="${lostId}"][data-status="failed"]`));
    await lost.waitFor();
    const error = lost.getByTestId('docs-export-error');
    assert.equal(await error.getAttribute('data-code'), 'docs.exportNotFound');
    assert.match(await error.innerText(), /服务重启后丢失.*请重新开始导出/);
    assert.equal(await lost.getByRole('link', { name: '下载压缩包' }).count(), 0);
    assert.ok(await start.isEnabled());
    await screenshot(page, 'docs-export-lost-at-restart');

    socket.dropped.delete('docs-export.updated');
    await start.click();
    await jobPanel(page).and(page.locator('[data-status="succeeded"]')).waitFor();
    assert.notEqual(await jobPanel(page).getAttribute('data-job-id'), lostId);
  } finally {
    await context.close();
  }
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
    // An ended job says its state once, not again as its stage.
    assert.equal(await jobPanel(page).getByTestId('docs-export-stage').count(), 0);
    assert.equal((await jobPanel(page).locator('.row').first().innerText()).match(/失败/g)?.length, 1);
    assert.equal(await jobPanel(page).getByRole('link', { name: '下载压缩包' }).count(), 0);
    await screenshot(page, 'docs-export-failed');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.pageErrors, []);
});

// A server started again gives its interface a new proof: the page's next
// upload is refused once for the old one and must be sent again with the
// new one, as every other request is, instead of failing with the proof error.
test('an upload after a server restart goes through with the new proof', async () => {
  const site = await server.api.post('/products', {
    name: 'upload_restart_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', hasWebsite: true,
  });
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/website/?productId=${site.id}`);
    const blocks = page.getByTestId('website-blocks');
    await blocks.locator('#website-new-block').selectOption('ImageBlock');
    await blocks.getByRole('button', { name: '添加区块' }).click();
    const image = blocks.locator('[data-block-type="ImageBlock"]');
    // The page asks for its proof once it starts work: an upload before the restart.
    await image.getByTestId('website-image-file').setInputFiles({ name: 'first.png', mimeType: 'image/png', buffer: PNG });
    await page.waitForFunction(() =>
      document.querySelector('[data-block-type="ImageBlock"] input[id$="-src"]')?.value.startsWith('qorva-asset/'));
    const first = await image.locator('input[id$="-src"]').inputValue();

    await server.stop({ keep: true });
    server = await startServer(serverEnv(), server);

    const proofs = [];
    page.on('request', (request) => {
      if (request.url().includes('/website/assets')) proofs.push(request.headers()['x-qorva-proof'] ?? '');
    });
    await image.getByTestId('website-image-file').setInputFiles({ name: 'second.png', mimeType: 'image/png', buffer: TINY_PNG });
    await page.waitForFunction((before) => {
      const value = document.querySelector('[data-block-type="ImageBlock"] input[id$="-src"]')?.value;
      return value && value !== before && value.startsWith('qorva-asset/');
    }, first);
    assert.equal(await image.getByRole('alert').count(), 0, 'the upload was refused');
    // Sent with the old proof and again with the new one; or, where another
    // request of the page (its reconnect) met the new run first, once with
    // the new proof. Either way the last one carries the new run's proof.
    assert.ok(proofs.length === 1 || proofs.length === 2, `sent ${proofs.length} times`);
    if (proofs.length === 2) assert.notEqual(proofs[0], proofs[1], 'sent again with the same proof');
    const current = (await server.api.get('/interface-proof')).proof;
    assert.equal(proofs.at(-1), current, 'the upload went with an old proof');
  } finally {
    await context.close();
  }
});
