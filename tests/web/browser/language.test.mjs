// Every page of the interface in English and in Chinese, with a product
// whose outline, chapters, docs, website, blog, model and publication are
// there, so that its cards and tables show: the English pages hold no
// Chinese and no full-width punctuation, the Chinese ones none of the
// server's English messages and none of its raw state words. Text the user
// wrote is seeded in plain ASCII, and text marked with a language of its own
// (the language switch names each language in its own words) is left out.
// Beside the tour: a refusal the server words by code only, in Chinese; and
// the page without scripts.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import {
  launchBrowser, needs, openPage, placeDocsTree, screenshot, seedExtractionRun, signInOnPlatform, startFakePlatform, startServer,
} from './harness.mjs';

// The pages as the interface's build lists them.
const { PAGE_FOLDERS } = await import(pathToFileURL(join(process.env.QORVA_UI_APP ?? '', 'pages.mjs')).href);

// Chinese characters, and the full-width brackets, colons, commas and spaces
// that only Chinese text uses.
const CHINESE = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/;
// The server's English message for an error code ("Docs not found.") and the
// state words its records carry, as the Chinese pages must never show them.
const SERVER_MESSAGE = /^[A-Z][a-z]+(?: [a-z0-9]+)+\.$/;
const RAW_STATES = new Set([
  'queued', 'running', 'succeeded', 'failed', 'cancelled', 'done', 'active', 'uploaded', 'ready', 'pending', 'released',
  'publish', 'upload', 'issued', 'completed', 'available', 'missing', 'outdated', 'unsupported',
]);

const step = (method, path, body, more = {}) => ({ method, path, body: JSON.stringify(body), ...more });
const user = {
  id: 'u-1', email: 'writer@example.com', status: 'active',
  createdAt: '2026-12-01T00:00:00.000Z', updatedAt: '2026-12-01T00:00:00.000Z', lastLoginAt: null,
};
const release = (id, activatedAt = null) => ({
  id, projectId: 'p', subdomain: 'acme.platform.test', objectPrefix: 'o', manifestSha256: 'm',
  status: activatedAt ? 'active' : 'uploaded', createdAt: '2026-12-17T10:00:00.000Z', activatedAt,
});
const job = (id, status, stage) => ({
  id, releaseId: 10, kind: 'publish', stage, status, errorCode: null, errorMessage: null, retryable: false,
  createdAt: 'c', updatedAt: 'u',
});

