// Work only at the interface's word: a chapter whose pictures and links
// name routes that start work (relative, absolute on 127.0.0.1 and on
// localhost) is opened in the docs preview, a page of the server's own
// origin, and nothing starts: no export is built, no runner or browser
// program is started, the platform is not called. The interface's own
// export, download, readiness, device listing and publishing calls are
// still answered, and a page that asks for one refused picture a thousand
// times leaves a few log lines, not thousands.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, placeDocsTree, startFakePlatform, startServer, until } from './harness.mjs';

let server;
let browser;
let platform;
let work;

const linesOf = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter((line) => line !== '').length : 0);
const runnerLog = () => join(work, 'runner.log');
const chromeLog = () => join(work, 'chrome.log');

before(async () => {
  assert.ok(process.env.QORVA_FAKE_RUNNER, 'QORVA_FAKE_RUNNER is not set');
  assert.ok(process.env.QORVA_RUNNER_ROOT, 'QORVA_RUNNER_ROOT is not set');
  work = mkdtempSync(join(tmpdir(), 'qorva-interface-proof-'));
  // A browser program that only says it ran.
  const chrome = join(work, 'chrome');
  writeFileSync(chrome, `#!/bin/sh\necho "$@" >> '${chromeLog()}'\necho 'Chromium 130.0.0.0'\n`);
  chmodSync(chrome, 0o755);
  platform = await startFakePlatform();
  // A product's name is checked with the platform as it is created.
  await platform.script([{
    method: 'GET', path: '/api/v1/client/projects/name-availability', body: JSON.stringify({ available: true }), repeat: true,
  }]);
  server = await startServer({
    QORVA_PLATFORM_URL: platform.url,
    QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
    // The runner's folder gives the preview its site files; the stand-in
    // runner, which logs every start, runs in place of Node.
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
    QORVA_CHROME_PATH: chrome,
    QORVA_CDN_BASE_URL: 'http://127.0.0.1:9/',
    FAKE_RUNNER_LOG: runnerLog(),
    FAKE_RUNNER_PROBES: runnerLog(),
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  platform?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Export archives and build folders the server made, wherever in its data folder.
function exportTraces() {
  const found = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (/export/i.test(entry.name)) found.push(path);
      if (entry.isDirectory()) walk(path);
    }
  };
  walk(join(server.dir, 'data'));
  return found.sort();
}

async function productWithChapter(name, chapter, more = {}) {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/', ...more,
  });
  placeDocsTree(server, product.id, name, {
    'README.md': `# ${name}\n\nWelcome.\n`,
    '_sidebar.md': '* [Setup](chapters/1.md)\n',
    'chapters/1.md': chapter,
  });
  return product;
}

// The chapter's picture (and other) requests of the API, each with its status, once all have been answered.
async function openChapter(product, expected) {
  const context = await browser.newContext({ locale: 'zh-CN' });
  const page = await context.newPage();
  const answered = new Map();
  page.on('response', (response) => {
    const url = new URL(response.url());
    if (url.pathname.startsWith('/api/v1/')) answered.set(`${url.host}${url.pathname}${url.search}`, response.status());
  });
  page.on('requestfailed', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/v1/')) answered.set(`${url.host}${url.pathname}${url.search}`, 'failed');
  });
  await page.goto(`${server.url}/preview/${product.id}/chapters/1`);
  await page.getByRole('heading', { name: 'Setup' }).waitFor();
  await until(() => `the chapter's requests (${answered.size} of ${expected} answered)`, () => answered.size >= expected);
  return { context, page, answered };
}

