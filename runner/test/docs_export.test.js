'use strict';
// The "docs" job as the server runs it: the runner started with one
// request line on its standard input, the site it writes, and its answer as
// the last line of its standard output.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RUNNER_ROOT } = require('./helpers');

const FIXTURE = path.resolve(RUNNER_ROOT, '../tests/fixtures/docs_site');

function runOnce(input, { script = ['runner.js'] } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, script, { cwd: RUNNER_ROOT, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('close', (code) => resolve({ code, stdout, stderr, lines: stdout.split('\n').filter((line) => line !== '') }));
    child.stdin.end(input);
  });
}

function request(outDir, overrides = {}) {
  return {
    id: 1,
    domain: 'docs',
    command: 'docs.export',
    projectRoot: path.dirname(FIXTURE),
    sourceDir: FIXTURE,
    outDir,
    name: 'Sample Shop',
    title: 'Sample Shop Guide',
    base: '/docs/',
    lang: 'en',
    documentLanguages: 'en,zh-CN',
    blogArticles: [],
    defaultTheme: 'dark',
    ...overrides,
  };
}

async function exportSite(overrides = {}, sourceDir = FIXTURE) {
  const outDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-test-')), 'site');
  const run = await runOnce(JSON.stringify(request(outDir, { sourceDir, ...overrides })) + '\n');
  return { outDir, ...run, reply: JSON.parse(run.lines[run.lines.length - 1]) };
}

const page = (outDir, route) => fs.readFileSync(path.join(outDir, route, 'index.html'), 'utf8');
const article = (html) => html.slice(html.indexOf('<article'), html.indexOf('</article>'));

test('a docs tree becomes a static site: pages, Markdown, images, assets, answer last', async () => {
  const { outDir, reply, lines, code } = await exportSite({
    blogArticles: [
      { id: 9, title: 'Second <post>', summary: 'Newer', contentMarkdown: 'Hello **there**', publishedAt: '2026-02-01', updatedAt: 'x' },
      { id: 4, title: 'First', summary: '', contentMarkdown: '<script>x()</script>Text', publishedAt: null, updatedAt: 'y' },
    ],
  });
  assert.equal(code, 0);
  assert.deepEqual(reply, { id: 1, ok: true, result: { pageCount: 9, placeholderCount: 2 } });
  // Nothing but the answer on standard output.
  assert.equal(lines.length, 1);

  for (const route of ['', 'chapters/2', 'chapters/3', 'chapters/4', 'chapters/5', 'blog', 'blog/9', 'blog/4']) {
    const html = page(outDir, route);
    assert.ok(html.includes('id="qorva-docs-topnav"'), route);
    assert.ok(html.includes('href="/docs/assets/docs.css?v='), route);
    for (const library of ['docsify.min.js', 'purify.min.js', 'docs-allow-list.js']) {
      assert.ok(!html.includes(library), `${route}: pages are complete without ${library}`);
    }
    // What every page shares is a file of the site, not part of each page.
    assert.ok(html.includes('<script src="/docs/assets/docs-site.js?v='), route);
    assert.ok(html.includes('<script defer src="/docs/assets/docs-sidebar.js?v='), route);
    assert.ok(!html.includes("var MESSAGES"), route);
  }
  for (const file of ['README.md', '_sidebar.md', 'chapters/2.md', 'chapters/2.assets/screenshot.png', 'assets/overview.png']) {
    assert.deepEqual(fs.readFileSync(path.join(outDir, file)), fs.readFileSync(path.join(FIXTURE, file)), file);
  }
  for (const file of ['assets/docs.css', 'assets/docs-site.js', 'assets/docs-sidebar.js', 'assets/qorva-logo.png', 'assets/favicon-v6.ico']) {
    assert.ok(fs.statSync(path.join(outDir, file)).size > 0, file);
  }
  assert.ok(!fs.readFileSync(path.join(outDir, 'assets/docs.css'), 'utf8').includes('@import'), 'no remote font');
  assert.ok(!fs.existsSync(path.join(outDir, '.cache')), 'the store history is not published');

  const chapter = page(outDir, 'chapters/2');
  assert.ok(article(chapter).includes('<img src="/docs/chapters/2.assets/screenshot.png"'));
  assert.ok(article(chapter).includes('Costs stay at $&amp; 5 and $1 per month.'), 'content goes in as written');
  assert.ok(chapter.includes('<a href="/docs/chapters/3/">Hostile chapter</a>'));
  assert.ok(article(page(outDir, '')).includes('<img src="/docs/assets/overview.png"'));

  const hostile = article(page(outDir, 'chapters/3'));
  assert.ok(hostile.includes('Plain text stays.'));
  for (const active of ['<script', 'onerror', 'javascript:', '<iframe', 'qorvaHostile = ']) {
    assert.ok(!hostile.includes(active), active);
  }
  assert.ok(!hostile.includes('Welcome to the'), 'an include is a plain link, never the file');

  const blog = article(page(outDir, 'blog'));
  assert.ok(blog.indexOf('/docs/blog/9/') < blog.indexOf('/docs/blog/4/'), 'articles in the order given');
  assert.ok(blog.includes('Second &lt;post&gt;'));
  assert.ok(article(page(outDir, 'blog/9')).includes('Hello <strong>there</strong>'));
  assert.ok(!article(page(outDir, 'blog/4')).includes('<script'));
});

