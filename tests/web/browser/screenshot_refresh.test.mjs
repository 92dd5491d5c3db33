// The screenshot refresh card of the chapter page against the real server,
// with a scripted agent named by QORVA_CODEX_PATH: a job started from the
// card reports every image with its reason and its failures can be
// dismissed; a running job shows its current image and is cancelled from the
// card; a job that ended without a report is resumed from the card; a job
// whose events the card missed shows its end once the connection is new.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, relayWebSocket, screenshot, startServer, until } from './harness.mjs';

const agentDir = mkdtempSync(join(tmpdir(), 'qorva-refresh-agent-'));
const agent = join(agentDir, 'codex.sh');
const caseFile = join(agentDir, 'case.sh');
// Records its prompt, then runs the case's steps in the docs root.
writeFileSync(agent, `#!/bin/sh\ncat > '${agentDir}/stdin.txt'\nWORK=$(ls -d .screenshot-refresh-tmp/*/ | head -n 1)\n. '${caseFile}'\n`);
chmodSync(agent, 0o755);
const agentCase = (steps) => writeFileSync(caseFile, steps);

let server;
let browser;
before(async () => {
  server = await startServer({ QORVA_CODEX_PATH: agent });
  browser = await launchBrowser();
  await server.api.post('/models', {
    name: 'Agent', provider: 'openai', model: 'agent-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(agentDir, { recursive: true, force: true });
});

function write(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

const LOGIN = 'chapters/1.assets/login.png';
const CHART = 'chapters/1.assets/chart.png';

// A product whose chapter shows two screenshots.
async function product(name) {
  const view = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const root = join(server.dir, name, 'docs');
  write(join(root, 'README.md'), `# ${name}\n`);
  write(join(root, 'chapters/1.md'), '# 登录\n\n![登录](1.assets/login.png)\n![图表](1.assets/chart.png)\n');
  write(join(root, LOGIN), 'old login');
  write(join(root, CHART), 'old chart');
  const sql = `UPDATE project SET docs_path = '${root.replaceAll("'", "''")}' WHERE id = ${view.id};`;
  execFileSync('sqlite3', [join(server.dir, 'data', 'qorva.sqlite'), sql]);
  return { ...view, root };
}

const report = (items) => `cat > "$WORK/screenshot-refresh-report.json" <<'EOF'\n${JSON.stringify({ items })}\nEOF\n`;
const jobOf = (page) => page.getByTestId('screenshot-refresh-job');

test('a refresh started from the card lists every image with its reason, and its failures are dismissed', async () => {
  const acme = await product('refresh_app');
  agentCase(`printf 'new login' > ${LOGIN}\n` + report([
    { image: LOGIN, chapter: 'chapters/1.md', status: 'done', method: 'mock' },
    { image: CHART, status: 'failed', reason: 'Login required' },
  ]));
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-generation/?productId=${acme.id}`);
    const card = page.getByTestId('screenshot-refresh');
    await card.locator('#screenshot-refresh-language').selectOption('en');
    await card.getByRole('button', { name: '开始换图' }).click();
    await jobOf(page).and(page.locator('[data-status="succeeded"]')).waitFor();
    const rows = card.getByTestId('screenshot-refresh-items');
    await rows.locator(`tr[data-image="${CHART}"][data-status="failed"]`).waitFor();
    assert.match(await rows.locator(`tr[data-image="${CHART}"]`).innerText(), /Login required/);
    await rows.locator(`tr[data-image="${LOGIN}"][data-status="replaced"]`).waitFor();
    assert.equal(readFileSync(join(acme.root, LOGIN), 'utf8'), 'new login');
    await screenshot(page, 'screenshot-refresh-report');

    await card.getByRole('button', { name: '忽略失败项' }).click();
    await card.getByRole('button', { name: '忽略失败项' }).waitFor({ state: 'detached' });
    assert.match(await rows.locator(`tr[data-image="${CHART}"]`).innerText(), /已忽略/);
    const latest = await server.api.get(`/products/${acme.id}/screenshot-refreshes/latest`);
    assert.deepEqual(latest.report.dismissedFailures, [CHART]);
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a running refresh shows its current image and is cancelled from the card', async () => {
  const acme = await product('refresh_cancel_app');
  agentCase(`printf '%s' '{"currentItem":"${LOGIN}","activity":"Generating the mock login page","items":[]}' > "$WORK/progress.json"\nsleep 300\n`);
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-generation/?productId=${acme.id}`);
    const card = page.getByTestId('screenshot-refresh');
    await card.getByRole('button', { name: '开始换图' }).click();
    const current = card.getByTestId('screenshot-refresh-current');
    await current.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="screenshot-refresh-current"]')?.textContent.includes('Generating'));
    assert.equal(await current.innerText(), `${LOGIN} · Generating the mock login page`);
    await card.getByRole('button', { name: '取消任务' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消任务' }).click();
    await jobOf(page).and(page.locator('[data-status="cancelled"]')).waitFor();
    assert.equal(await card.getByTestId('screenshot-refresh-error').getAttribute('data-code'), 'screenshotRefresh.cancelled');
    assert.equal(readFileSync(join(acme.root, LOGIN), 'utf8'), 'old login');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a refresh that ended without a report is resumed from the card', async () => {
  const acme = await product('refresh_resume_app');
  agentCase('exit 0\n');
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-generation/?productId=${acme.id}`);
    const card = page.getByTestId('screenshot-refresh');
    await card.getByRole('button', { name: '开始换图' }).click();
    await jobOf(page).and(page.locator('[data-status="failed"][data-resumable="true"]')).waitFor();
    assert.equal(await card.getByTestId('screenshot-refresh-error').getAttribute('data-code'), 'screenshotRefresh.reportMissing');
    const failedId = await jobOf(page).getAttribute('data-job-id');

    agentCase(`printf 'new chart' > ${CHART}\nprintf 'new login' > ${LOGIN}\n` + report([
      { image: LOGIN, status: 'replaced', method: 'mock' },
      { image: CHART, status: 'replaced', method: 'explore' },
    ]));
    await card.getByRole('button', { name: '继续上次任务' }).click();
    await jobOf(page).and(page.locator('[data-status="succeeded"]')).waitFor();
    assert.equal(await jobOf(page).getAttribute('data-job-id'), failedId);
    assert.equal(readFileSync(join(acme.root, CHART), 'utf8'), 'new chart');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

// The card does not count on events for what happened while its connection
// was down: it reads the job anew when the server greets the next one. The
// job's events are kept from the page throughout, the state the server sends
// a new connection included, so only that reading can bring the job's end.
test('a refresh whose events the card missed shows its end once the connection is new', async () => {
  const acme = await product('refresh_missed_app');
  agentCase(`printf 'new login' > ${LOGIN}\n` + report([{ image: LOGIN, status: 'replaced', method: 'mock' }]));
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relayWebSocket(page);
  socket.dropped.add('screenshot-refresh.updated');
  try {
    await page.goto(`${server.url}/document-generation/?productId=${acme.id}`);
    const card = page.getByTestId('screenshot-refresh');
    await card.getByRole('button', { name: '开始换图' }).click();
    await jobOf(page).waitFor();
    const jobId = await jobOf(page).getAttribute('data-job-id');
    let latest;
    await until(() => `the refresh to end: ${JSON.stringify(latest)}`, async () => {
      latest = await server.api.get(`/products/${acme.id}/screenshot-refreshes/latest`);
      return latest?.id === jobId && latest.status === 'succeeded';
    });
    await socket.reconnect();
    await jobOf(page).and(page.locator(`[data-job-id="${jobId}"][data-status="succeeded"]`)).waitFor();
    await card.getByTestId('screenshot-refresh-items').locator(`tr[data-image="${LOGIN}"][data-status="replaced"]`).waitFor();
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});
