'use strict';
// An exported docs site served by a plain static file server under its base
// and opened in a real headless Chromium: the home page, a chapter with its
// screenshot, the sidebar, the language link the server adds to the top
// navigation, and a hostile chapter with nothing of it active.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const url = require('node:url');
const { RUNNER_ROOT, useServedSiteBrowser, watchNavigations, waitFor, waitForPath } = require('./helpers');

const FIXTURE = path.resolve(RUNNER_ROOT, '../tests/fixtures/docs_site');
const BASE = '/docs/';
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.png': 'image/png', '.ico': 'image/x-icon', '.md': 'text/markdown' };

function exportSite(outDir) {
  const line = JSON.stringify({
    id: 1,
    domain: 'docs',
    command: 'docs.export',
    projectRoot: path.dirname(FIXTURE),
    sourceDir: FIXTURE,
    outDir,
    name: 'Sample Shop',
    title: 'Sample Shop Guide',
    base: BASE,
    lang: 'en',
    documentLanguages: 'en,zh-CN',
    blogArticles: [],
    defaultTheme: 'light',
    homeHref: '/',
  });
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['runner.js'], { cwd: RUNNER_ROOT, stdio: ['pipe', 'pipe', 'inherit'] });
    let stdout = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.on('error', reject);
    child.on('close', () => resolve(JSON.parse(stdout.trim().split('\n').pop())));
    child.stdin.end(line + '\n');
  });
}

// What the server's language-link pass does to an exported page.
function addLanguageLink(file) {
  const html = fs.readFileSync(file, 'utf8');
  const nav = html.indexOf('id="qorva-docs-topnav"');
  const end = html.indexOf('</div>', nav);
  const link = '<a class="qorva-docs-topnav-link qorva-docs-language-link" data-language-alternate="zh-CN" href="/zh/docs/">中文</a>';
  fs.writeFileSync(file, html.slice(0, end) + link + html.slice(end));
}

// A static file server of the site under BASE, as nginx or `npx serve`
// would serve it: a folder answers with its index.html.
function serveSite(root) {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (!pathname.startsWith(BASE)) {
      res.writeHead(404).end();
      return;
    }
    let file = path.join(root, pathname.slice(BASE.length));
    if (!file.startsWith(root)) {
      res.writeHead(404).end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) {
      if (!pathname.endsWith('/')) {
        res.writeHead(301, { location: pathname + '/' }).end();
        return;
      }
      file = path.join(file, 'index.html');
    }
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return server;
}

let outDir;

const session = useServedSiteBrowser(async () => {
  outDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-site-')), 'site');
  const reply = await exportSite(outDir);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  addLanguageLink(path.join(outDir, 'index.html'));
  return serveSite(outDir);
});

async function open(route) {
  const page = await session.browser.handle('navigate', { url: session.origin + BASE + route });
  assert.equal(page.status, 200, route);
  await session.browser.page().waitForLoadState('load');
  return page;
}

const observe = (script) => session.browser.handle('observe', { script });

// Every picture of the chapter has loaded or failed: a handler a failed
// one would have run (an onerror left in) has had its turn by then.
async function settledImages() {
  await session.browser
    .page()
    .waitForFunction(() => [...document.querySelectorAll('.markdown-section img')].every((image) => image.complete));
  await observe('new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))');
}

test('the home page, its sidebar and the language link', async () => {
  const page = await open('');
  assert.equal(page.title, 'Sample Shop Guide');
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'Sample Shop');
  assert.deepEqual(
    await observe("[...document.querySelectorAll('.sidebar-nav a')].map((a) => [a.textContent, a.getAttribute('href')])"),
    [
      ['Home', '/docs/'],
      ['Signing in', '/docs/chapters/2/'],
      ['Hostile chapter', '/docs/chapters/3/'],
      ['Empty chapter', '/docs/chapters/4/'],
      ['Not written yet', '/docs/chapters/5/'],
      ['Checkout', '/docs/chapters/6/'],
    ],
  );
  // The link the server adds sits in the top navigation and shows.
  assert.equal(
    await observe("(() => { const a = document.querySelector('.qorva-docs-language-link'); return a.parentElement.id + ' ' + (a.getBoundingClientRect().width > 0); })()"),
    'qorva-docs-topnav true',
  );
  assert.equal(await observe("document.querySelector('[data-docs-nav-section=docs]').classList.contains('is-active')"), true);
  assert.equal(await observe("document.querySelector('[data-docs-nav-section=home]').getAttribute('href')"), '/');
  assert.equal(await observe("document.getElementById('qorva-docs-language').hidden"), false);
  assert.equal(await observe("document.querySelector('[data-docs-message=docsNav]').textContent"), 'Documentation');
  assert.equal(await observe('document.documentElement.classList.contains("dark")'), false);
  assert.equal(await observe("document.querySelector('.markdown-section img').naturalWidth"), 20);
});