// A tools source whose manifest offers a newer runner than the one here,
// so the environment page shows an outdated tool beside found and missing ones.
async function startToolsSource() {
  const manifest = { packages: [{ feature: 'agent-qorva', version: '99.0.0', url: 'https://unused.invalid/r.zip', sha256: '' }] };
  const source = createServer((request, reply) => {
    if (request.url.startsWith('/manifest.json')) reply.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
    else reply.writeHead(404).end();
  });
  await new Promise((resolve) => source.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${source.address().port}/manifest.json`, close: () => source.close() };
}

let browser;
let platform;
let tools;
let server;
let product;

before(async () => {
  browser = await launchBrowser();
  platform = await startFakePlatform();
  tools = await startToolsSource();
  server = await startServer({
    QORVA_PLATFORM_URL: platform.url,
    QORVA_TOOLS_MANIFEST_URL: tools.url,
    QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
  });
  const domain = {
    projectId: 'p', prefix: 'acme', fullDomain: 'acme.platform.test', cnameTarget: 'edge.platform.test',
    status: 'ready', activeReleaseId: 11, createdAt: 'c', updatedAt: 'u',
  };
  const custom = {
    projectId: 'p', hostname: 'docs.acme.test', kind: 'cname', status: 'active',
    dnsRecords: [{ recordType: 'CNAME', host: 'docs', value: 'edge.platform.test', ttl: 600, note: null }],
    cnameTarget: 'edge.platform.test', httpsUrl: 'https://docs.acme.test', failureType: null, lastError: null,
    certificate: { status: 'issued', issuedAt: null, expiresAt: null, renewalDue: false, lastError: null },
    createdAt: 'c', updatedAt: 'u',
  };
  await signInOnPlatform(platform, server, user);
  await platform.script([
    step('GET', '/subdomain', domain, { repeat: true }),
    step('GET', '/custom-domain', custom, { repeat: true }),
    step('GET', '/releases', [release(11, '2026-12-17T10:01:00.000Z'), release(10)], { repeat: true }),
    step('POST', '/api/v1/client/releases/10/rollback', { release: release(10), job: job(22, 'succeeded', 'done') }, { repeat: true }),
  ]);

  product = await server.api.post('/products', {
    name: 'acme', title: 'Acme Docs', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/',
    hasWebsite: true,
  });
  // The docs folder first: the outline belongs to the folder the product has when it is made.
  placeDocsTree(server, product.id, 'acme', {
    'README.md': '# Acme\n\nWelcome.\n',
    '_sidebar.md': '* [Setup](chapters/1.md)\n',
    'chapters/1.md': '# Setup\n\nRun it.\n',
  });
  const runId = seedExtractionRun(server, product.id, [
    { name: 'Accounts', features: [{ name: 'Sign in', scenarios: [{ name: 'With e-mail' }] }, { name: 'Sign out' }] },
  ]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const signIn = outline.nodes.flatMap((node) => [node, ...node.children]).find((node) => node.title === 'Sign in');
  await server.api.put(`/generation/products/${product.id}/chapters/${signIn.id}`, { markdown: '# Sign in\n\nEnter the e-mail.', baseUpdatedAt: '' });
  await server.api.post('/blog/articles', {
    productId: product.id, title: 'Release notes', summary: 'First one', contentMarkdown: '# New\n\nText.', status: 'published',
  });
  // The server's own first model is named in Chinese: stored data the user
  // renames, not the interface's text, so it gets an ASCII name like the rest.
  for (const model of await server.api.get('/models')) {
    const { provider, model: name, baseUrl, apiKeyEnv, requestOptions, modelType, useMultimodal, queryInstruction, disabled, isDefault } = model;
    await server.api.patch(`/models/${model.id}`, {
      name: `Model ${model.id}`, provider, model: name, baseUrl, apiKey: null, apiKeyEnv, requestOptions, modelType, useMultimodal,
      queryInstruction, disabled, isDefault,
    });
  }
  await server.api.post('/models', {
    name: 'Writer model', provider: 'openai-compatible', model: 'm', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  platform?.stop();
  tools?.close();
});

// What each page shows once its data is there; the tour waits for it, so a
// page is read whole and the seeding is known to have reached it.
const SHOWN = {
  '': ['[data-testid="product-row"]'],
  projects: ['[data-testid="product-row"]'],
  'project-overview': ['[data-testid="product-settings"] input'],
  'document-preparation': ['[data-testid="outline-node"]'],
  'document-creation': ['#batch-root option:nth-child(2)'],
  'document-generation': ['[data-testid="chapter-node"]'],
  preview: ['[data-testid="docs-export"] #export-language'],
  website: ['[data-testid="website-block"]'],
  'blog-articles': ['[data-testid="article-row"]'],
  'admin/publishing': ['[data-testid="releases"] table', '[data-testid="dns-records"]', '[data-testid="subdomain"] .badge'],
  'admin/environment': ['[data-testid="dependency"] >> nth=5', '[data-testid="model-row"]'],
  account: ['[data-testid="account-status"] .badge'],
};

// After the page has shown its data: what it shows only after a step of the user's.
const AFTER = {
  // A rollback shows the platform's job with its state and stage.
  'admin/publishing': async (page) => {
    await page.getByTestId('release-10').getByRole('button').click();
    await page.getByRole('dialog').getByRole('button').last().click();
    await page.getByTestId('releases').getByTestId('publish-job').waitFor();
  },
};

// The visible text of the page outside elements marked with another
// language, one entry a text node, with the options of its lists.
async function shownTexts(page, lang) {
  return page.evaluate((pageLang) => {
    const foreign = (element) => {
      const marked = element.closest('[lang]');
      return marked !== null && marked !== document.documentElement && marked.getAttribute('lang') !== pageLang;
    };
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const element = node.parentElement;
      if (!text || !element || element.closest('script, style, noscript, textarea') || foreign(element)) continue;
      if (element.tagName !== 'OPTION' && !element.checkVisibility()) continue;
      texts.push(text);
    }
    for (const input of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (input.checkVisibility() && !foreign(input)) texts.push(input.placeholder);
    }
    return texts;
  }, lang);
}

const TOURS = [
  {
    locale: 'en-US', lang: 'en',
    wrong: (text) => CHINESE.test(text),
  },
  {
    locale: 'zh-CN', lang: 'zh-CN',
    wrong: (text) => SERVER_MESSAGE.test(text) || RAW_STATES.has(text.toLowerCase()),
  },
];

describe('every page speaks one language', () => {
  for (const tour of TOURS) {
    test(`in ${tour.lang}`, needs('products', 'outline', 'chapters', 'blog', 'website', 'account'), async () => {
      const { page, context, seen } = await openPage(browser, server, { locale: tour.locale });
      const found = [];
      try {
        for (const folder of ['', ...PAGE_FOLDERS]) {
          await page.goto(`${server.url}/${folder}${folder ? '/' : ''}?productId=${product.id}`);
          for (const selector of SHOWN[folder] ?? ['main h1']) {
            await page.locator(selector).first().waitFor({ state: 'attached' }).catch(async (error) => {
              throw new Error(`page /${folder}: ${selector} never showed: ${error.message}\n${await page.locator('main').innerText()}`);
            });
          }
          assert.equal(await page.evaluate(() => document.documentElement.lang), tour.lang, folder);
          if (AFTER[folder]) await AFTER[folder](page);
          for (const text of await shownTexts(page, tour.lang)) {
            if (tour.wrong(text)) found.push(`/${folder}: ${JSON.stringify(text)}`);
          }
          await screenshot(page, `language-${tour.lang}-${folder.replace('/', '-') || 'home'}`);
        }
      } finally {
        await context.close();
      }
      assert.deepEqual(found, [], `texts of the other language in ${tour.lang}`);
      assert.deepEqual(seen.pageErrors, []);
      assert.deepEqual(seen.outside, []);
    });
  }
});

test('a refusal the interface words by its code reads in Chinese, not in the server\'s English', needs('products', 'website'), async () => {
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    await page.locator('[data-testid="website-block"]').first().waitFor();
    // Not an image: the server refuses it as "product.website.assetInvalid".
    await page.locator('#website-logo-file').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('not an image') });
    const error = page.locator('[data-field="website-logo"] .error');
    await error.waitFor();
    assert.equal(await error.innerText(), '只能上传 PNG、JPEG、GIF 或 WebP 图片');
  } finally {
    await context.close();
  }
});

test('without scripts the page says in English too that it needs them', async () => {
  const context = await browser.newContext({ javaScriptEnabled: false, locale: 'en-US' });
  try {
    const page = await context.newPage();
    for (const folder of ['', 'projects/', 'no-such-page']) {
      await page.goto(`${server.url}/${folder}`);
      const shown = await page.locator('body').innerText();
      assert.match(shown, /The Qorva interface needs JavaScript\./, folder);
      assert.match(shown, /Qorva 的界面需要启用 JavaScript。/, folder);
      assert.equal(await page.locator('noscript p[lang="en"]').count(), 1, folder);
    }
  } finally {
    await context.close();
  }
});
