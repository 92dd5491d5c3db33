'use strict';
// The renderer of pages: the sidebar compiled once per export gives the
// same bytes as compiling it for every page, and a sidebar whose HTML does
// depend on the page is still compiled per page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DocsRenderer } = require('../lib/docs_render');
const { RUNNER_ROOT } = require('./helpers');

const FIXTURE = path.resolve(RUNNER_ROOT, '../tests/fixtures/docs_site');
const TEMPLATE = '<body><div id="app"><!--inject-app--></div></body>';
const CONFIG = { basePath: '/', loadSidebar: true, maxLevel: 4, subMaxLevel: 0, name: 'Shop', nativeEmoji: true };
const ROUTES = ['/', '/chapters/2', '/chapters/3', '/chapters/4', '/blog/'];

// Renders every route with a fresh renderer (one renderer at a time: the
// library keeps its Markdown settings globally).
async function renderAll(sourceDir, { compileSidebarEveryTime = false } = {}) {
  const renderer = new DocsRenderer({ sourceDir, template: TEMPLATE, config: CONFIG, base: '/docs/' });
  if (compileSidebarEveryTime) renderer.sidebarCache = { get: () => undefined, set: () => {} };
  const pages = [];
  for (const route of ROUTES) pages.push(await renderer.render(route, route === '/blog/' ? '# Blog' : undefined));
  return { pages, renderer };
}

test('the sidebar compiled once gives the same pages, byte for byte', async () => {
  // Read once per export, not once per page.
  const open = fs.openSync;
  let sidebarReads = 0;
  fs.openSync = function (file, ...rest) {
    if (String(file).endsWith('_sidebar.md')) sidebarReads += 1;
    return open.call(this, file, ...rest);
  };
  let once;
  try {
    once = await renderAll(FIXTURE);
  } finally {
    fs.openSync = open;
  }
  assert.equal(sidebarReads, 1);
  const every = await renderAll(FIXTURE, { compileSidebarEveryTime: true });
  assert.equal(once.renderer.sidebarCache.size, 1);
  assert.ok([...once.renderer.sidebarCache.values()][0], 'the fixture sidebar is shared');
  assert.deepEqual(once.pages, every.pages);
  assert.ok(once.pages[1].includes('<a href="/docs/chapters/3/">Hostile chapter</a>'));
});

test('a sidebar that depends on the page is compiled for each page', async () => {
  const source = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-sidebar-'));
  fs.cpSync(FIXTURE, source, { recursive: true });
  // A heading links to the page it is shown on; a relative image resolves
  // against it.
  fs.appendFileSync(path.join(source, '_sidebar.md'), '\n## More\n\n![i](pic.png)\n');
  const once = await renderAll(source);
  const every = await renderAll(source, { compileSidebarEveryTime: true });
  assert.equal([...once.renderer.sidebarCache.values()][0], null);
  assert.deepEqual(once.pages, every.pages);
  assert.ok(once.pages[1].includes('href="/docs/chapters/2/#more"'));
  assert.ok(once.pages[2].includes('href="/docs/chapters/3/#more"'));
});

test('one page at a time; a failed page leaves nothing behind for the next', async () => {
  const renderer = new DocsRenderer({ sourceDir: FIXTURE, template: TEMPLATE, config: CONFIG, base: '/' });
  const first = renderer.render('/chapters/2');
  await assert.rejects(renderer.render('/chapters/3'), /being rendered already/);
  const html = await first;
  assert.ok(html.includes('Signing in'));
  // This page fails after its article went into the page, at the sidebar.
  const second = new DocsRenderer({ sourceDir: FIXTURE, template: TEMPLATE, config: CONFIG, base: '/' });
  const compiler = second.renderer.compiler;
  const sidebar = compiler.sidebar;
  compiler.sidebar = () => {
    throw new Error('broken sidebar');
  };
  await assert.rejects(second.render('/chapters/3'), /broken sidebar/);
  compiler.sidebar = sidebar;
  const again = await second.render('/chapters/2');
  assert.equal(again, html);
});

test('a shared sidebar: each page carries its branch, one script of the site the whole sidebar', async () => {
  const alone = await renderAll(FIXTURE);
  const renderer = new DocsRenderer({ sourceDir: FIXTURE, template: TEMPLATE, config: CONFIG, base: '/docs/', shareSidebar: true });
  const pages = [];
  for (const route of ROUTES) pages.push(await renderer.render(route, route === '/blog/' ? '# Blog' : undefined));
  const scripts = renderer.sharedSidebarScripts();
  assert.deepEqual(scripts.map((script) => script.path), ['assets/docs-sidebar.js']);
  const whole = /<div class="sidebar-nav">([\s\S]*?)<\/div><\/aside>/.exec(alone.pages[0])[1];
  const nav = { innerHTML: '' };
  new Function('document', scripts[0].text)({ querySelector: () => nav });
  assert.equal(nav.innerHTML, whole);
  const script = /<script defer src="\/docs\/assets\/docs-sidebar\.js\?v=[0-9a-f]+"><\/script>/;
  for (const [index, page] of pages.entries()) {
    assert.match(page, script, ROUTES[index]);
    // Apart from the sidebar the page is the same as with the whole sidebar in it.
    const rest = (html) => html.replace(/<div class="sidebar-nav">[\s\S]*?<\/div><\/aside>/, '');
    assert.equal(rest(page), rest(alone.pages[index]), ROUTES[index]);
  }
  assert.ok(pages[2].includes('<li class="active"><a href="/docs/chapters/3/">Hostile chapter</a></li>'));
  assert.ok(!pages[2].includes('Checkout'), 'another branch is not in the page');

  // A sidebar that differs by page stays whole in each page.
  const source = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-sidebar-'));
  fs.cpSync(FIXTURE, source, { recursive: true });
  fs.appendFileSync(path.join(source, '_sidebar.md'), '\n## More\n');
  const varying = new DocsRenderer({ sourceDir: source, template: TEMPLATE, config: CONFIG, base: '/docs/', shareSidebar: true });
  assert.ok((await varying.render('/chapters/3')).includes('Checkout'));
  assert.deepEqual(varying.sharedSidebarScripts(), []);
});
