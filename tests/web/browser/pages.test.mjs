// The interface is served by the program itself: every page folder loads,
// unknown pages get the 404 page, hashed assets are cached for good, and no
// page ever asks anything of a host other than 127.0.0.1.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browser, openPage, screenshot, server, startServer, useServerAndBrowser } from './harness.mjs';

const PAGE_FOLDERS = [
  'account', 'admin/environment', 'admin/publishing', 'blog-articles', 'document-creation', 'document-generation',
  'document-preparation', 'preview', 'project-overview', 'projects', 'website',
];

useServerAndBrowser();

describe('files served from the program', () => {
  test('every page folder answers 200 as a page that must not be cached', async () => {
    for (const path of ['/', '/index.html', ...PAGE_FOLDERS.flatMap((folder) => [`/${folder}`, `/${folder}/`])]) {
      const reply = await fetch(server.url + path);
      assert.equal(reply.status, 200, path);
      assert.equal(reply.headers.get('content-type'), 'text/html', path);
      assert.equal(reply.headers.get('cache-control'), 'no-cache', path);
      assert.match(await reply.text(), /<div id="app"><\/div>/, path);
    }
  });

  test('an unknown page answers the 404 page with status 404', async () => {
    const reply = await fetch(`${server.url}/no-such-page`);
    assert.equal(reply.status, 404);
    assert.match(await reply.text(), /data-page="not-found"/);
    assert.equal((await fetch(`${server.url}/404.html`)).status, 200);
    assert.equal((await fetch(`${server.url}/404`)).status, 200);
  });

  test('hashed assets are immutable, other files are cached for an hour', async () => {
    const html = await (await fetch(`${server.url}/projects/`)).text();
    const assets = [...html.matchAll(/(?:src|href)="(\/_next\/static\/chunks\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(assets.length >= 2, 'the page names its script and style sheet');
    for (const asset of assets) {
      const reply = await fetch(server.url + asset);
      assert.equal(reply.status, 200, asset);
      assert.equal(reply.headers.get('cache-control'), 'public, max-age=31536000, immutable', asset);
      assert.match(reply.headers.get('content-type'), asset.endsWith('.css') ? /^text\/css/ : /^text\/javascript/, asset);
    }
    const logo = await fetch(`${server.url}/images/logo.png`);
    assert.equal(logo.headers.get('content-type'), 'image/png');
    assert.equal(logo.headers.get('cache-control'), 'public, max-age=3600');
    assert.deepEqual([...new Uint8Array(await logo.arrayBuffer()).slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    for (const icon of ['/favicon.ico', '/favicon-v6.ico']) {
      const reply = await fetch(server.url + icon);
      assert.equal(reply.status, 200, icon);
      assert.equal(reply.headers.get('content-type'), 'image/x-icon', icon);
      assert.deepEqual([...new Uint8Array(await reply.arrayBuffer()).slice(0, 4)], [0, 0, 1, 0], icon);
    }
  });

  test('the documentation preview viewer ships with its licence', async () => {
    const script = await fetch(`${server.url}/docsify/docsify.min.js`);
    assert.equal(script.status, 200);
    assert.ok((await script.text()).length > 10000);
    const theme = await fetch(`${server.url}/docsify/vue.css`);
    assert.equal(theme.headers.get('content-type'), 'text/css');
    const css = await theme.text();
    assert.match(css, /\.markdown-section/);
    assert.doesNotMatch(css, /@import|https?:\/\//, 'the theme fetches nothing from another host');
    const licence = await (await fetch(`${server.url}/docsify/LICENSE.docsify`)).text();
    assert.match(licence, /MIT License/);
  });
});

const CJK = /[\u3400-\u9fff]/;

// The page tour in each language the interface speaks, started from the browser's own language.
const TOURS = [
  { locale: 'zh-CN', lang: 'zh-CN', inLanguage: (text) => CJK.test(text), suffix: '' },
  { locale: 'en-US', lang: 'en', inLanguage: (text) => !CJK.test(text), suffix: '-en' },
];

describe('pages in the browser', () => {
  for (const tour of TOURS) test(`every page renders its frame in ${tour.lang} and asks nothing of another host`, async () => {
    const { page, context, seen } = await openPage(browser, server, { locale: tour.locale });
    try {
      for (const folder of ['', ...PAGE_FOLDERS]) {
        await page.goto(`${server.url}/${folder}`);
        await page.locator('nav.shell-nav').waitFor();
        await page.locator('main h1, main [data-testid="not-found"]').first().waitFor().catch((error) => {
          throw new Error(`page /${folder}: ${error.message}`);
        });
        assert.equal(await page.evaluate(() => document.documentElement.lang), tour.lang, folder);
        const heading = await page.locator('main h1, main [data-testid="not-found"]').first().innerText();
        assert.ok(tour.inLanguage(heading), `page /${folder}: heading "${heading}" is not in ${tour.lang}`);
        const navigation = await page.locator('nav.shell-nav').innerText();
        assert.ok(tour.inLanguage(navigation.replace(/Qorva/g, '')), `page /${folder}: navigation "${navigation}" is not in ${tour.lang}`);
        if (folder) {
          const current = page.locator('nav.shell-nav a[aria-current="page"]');
          await current.first().waitFor();
          assert.equal(await current.count(), 1, folder);
        }
        // Each page load opens the channel anew; the indicator must follow it
        // however early the socket opens.
        await page.locator('[data-testid="connection"][data-status="open"]').waitFor().catch((error) => {
          throw new Error(`page /${folder}: the indicator never showed the open channel: ${error.message}`);
        });
      }
      await page.goto(`${server.url}/projects/`);
      await screenshot(page, `projects${tour.suffix}`);
      await page.goto(`${server.url}/admin/environment/`);
      await page.locator('[data-testid="models"] table, [data-testid="models"] .empty').first().waitFor();
      await screenshot(page, `environment${tour.suffix}`);
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, [], 'no request may leave 127.0.0.1');
    assert.ok(seen.requests.length > 20);
    assert.ok(seen.sockets.length > 0, 'the pages open the realtime channel');
  });

  test('the language switch changes the texts in place and is remembered by this browser', async () => {
    const { page, context, seen } = await openPage(browser, server);
    try {
      await page.goto(`${server.url}/projects/`);
      const heading = page.locator('main h1').first();
      await heading.waitFor();
      assert.equal(await heading.innerText(), '产品');
      // What was typed stays through the switch: the page is not loaded again.
      await page.locator('.page-head').getByRole('button', { name: '新建产品' }).click();
      await page.locator('#product-name').fill('kept_name');
      await page.getByTestId('language-switch').selectOption('en');
      await page.getByRole('dialog', { name: 'New product' }).waitFor();
      assert.equal(await page.locator('#product-name').inputValue(), 'kept_name');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      await page.keyboard.press('Escape');
      assert.equal(await heading.innerText(), 'Products');
      assert.equal(await page.getByTestId('connection').innerText(), 'Connected');

      // Remembered: another page, and a later visit, open in English although the browser prefers Chinese.
      await page.goto(`${server.url}/document-preparation/`);
      await page.locator('nav.shell-nav a[aria-current="page"]', { hasText: 'Outline' }).waitFor();
      assert.equal(await page.getByTestId('language-switch').inputValue(), 'en');
      await screenshot(page, 'language-english');
      await page.getByTestId('language-switch').selectOption('zh');
      await page.locator('nav.shell-nav a[aria-current="page"]', { hasText: '文档大纲' }).waitFor();
      await page.reload();
      await page.locator('nav.shell-nav a[aria-current="page"]', { hasText: '文档大纲' }).waitFor();
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
  });

  test('errors are shown by their code in the chosen language', async () => {
    // A failed fetch and a refusal of the server, each as the table words them.
    const cases = [
      { locale: 'zh-CN', network: '无法连接到 Qorva 服务', refused: '产品不存在' },
      { locale: 'en-US', network: 'Cannot reach the Qorva server', refused: 'The product does not exist' },
    ];
    for (const { locale, network, refused } of cases) {
      const { page, context } = await openPage(browser, server, { locale });
      try {
        await page.goto(`${server.url}/project-overview/?productId=987654321`);
        const notice = page.locator('main .notice-error').first();
        await notice.waitFor();
        assert.match(await notice.innerText(), new RegExp(refused));
        assert.match(await notice.innerText(), /product\.notFound/);
        assert.doesNotMatch(await notice.innerText(), /Product not found\./);

        await page.goto(`${server.url}/projects/`);
        await page.getByTestId('product-list').waitFor();
        await context.route('**/api/v1/products', (route) => route.abort('connectionrefused'));
        await page.locator('.page-head').getByRole('button', { name: locale === 'zh-CN' ? '新建产品' : 'New product' }).click();
        await page.locator('#product-name').fill('unreached');
        await page.getByTestId('create-product-form').getByRole('button', { name: locale === 'zh-CN' ? '创建' : 'Create' }).click();
        const failure = page.getByTestId('create-product-form').locator('.notice-error');
        await failure.waitFor();
        assert.match(await failure.innerText(), new RegExp(network));
        assert.doesNotMatch(await failure.innerText(), /Failed to fetch/);
      } finally {
        await context.close();
      }
    }
  });

  test('an unknown address shows the 404 page', async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const reply = await page.goto(`${server.url}/no/such/page`);
      assert.equal(reply.status(), 404);
      await page.getByTestId('not-found').waitFor();
      assert.match(await page.getByTestId('not-found').innerText(), /页面不存在/);
      await screenshot(page, 'not-found');
    } finally {
      await context.close();
    }
  });

  test('the connection indicator shows the realtime channel', async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await page.goto(`${server.url}/projects/`);
      await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
      assert.equal(await page.getByTestId('connection').innerText(), '已连接');
    } finally {
      await context.close();
    }
  });
});

test('the connection indicator reconnects when the server comes back', async () => {
  let own = await startServer();
  const { page, context } = await openPage(browser, own);
  try {
    await page.goto(`${own.url}/projects/`);
    const indicator = page.getByTestId('connection');
    await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
    await own.stop({ keep: true });
    await page.locator('[data-testid="connection"][data-status="reconnecting"]').waitFor();
    assert.equal(await indicator.innerText(), '连接中断，正在重连');
    own = await startServer({}, own);
    // the next attempt comes after the back-off, at most 15 s
    await page.locator('[data-testid="connection"][data-status="open"]').waitFor({ timeout: 120000 });
  } finally {
    await context.close();
    await own.stop();
  }
});

test('the live exploration replayed over /ws is shown on the writing page', async () => {
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-creation/`);
    const card = page.getByTestId('exploration-live');
    await card.getByText('空闲').waitFor();
    assert.equal(await card.getByRole('button', { name: '重试当前阶段' }).count(), 0, 'no stage to retry while idle');
  } finally {
    await context.close();
  }
});