test('a chapter without content gets the placeholder page in the export language', async () => {
  for (const [lang, heading, text] of [
    ['en', 'No content yet', 'This chapter has not been generated yet.'],
    ['zh-CN', '暂无内容', '该章节还没有生成内容。'],
  ]) {
    const { outDir, reply } = await exportSite({ lang });
    assert.equal(reply.result.placeholderCount, 2, lang);
    // chapters/4.md holds only its record comment; chapters/5.md is listed
    // in the sidebar but missing.
    for (const route of ['chapters/4', 'chapters/5']) {
      const body = article(page(outDir, route));
      assert.ok(body.includes('<div data-qorva-empty-chapter hidden></div>'), `${lang} ${route}`);
      assert.ok(body.includes(heading) && body.includes(text), `${lang} ${route}`);
    }
    assert.ok(!article(page(outDir, 'chapters/2')).includes('data-qorva-empty-chapter'));
    assert.ok(page(outDir, '').startsWith('<!DOCTYPE html>\n<html lang="' + lang + '"'));
  }
});

test('nothing outside the docs folder is read, copied or fetched', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-source-'));
  const source = path.join(root, 'docs');
  fs.cpSync(FIXTURE, source, { recursive: true });
  fs.writeFileSync(path.join(root, 'secret.md'), '# TOP SECRET\n');
  fs.writeFileSync(path.join(source, '.cache', 'history', 'old.md'), '# TOP SECRET history\n');
  fs.rmSync(path.join(source, 'chapters', '6.md'));
  fs.symlinkSync(path.join(root, 'secret.md'), path.join(source, 'chapters', '6.md'));
  fs.appendFileSync(
    path.join(source, '_sidebar.md'),
    '- [Linked out](chapters/6.md)\n- [Climbing](../secret.md)\n- [Remote](https://example.invalid/x.md)\n' +
      '- [History](.cache/history/old.md)\n',
  );
  fs.writeFileSync(
    path.join(source, 'chapters', '7.md'),
    '# Seven\n\n[a](../../secret.md \':include\')\n\n[b](https://example.invalid/x.md \':include\')\n',
  );
  const { outDir, reply } = await exportSite({}, source);
  assert.equal(reply.ok, true);
  assert.ok(!fs.existsSync(path.join(outDir, 'chapters', '6.md')), 'a link is not copied');
  const everything = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else everything.push(fs.readFileSync(full, 'utf8'));
    }
  };
  walk(outDir);
  assert.ok(!everything.some((text) => text.includes('TOP SECRET')));
  assert.ok(article(page(outDir, 'chapters/6')).includes('data-qorva-empty-chapter'), 'the linked chapter counts as empty');
  assert.ok(article(page(outDir, 'chapters/7')).includes('Seven'));
});

// Every file of the site (its path relative to the site, its text).
function siteFiles(outDir) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push([path.relative(outDir, full), fs.readFileSync(full, 'utf8')]);
    }
  };
  walk(outDir);
  return files;
}