test("a chapter's pictures and links in the preview start no work", async () => {
  const phone = await server.api.post('/products', {
    name: 'phone_app', environment: 'local', documentLanguage: 'en', projectType: 'android',
  });
  const host = `127.0.0.1:${server.port}`;
  const local = `localhost:${server.port}`;
  const product = await server.api.post('/products', {
    name: 'picture_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/',
  });
  const id = product.id;
  const routes = [
    `/api/v1/products/${id}/docs/export?lang=en`,
    `/api/v1/products/${phone.id}/mobile/devices`,
    '/api/v1/settings/readiness',
    `/api/v1/projects/inspection?path=${encodeURIComponent(work)}`,
    '/api/v1/publishing/capabilities',
    '/api/v1/site-publishing/capabilities',
    '/api/v1/publishing/certificate',
    '/api/v1/publishing/subdomains',
    '/api/v1/publishing/jobs/1',
    '/api/v1/publishing/jobs/1/events',
    `/api/v1/products/${id}/publishing/custom-domain`,
    `/api/v1/products/${id}/publishing/releases`,
    `/api/v1/products/${id}/publishing/subdomain`,
    `/api/v1/products/${id}/publishing/subdomain/remote`,
    '/api/v1/account/status',
  ];
  // Each route three ways: relative, and absolute on both loopback names;
  // a query tells the copies apart.
  const pictures = [];
  routes.forEach((route, n) => {
    const mark = (way) => `${route}${route.includes('?') ? '&' : '?'}copy=${way}${n}`;
    pictures.push(`<img alt="relative ${n}" src="${mark('r')}">`);
    pictures.push(`![absolute ${n}](http://${host}${mark('a')})`);
    pictures.push(`<img alt="localhost ${n}" src="http://${local}${mark('l')}">`);
  });
  placeDocsTree(server, id, 'picture_app', {
    'README.md': '# picture_app\n\nWelcome.\n',
    '_sidebar.md': '* [Setup](chapters/1.md)\n',
    'chapters/1.md': [
      '# Setup',
      '',
      // Each its own paragraph, so the Markdown pictures are not read as
      // the text of an HTML block.
      pictures.join('\n\n'),
      '',
      `<a id="work-link" href="http://${host}/api/v1/products/${id}/docs/export?lang=en&copy=link">Download</a>`,
      '',
    ].join('\n'),
  });
  // What ran before the page: the server starts no runner or browser
  // program by itself, and the calls above answered after their own work.
  const runnerBefore = linesOf(runnerLog());
  const chromeBefore = linesOf(chromeLog());
  const platformBefore = (await platform.requests()).length;
  const exportsBefore = exportTraces();

  const { context, page, answered } = await openChapter(product, routes.length * 3);
  try {
    const statuses = Object.fromEntries([...answered].map(([url, status]) => [url, status]));
    for (const [url, status] of Object.entries(statuses)) {
      assert.ok(status === 403 || status === 'failed', `${url} answered ${status}`);
    }
    // A link followed from the page is refused the same. (The site's own
    // script takes a click on a link for a page of its own: the link's
    // address is followed as a click that leaves the site is.)
    await page.locator('#work-link').waitFor();
    const [navigation] = await Promise.all([
      context.waitForEvent('response', (response) => response.url().includes('copy=link')),
      // The address is set in the page, so the navigation may tear down
      // the context the script ran in before its answer comes back.
      page
        .evaluate(() => { window.location.href = document.getElementById('work-link').href; })
        .catch((error) => {
          if (!/Execution context was destroyed|navigation/i.test(String(error?.message))) throw error;
        }),
    ]);
    assert.equal(navigation.status(), 403, navigation.url());
  } finally {
    await context.close();
  }
  // Every request of the page has been answered: a route that starts a
  // runner or the browser program waits for its answer (written to the logs
  // before it), and one that starts a job registers it before it answers.
  // The server's own log, behind a request of the test's, tells the answers
  // were all written out.
  await fetch(`${server.url}/api/v1/health?proof=done`);
  const inbound = join(server.dir, 'logs', 'inbound.log');
  await until('the page\'s requests to be logged', () => existsSync(inbound) && readFileSync(inbound, 'utf8').includes('proof=done'));
  assert.equal(linesOf(runnerLog()), runnerBefore, 'the runner was started');
  assert.equal(linesOf(chromeLog()), chromeBefore, 'the browser program was started');
  assert.deepEqual((await platform.requests()).slice(platformBefore), [], 'the platform was called');
  assert.deepEqual(exportTraces(), exportsBefore, 'an export was built');
  const jobs = await server.api.get(`/products/${id}/docs/exports/latest`).catch(() => null);
  assert.ok(!jobs || !jobs.id, 'an export job was started');
});

