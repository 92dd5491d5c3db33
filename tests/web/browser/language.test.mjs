// Every page of the interface in English and in Chinese, with a product
// whose outline, chapters, docs, website, blog, model and publication are
// there, and with what the server's own work leaves behind: an extraction
// that fell back to the rules and left chunks out, a clone with its steps'
// notes, a screenshot refresh with its reasons, an exploration and a chapter
// that a restart stopped. The English
// pages hold no Chinese and no full-width punctuation, the Chinese ones none
// of the server's English texts (its messages, its notes, its raw state
// words). Text the user wrote is seeded in plain ASCII and set aside by
// name, and text marked with a language of its own (the language switch
// names each language in its own words) is left out.
// Beside the tour: a refusal the server words by code only, in Chinese; and
// the page without scripts.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { readFileSync, writeFileSync } from 'node:fs';
import {
  launchBrowser, needs, openPage, placeDocsTree, runSql, screenshot, seedExtractionRun, signInOnPlatform, sqlText,
  startFakePlatform, startServer,
} from './harness.mjs';

// The pages as the interface's build lists them.
const { PAGE_FOLDERS } = await import(pathToFileURL(join(process.env.QORVA_UI_APP ?? '', 'pages.mjs')).href);

// Chinese characters, and the full-width brackets, colons, commas and spaces
// that only Chinese text uses.
const CHINESE = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/;
// A count of one with a plural noun ("1 modules", "1 images").
const ONE_WITH_PLURAL = /(?:^|[^\d.,/])1 (?:modules|features|scenarios|images|lines|nodes|tasks|actions|characters|chunks|files|websites|blog articles|website assets|Markdown files)\b/;
// The server's English message for an error code ("Docs not found.") and the
// state words its records carry, as the Chinese pages must never show them.
const SERVER_MESSAGE = /^[A-Z][a-z]+(?: [a-z0-9]+)+\.$/;
// A text the server wrote in English and the Chinese pages show as it is:
// lower-case English words, once what the user wrote (PRODUCT_DATA) and
// the names every language keeps are taken out.
const ENGLISH_WORDS = /[a-z]{3,}/;
const KEPT_NAMES = /(?:https?:\/\/\S*|[\w.+-]+@[\w.-]+|\bQorva\b|\bMarkdown\b|\bJavaScript\b|\bsetup\b|\bheadless\b|\blinux\b|\bdeepseek\b)/g;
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

// What the user wrote, seeded below: both tours show it as it was written.
const PRODUCT_DATA = [
  'Acme Docs', 'acme', 'Acme', 'Welcome.', 'Setup', 'Run it.', 'Accounts', 'Sign in', 'With e-mail', 'Sign out',
  'Enter the e-mail.', 'Release notes', 'First one', 'New', 'Text.', 'Writer model', 'openai-compatible', 'Screen',
  // The outline's first node, named in the product's document language.
  'Home',
];

// A Chinese page's text with what the user wrote and the kept names taken out.
function serverEnglish(text) {
  let rest = text.replace(KEPT_NAMES, ' ');
  for (const data of [...PRODUCT_DATA].sort((a, b) => b.length - a.length)) rest = rest.replaceAll(data, ' ');
  rest = rest.replace(/Model \d+/g, ' ');
  return !/[\u3400-\u4dbf\u4e00-\u9fff]/.test(rest) && ENGLISH_WORDS.test(rest);
}

const now = () => new Date().toISOString();