// Pages hold only their own branch of the sidebar; the whole sidebar comes
// from the site's shared script, whose address needs the server. Opened
// from the folder a page still shows its chapter and the way up and down.
test('a page opened from the folder shows its chapter and its own branch of the sidebar', async () => {
  const page = session.browser.page();
  await page.goto(url.pathToFileURL(path.join(outDir, 'chapters', '3', 'index.html')).href);
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'Hostile chapter');
  assert.equal(await observe("document.getElementById('qorva-file-protocol-warning').hidden"), false);
  assert.deepEqual(await observe("[...document.querySelectorAll('.sidebar-nav a')].map((a) => a.textContent)"), [
    'Signing in',
    'Hostile chapter',
  ]);
  assert.equal(await observe("document.querySelector('.sidebar-nav li.active > a').textContent"), 'Hostile chapter');
});

test('a chapter with its screenshot, reached through the sidebar', async () => {
  await open('');
  await session.browser.handle('execute', { action: 'click', selector: '.sidebar-nav a[href="/docs/chapters/2/"]' });
  await waitForPath(session.browser, '/docs/chapters/2/');
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'Signing in');
  assert.equal(await observe("document.querySelector('.markdown-section img[alt=\"Sign-in screen\"]').naturalWidth"), 40);
  assert.equal(await observe("document.querySelector('.sidebar-nav li.active > a').textContent"), 'Signing in');
  assert.equal(await observe("document.querySelector('.page-toc a').getAttribute('href')"), '#forgotten-password');
  // The screenshot opens in the lightbox and Escape closes it.
  await session.browser.handle('execute', { action: 'click', selector: '.markdown-section img[alt="Sign-in screen"]' });
  assert.equal(await observe("document.getElementById('qorva-image-lightbox').hidden"), false);
  assert.match(await observe("document.querySelector('#qorva-image-lightbox img').src"), /\/docs\/chapters\/2\.assets\/screenshot\.png$/);
  await session.browser.handle('execute', { action: 'press', value: 'Escape' });
  assert.equal(await observe("document.getElementById('qorva-image-lightbox').hidden"), true);
});

test('a hostile chapter renders with nothing of it active', async () => {
  await open('chapters/3/');
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'Hostile chapter');
  // The two links that pointed at javascript: are left without an address.
  assert.deepEqual(await observe("[...document.querySelectorAll('.markdown-section a:not([href])')].map((a) => a.textContent)"), [
    'Click me',
    'this one',
  ]);
  // A click waits for any navigation it starts to begin: none may.
  const navigations = watchNavigations(session.browser.page());
  await session.browser.handle('execute', { action: 'click', selector: 'text=Click me' });
  await session.browser.handle('execute', { action: 'click', selector: '#hostile-anchor' });
  await settledImages();
  assert.deepEqual(navigations.stop(), { requested: [], navigated: [] });
  assert.equal(await observe('location.pathname'), '/docs/chapters/3/');
  assert.equal(await observe('typeof window.qorvaHostile'), 'undefined');
  assert.equal(
    await observe(
      "[...document.querySelectorAll('.markdown-section *')].filter((e) => ['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED'].includes(e.tagName) || [...e.attributes].some((a) => /^on/i.test(a.name) || /^\\s*(javascript|vbscript):/i.test(a.value))).length",
    ),
    0,
  );
  assert.equal(await observe("document.querySelector('.markdown-section').textContent.includes('Plain text stays.')"), true);
});

test('an empty chapter shows the placeholder, or leads on to the first chapter below it with content', async () => {
  const navigations = watchNavigations(session.browser.page());
  await open('chapters/4/');
  assert.equal(await observe("document.querySelector('.markdown-section [data-qorva-empty-chapter]').hidden"), true);
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'No content yet');
  // The page decides whether to lead on once it has marked its sidebar
  // entry, and asks for the chapters below it before the network settles:
  // after both, chapter 4 (nothing below it) has stayed where it is.
  const activeEntry = "(document.querySelector('.sidebar-nav li.active > a') || {}).textContent";
  assert.ok(await waitFor(async () => (await observe(activeEntry)) === 'Empty chapter'), 'the sidebar entry was never marked');
  await session.browser.page().waitForLoadState('networkidle');
  const stayed = { requested: ['/docs/chapters/4/'], navigated: ['/docs/chapters/4/'] };
  assert.deepEqual(navigations.stop(), stayed, 'chapter 4 led on to another page');
  assert.equal(await observe('location.pathname'), '/docs/chapters/4/');
  // Chapter 5 is not written yet; chapter 6 below it is. The page is read
  // only once the navigation it leads on to has ended.
  await session.browser.handle('navigate', { url: session.origin + BASE + 'chapters/5/' });
  await waitForPath(session.browser, '/docs/chapters/6/');
  assert.equal(await observe("document.querySelector('.markdown-section h1').textContent"), 'Checkout');
});