test("the interface's own export, download, readiness, device and publishing calls are answered", async () => {
  const product = await productWithChapter('own_app', '# Setup\n\nRun it.\n');
  const phone = await server.api.post('/products', {
    name: 'own_phone', environment: 'local', documentLanguage: 'en', projectType: 'android',
  });
  const context = await browser.newContext({ locale: 'zh-CN' });
  const page = await context.newPage();
  const answers = [];
  page.on('response', (response) => answers.push([new URL(response.url()).pathname, response.status()]));
  try {
    // The export panel of the preview page: started, followed, downloaded.
    await page.goto(`${server.url}/preview/?productId=${product.id}`);
    const panel = page.getByTestId('docs-export');
    await panel.getByRole('button', { name: '开始导出' }).click();
    const job = page.getByTestId('docs-export-job');
    await job.and(page.locator('[data-status="succeeded"]')).waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), job.getByRole('link').click()]);
    assert.ok(statSync(await download.path()).size > 0, 'the archive is empty');

    // The readiness card's report.
    await page.goto(`${server.url}/admin/environment/`);
    await until('the readiness report', () => answers.some(([path, status]) => path === '/api/v1/settings/readiness' && status === 200));

    // The device listing and the publishing page's platform call, through the interface's own client.
    const platformBefore = (await platform.requests()).length;
    await page.goto(`${server.url}/admin/publishing/?productId=${product.id}`);
    await until('the publishing capabilities', () => answers.some(([path, status]) => path === '/api/v1/site-publishing/capabilities' && status !== 403));
    assert.ok((await platform.requests()).length > platformBefore, 'the platform was not asked');
    await page.goto(`${server.url}/document-creation/?productId=${phone.id}`);
    await until('the device listing or the page without it', async () =>
      answers.some(([path, status]) => path === `/api/v1/products/${phone.id}/mobile/devices` && status !== 403)
      || answers.some(([path]) => path.startsWith(`/api/v1/generation/products/${phone.id}`)));
  } finally {
    await context.close();
  }
  const refused = answers.filter(([path, status]) => path.startsWith('/api/v1/') && status === 403);
  assert.deepEqual(refused, [], 'the interface was refused');
});

test('a page that asks for one refused picture a thousand times leaves a bounded log', async () => {
  const count = 1000;
  const pictures = Array.from({ length: count }, (_, n) => `<img alt="p${n}" src="/api/v1/settings/readiness?n=${n}">`);
  const product = await productWithChapter('flood_app', `# Setup\n\n${pictures.join('\n')}\n`);
  const inbound = join(server.dir, 'logs', 'inbound.log');
  const linesBefore = linesOf(inbound);
  const runnerBefore = linesOf(runnerLog());
  const { context, answered } = await openChapter(product, count);
  await context.close();
  assert.ok([...answered.values()].every((status) => status === 403 || status === 'failed'));
  // Written out behind a request of its own.
  await fetch(`${server.url}/api/v1/health?flood=done`);
  await until('the log to be written', () => existsSync(inbound) && readFileSync(inbound, 'utf8').includes('flood=done'));
  // Only the lines of the flooded route count: the page's own files are
  // logged too, and the folded counts of the tests before are written when
  // their interval ends, which on a loaded machine falls inside this one.
  const flooded = readFileSync(inbound, 'utf8').split('\n').filter((line) => line !== '').slice(linesBefore)
    .filter((line) => line.includes('"path":"/api/v1/settings/readiness"'));
  assert.ok(flooded.length < 40, `the refusals wrote ${flooded.length} log lines:\n${flooded.join('\n')}`);
  assert.equal(linesOf(runnerLog()), runnerBefore, 'a probe ran');
});