// What long jobs and a restart leave behind, written as they write it.
// Before the restart: the newest extraction, which the rules finished after
// the model failed, with chunks left out; a clone that stopped on the site's
// translation, its earlier steps noted; a chapter still being written.
function seedServerWork(target, productId, chapterNodeId) {
  const modules = JSON.stringify([{ name: 'Accounts', features: [{ name: 'Sign in' }] }]);
  const chunkFailures = JSON.stringify([
    { index: 0, sourceLabel: 'Setup', reason: 'model rejected the API key' },
    { index: 1, sourceLabel: 'Setup', reason: 'model returned no modules' },
  ]);
  runSql(target, `INSERT INTO extraction_run (product_id, version, status, mode, stage, total_chunks, processed_chunks,
      failed_chunks, failure_reason, result_json, chunk_failures_json, started_at, finished_at, created_at, updated_at)
    VALUES (${productId}, 9, 'succeeded', 'rule', 'done', 3, 3, 2,
      ${sqlText('模型萃取不可用，已使用规则模式；2 个分块萃取失败；内容超过最大分块数，已省略 425 个分块')},
      ${sqlText(modules)}, ${sqlText(chunkFailures)}, ${sqlText(now())}, ${sqlText(now())}, '2999-01-01T00:00:00.000Z',
      ${sqlText(now())});`);
  const steps = [
    { id: 'preparing', status: 'succeeded' },
    { id: 'copyingDocs', status: 'succeeded', detail: '3 markdown files' },
    { id: 'translatingDocs', status: 'succeeded' },
    { id: 'copyingSite', status: 'succeeded', detail: '1 website, 1 blog articles' },
    { id: 'translatingSite', status: 'failed' },
    { id: 'copyingAssets', status: 'skipped', detail: '0 website assets' },
    { id: 'creatingProject', status: 'skipped', detail: 'no website or blog content' },
  ];
  runSql(target, `INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, progress, steps_json,
      error_code, created_at, updated_at, created_by, updated_by)
    VALUES ('clone-job-1', ${productId}, 'zh-CN', 'failed', 'translatingSite', 60, ${sqlText(JSON.stringify(steps))},
      'clone.modelFailed', ${sqlText(now())}, ${sqlText(now())}, 'system', 'system');`);
  // A screenshot refresh whose report holds a reason of the server's own
  // and one of the agent's, which it writes in English whatever the interface.
  const item = (image, status, reason) => ({ image, chapter: 'chapters/1.md', status, method: '', reason, backup: '' });
  const report = {
    startedAt: now(), finishedAt: now(), targetLanguage: 'en',
    items: [
      item('chapters/1.assets/a.png', 'failed', 'The task timed out before this image was replaced.'),
      item('chapters/1.assets/b.png', 'failed', 'Login needs a one-time code'),
    ],
    summary: { total: 2, replaced: 0, deleted: 0, skipped: 0, failed: 2, pending: 0 },
    dismissedFailures: [],
  };
  runSql(target, `INSERT INTO screenshot_refresh_job (id, product_id, target_language, status, stage, progress, total_documents,
      processed_documents, report_json, created_at, updated_at, created_by, updated_by)
    VALUES ('refresh-job-1', ${productId}, 'en', 'succeeded', 'done', 100, 1, 1, ${sqlText(JSON.stringify(report))},
      ${sqlText(now())}, ${sqlText(now())}, 'system', 'system');`);
  const chapter = join(target.dir, 'acme', 'docs', 'chapters', `${chapterNodeId}.md`);
  const text = readFileSync(chapter, 'utf8');
  assert.match(text, /"status":"succeeded"/);
  writeFileSync(chapter, text.replace('"status":"succeeded"', '"status":"running"'));
}

// An agent exploration that was running when the server stopped, its last
// step the agent's narration.
function seedExploration(target, productId, documentId, nodeId) {
  runSql(target, `INSERT INTO exploration_session (product_id, status, plan_json, outline_node_id, outline_document_id, mode,
      current_url, last_step, workflow, stage, stage_status, stage_message, stage_detail, started_at, created_at, updated_at)
    VALUES (${productId}, 'exploring', '{}', ${nodeId}, ${documentId}, 'auto', 'http://127.0.0.1:8080/',
      '智能体已完成本轮处理', 'agent-loop', 'agent-loop', 'running', '智能体已完成本轮处理', '动作结果尚不确定',
      ${sqlText(now())}, ${sqlText(now())}, ${sqlText(now())});`);
}