// The tree changes between the listing of a folder and the copy of its
// entries, as it does when a chapter is saved or a loop swaps a file for a
// link during an export: the changes are made right after each listing.
test('what changes in the tree while it is copied is left out, and nothing outside is copied', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-race-'));
  const source = path.join(root, 'docs');
  fs.cpSync(FIXTURE, source, { recursive: true });
  const chapters = path.join(source, 'chapters');
  fs.writeFileSync(path.join(root, 'secret.md'), '# TOP SECRET file\n');
  fs.mkdirSync(path.join(root, 'outside'));
  fs.writeFileSync(path.join(root, 'outside', 'overview.png'), 'TOP SECRET folder');
  fs.writeFileSync(path.join(chapters, '7.md'), '# Seven\n');
  // A save under way: the store's temporary file beside the chapter, its
  // name marked; and a writer's file of a temporary's old shape, which is theirs.
  fs.writeFileSync(path.join(chapters, '2.md.tmp.4242.7.0123456789abcdef'), '# Half-written\n');
  fs.writeFileSync(path.join(chapters, 'minutes.tmp.2024.12'), '# Minutes\n');
  const changes = new Map([
    [source, () => {
      fs.rmSync(path.join(source, 'assets'), { recursive: true });
      fs.symlinkSync(path.join(root, 'outside'), path.join(source, 'assets'));
    }],
    [chapters, () => {
      fs.rmSync(path.join(chapters, '3.md'));
      fs.symlinkSync(path.join(root, 'secret.md'), path.join(chapters, '3.md'));
      fs.rmSync(path.join(chapters, '7.md'));
    }],
  ]);
  const outDir = path.join(root, 'site');
  const { exportDocs } = require('../lib/docs_export');
  const listing = fs.readdirSync;
  fs.readdirSync = function (dir, ...rest) {
    const entries = listing.call(this, dir, ...rest);
    const change = changes.get(path.resolve(String(dir)));
    changes.delete(path.resolve(String(dir)));
    if (change) change();
    return entries;
  };
  let result;
  try {
    result = await exportDocs(request(outDir, { sourceDir: source }));
  } finally {
    fs.readdirSync = listing;
  }
  assert.equal(changes.size, 0, 'every change was made');
  assert.ok(result.pageCount > 0);
  const files = siteFiles(outDir);
  assert.deepEqual(files.filter(([, text]) => text.includes('TOP SECRET')).map(([name]) => name), []);
  const names = files.map(([name]) => name);
  for (const gone of ['chapters/3.md', 'chapters/7.md', 'chapters/2.md.tmp.4242.7.0123456789abcdef', 'assets/overview.png']) {
    assert.ok(!names.includes(gone), gone);
  }
  assert.ok(names.includes('chapters/2.md') && names.includes('chapters/2.assets/screenshot.png'));
  assert.deepEqual(names.filter((name) => name.includes('.tmp.')), ['chapters/minutes.tmp.2024.12'],
    "a temporary file of the store is never copied, a writer's file of that shape always");
  assert.ok(article(page(outDir, 'chapters/3')).includes('data-qorva-empty-chapter'), 'the swapped chapter counts as empty');
});

test('a file of the docs folder that is a FIFO by the time it is copied is skipped without waiting', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-fifo-'));
  const source = path.join(root, 'docs');
  fs.cpSync(FIXTURE, source, { recursive: true });
  const chapter = path.join(source, 'chapters', '4.md');
  const { exportDocs } = require('../lib/docs_export');
  const listing = fs.readdirSync;
  let swapped = false;
  fs.readdirSync = function (dir, ...rest) {
    const entries = listing.call(this, dir, ...rest);
    if (!swapped && path.resolve(String(dir)) === path.dirname(chapter)) {
      swapped = true;
      fs.rmSync(chapter);
      require('node:child_process').execFileSync('mkfifo', [chapter]);
    }
    return entries;
  };
  // An export that waited on the FIFO would block this whole process: a
  // writer comes after a few seconds and lets it go on, so the test fails
  // instead of hanging.
  const writer = spawn('sh', ['-c', 'sleep 5; exec 3>"$0"', chapter], { stdio: 'ignore' });
  const outDir = path.join(root, 'site');
  try {
    await exportDocs(request(outDir, { sourceDir: source }));
  } finally {
    fs.readdirSync = listing;
    writer.kill('SIGKILL');
  }
  assert.ok(swapped);
  assert.ok(!fs.existsSync(path.join(outDir, 'chapters', '4.md')));
  assert.ok(fs.existsSync(path.join(outDir, 'chapters', '6.md')));
});