// The same page template in the live preview: the library draws each page in
// the browser from the Markdown, and every drawn page passes DOMPurify.
test('the preview page draws chapters in the browser with nothing of a hostile one active', async () => {
  const template = require('../lib/docs_template');
  const PREVIEW = '/preview/7/';
  const config = template.buildDocsSiteConfig({ name: 'Sample Shop', title: 'Sample Shop Guide', siteBasePath: PREVIEW, loadNavbar: false });
  config.logo = template.docsSiteLogoHref(null, PREVIEW);
  config.documentLanguages = template.siteDocumentLanguages('en');
  const index = template.fillDocsSiteTemplate({
    pageTitle: 'Sample Shop Guide',
    headerTitle: 'Sample Shop Guide',
    language: 'en',
    assetBase: PREVIEW,
    favicon: template.docsSiteFaviconHref(null, PREVIEW),
    configText: template.scriptSafeConfigText(config),
    defaultTheme: 'dark',
  });
  const builtIn = {
    'assets/docs-site.js': path.join(RUNNER_ROOT, 'lib/docs-site/docs-site.js'),
    'assets/docs-allow-list.js': path.join(RUNNER_ROOT, 'lib/docs-site/docs-allow-list.js'),
    'assets/docsify.min.js': require.resolve('docsify/lib/docsify.min.js'),
    'assets/purify.min.js': require.resolve('dompurify/dist/purify.min.js'),
  };
  const preview = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rest = pathname.startsWith(PREVIEW) ? pathname.slice(PREVIEW.length) : null;
    if (rest === null) return res.writeHead(404).end();
    if (builtIn[rest]) {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      return res.end(fs.readFileSync(builtIn[rest]));
    }
    const file = path.join(FIXTURE, rest);
    if (rest !== '' && file.startsWith(FIXTURE + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
      return res.end(fs.readFileSync(file));
    }
    // As the preview answers for a chapter of the outline without a file.
    if (/^chapters\/\d+\.md$/.test(rest)) return res.end(template.emptyChapterMarkdown('en'));
    if (rest.endsWith('.md')) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(index);
  });
  await new Promise((resolve) => preview.listen(0, '127.0.0.1', resolve));
  try {
    const base = `http://127.0.0.1:${preview.address().port}${PREVIEW}`;
    await session.browser.handle('navigate', { url: base + 'chapters/3' });
    assert.ok(await waitFor(async () => (await observe("(document.querySelector('.markdown-section h1') || {}).textContent")) === 'Hostile chapter'));
    await settledImages();
    assert.equal(await observe('typeof window.qorvaHostile'), 'undefined');
    assert.equal(
      await observe(
        "[...document.querySelectorAll('.markdown-section *')].filter((e) => ['SCRIPT', 'IFRAME', 'OBJECT'].includes(e.tagName) || [...e.attributes].some((a) => /^on/i.test(a.name) || /^\\s*(javascript|vbscript):/i.test(a.value))).length",
      ),
      0,
    );
    assert.equal(await observe("document.querySelector('.markdown-section').textContent.includes('Welcome to the')"), false);
    assert.equal(await observe("document.querySelector('.markdown-section').textContent.includes('Plain text stays.')"), true);
    // A chapter with its screenshot, drawn the same way.
    await session.browser.handle('navigate', { url: base + 'chapters/2' });
    assert.ok(await waitFor(async () => (await observe("(document.querySelector('.markdown-section img') || {}).naturalWidth")) === 40));
    // The sidebar is fetched and marked after the chapter is drawn.
    const activeEntry = "(document.querySelector('.sidebar-nav li.active > a') || {}).textContent";
    await waitFor(async () => (await observe(activeEntry)) === 'Signing in');
    assert.equal(await observe(activeEntry), 'Signing in');
    // A chapter without content leads on to the one below it with content.
    await session.browser.handle('navigate', { url: base + 'chapters/5' });
    assert.ok(await waitFor(async () => (await observe('location.pathname')) === PREVIEW + 'chapters/6'));
    assert.ok(await waitFor(async () => (await observe("(document.querySelector('.markdown-section h1') || {}).textContent")) === 'Checkout'));
  } finally {
    await new Promise((resolve) => preview.close(resolve));
  }
});