before(async () => {
  browser = await launchBrowser();
  platform = await startFakePlatform();
  tools = await startToolsSource();
  const serverEnv = {
    QORVA_PLATFORM_URL: platform.url,
    QORVA_TOOLS_MANIFEST_URL: tools.url,
    QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
  };
  server = await startServer(serverEnv);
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
  const signOut = outline.nodes.flatMap((node) => [node, ...node.children]).find((node) => node.title === 'Sign out');
  await server.api.put(`/generation/products/${product.id}/chapters/${signOut.id}`, { markdown: '# Sign out', baseUpdatedAt: '' });
  // An image block, whose choice fields show the values the site data keeps.
  const website = await server.api.get(`/products/${product.id}/website`);
  website.data.content.push({
    type: 'ImageBlock',
    props: { id: 'imageblock-1', src: '', alt: 'Screen', caption: '', align: 'left', maxWidth: 600, enableLightbox: true },
  });
  await server.api.put(`/products/${product.id}/website`, { data: website.data });
  await server.api.post('/blog/articles', {
    productId: product.id, title: 'Release notes', summary: 'First one', contentMarkdown: '# New\n\nText.', status: 'published',
  });
  // The server's own first model is named in Chinese: stored data the user
  // renames, not the interface's text, so it gets an ASCII name like the rest.
  for (const model of await server.api.get('/models')) {
    const { provider, model: name, baseUrl, apiKeyEnv, requestOptions, modelType, useMultimodal, queryInstruction, disabled, isDefault } = model;
    await server.api.patch(`/models/${model.id}`, {
      name: `Model ${model.id}`, provider, model: name, baseUrl, apiKey: null, apiKeyEnv, requestOptions, modelType, useMultimodal,
      queryInstruction, disabled, isDefault, baseUpdatedAt: model.updatedAt,
    });
  }
  await server.api.post('/models', {
    name: 'Writer model', provider: 'openai-compatible', model: 'm', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });

  // The server's own work, then a restart, which ends what was running.
  seedServerWork(server, product.id, signOut.id);
  await server.stop({ keep: true });
  seedExploration(server, product.id, outline.document.id, signIn.id);
  server = await startServer(serverEnv, server);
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
  'project-overview': ['[data-testid="product-settings"] input', '[data-testid="clone-steps"] li[data-step="copyingSite"] .muted'],
  'document-preparation': ['[data-testid="outline-node"]', '[data-testid="extraction-reason"]', 'li[data-chunk-index="1"]'],
  'document-creation': ['#batch-root option:nth-child(2)', '[data-testid="exploration-live"] dd.error',
    '[data-testid="screenshot-refresh-items"] tr[data-image="chapters/1.assets/b.png"] q'],
  'document-generation': ['[data-testid="chapter-node"]'],
  preview: ['[data-testid="docs-export"] #export-language'],
  website: ['[data-testid="website-block"]', '[data-block-type="ImageBlock"] select'],
  'blog-articles': ['[data-testid="article-row"]'],
  'admin/publishing': ['[data-testid="releases"] table', '[data-testid="dns-records"]', '[data-testid="subdomain"] .badge'],
  'admin/environment': ['[data-testid="dependency"] >> nth=5', '[data-testid="model-row"]'],
  account: ['[data-testid="account-status"] .badge'],
};

// After the page has shown its data: what it shows only after a step of the user's.
const AFTER = {
  // The chapter the restart stopped says why.
  'document-generation': async (page) => {
    await page.locator('[data-testid="chapter-node"]', { hasText: 'Sign out' }).first().click();
    await page.locator('main .notice-error').first().waitFor();
  },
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
      // Codes, keys, paths and versions are set in a fixed-width face: the
      // same in every language.
      texts.push({ text, verbatim: element.closest('.mono, code, kbd') !== null });
    }
    for (const input of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (input.checkVisibility() && !foreign(input)) texts.push({ text: input.placeholder, verbatim: true });
    }
    return texts;
  }, lang);
}

const TOURS = [
  {
    locale: 'en-US', lang: 'en',
    wrong: ({ text }) => CHINESE.test(text) || ONE_WITH_PLURAL.test(text),
  },
  {
    locale: 'zh-CN', lang: 'zh-CN',
    wrong: ({ text, verbatim }) => SERVER_MESSAGE.test(text) || RAW_STATES.has(text.toLowerCase()) || (!verbatim && serverEnglish(text)),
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
          for (const shown of await shownTexts(page, tour.lang)) {
            if (tour.wrong(shown)) found.push(`/${folder}: ${JSON.stringify(shown.text)}`);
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