test('a docs folder larger than an archive holds is refused before it is copied', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-large-'));
  const source = path.join(root, 'docs');
  fs.cpSync(FIXTURE, source, { recursive: true });
  // Sparse: it takes no room, and is never read.
  fs.truncateSync(fs.openSync(path.join(source, 'assets', 'video.bin'), 'w'), 300 * 1024 * 1024);
  const { reply, outDir } = await exportSite({}, source);
  assert.equal(reply.ok, false);
  assert.equal(reply.code, 'exportTooLarge');
  assert.ok(!fs.existsSync(path.join(outDir, 'assets', 'video.bin')));
  fs.rmSync(root, { recursive: true, force: true });
});

test('a bad request is answered {"ok": false} and writes nothing', async () => {
  const out = path.join(os.tmpdir(), `qorva-docs-none-${process.pid}`);
  const cases = [
    ['missing sourceDir', { sourceDir: undefined }],
    ['relative outDir', { outDir: 'site' }],
    ['sourceDir is no folder', { sourceDir: path.join(FIXTURE, 'README.md') }],
    ['sourceDir without README.md', { sourceDir: path.join(FIXTURE, 'chapters') }],
    ['outDir inside sourceDir', { outDir: path.join(FIXTURE, 'out') }],
    ['a base that would leave its attribute', { base: '/docs/"><script>/' }],
    ['a base climbing up', { base: '/a/../' }],
    ['an active home link', { homeHref: 'javascript:alert(1)' }],
    ['articles that are no list', { blogArticles: { id: 1 } }],
    ['an article without id', { blogArticles: [{ title: 'x' }] }],
  ];
  for (const [name, overrides] of cases) {
    const { reply, lines } = await exportSite({ outDir: out, ...overrides });
    assert.equal(reply.ok, false, name);
    assert.equal(reply.id, 1, name);
    assert.equal(typeof reply.error, 'string', name);
    assert.equal(lines.length, 1, name);
    assert.ok(!fs.existsSync(out), name);
  }
});

test('the answer is the last line even after an exception nobody caught', async () => {
  const script = `
    const { runOneShot } = require('./lib/protocol');
    process.stdout.write('progress line\\n');
    runOneShot(
      () => new Promise(() => setTimeout(() => { throw new Error('boom'); }, 20)),
      { id: 1, domain: 'docs', command: 'docs.export', params: {} },
      (value) => process.stdout.write(JSON.stringify(value) + '\\n'),
    );`;
  const { code, lines } = await runOnce('', { script: ['-e', script] });
  assert.equal(code, 1);
  assert.deepEqual(lines.slice(0, 1), ['progress line']);
  assert.deepEqual(JSON.parse(lines[lines.length - 1]), { id: 1, ok: false, error: 'boom', code: 'failed' });
  assert.equal(lines.length, 2);
});

test('other domains keep the long-lived protocol; a docs request later in a session is not special', async () => {
  const lines = [
    JSON.stringify({ id: 1, domain: 'mobile', command: 'status' }),
    JSON.stringify({ id: 2, domain: 'docs', command: 'docs.export' }),
  ].join('\n');
  const { lines: out } = await runOnce(lines + '\n');
  const answers = out.map((line) => JSON.parse(line));
  assert.deepEqual(answers.map((answer) => answer.id), [1, 2]);
  assert.equal(answers[1].ok, false);
  assert.equal(answers[1].code, 'unsupportedDomain');
});

test('a site that does not fit its disk is answered with the system error number, for the server to name', async () => {
  const { handleDocs } = require('../lib/docs_export');
  const outDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-docs-test-')), 'site');
  const write = fs.writeFileSync;
  fs.writeFileSync = () => {
    const full = new Error('ENOSPC: no space left on device, write');
    full.code = 'ENOSPC';
    full.errno = -28;
    throw full;
  };
  try {
    await assert.rejects(handleDocs('docs.export', request(outDir)), (error) => {
      assert.equal(error.code, 'errno:28');
      assert.match(error.message, /no space left/);
      return true;
    });
  } finally {
    fs.writeFileSync = write;
    fs.rmSync(path.dirname(outDir), { recursive: true, force: true });
  }
});
