// A walk through every page of the interface as a user meets it: each page
// folder in each language the interface speaks, with a product that has an
// outline, written chapters and an exploration under way, and on each page
// every view a user can open there: a node chosen in its tree, each of its
// tabs, each of its dialogs. A test hands the walk a `visit(page, where)`
// called once per view, with the view open; `where` names it for messages
// ("/website/ tab Home"). A dialog's view is visited as
// `visit(page, where, { opener })`, the opener a locator of the button that
// opened it (by a click); the visit may close the dialog itself.
//
// Views are found by their roles, not by page: a tab is a [role="tab"], a
// dialog is what a button marked aria-haspopup="dialog" opens, and on a
// narrow window the folded navigation is opened by its menu button. A page
// that gains a tab or a dialog is walked through it with no change here.
//
// Use (see accessibility.test.mjs):
//   const walk = walkServerEnv();          // the server's environment
//   useServerAndBrowser(walk.env); after(walk.cleanUp);
//   const seeded = await seedWalkProduct(server, walk);   // once per server
//   await walkPages(page, server, seeded, async (page, where) => { … });
//   // or, to list what is wrong in each view:
//   const { found, walked } = await findInEveryView(page, server, seeded, async (page) => [ … ]);
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  chatAnswerStep, pageSettled, seedExtractionRun, signInOnPlatform, startFakePlatform, startProvider, until,
} from './harness.mjs';

// Every page folder the program serves, the home page first, and an
// address it does not know (its "not found" page) last.
export const PAGE_FOLDERS = [
  '', 'projects', 'project-overview', 'document-preparation', 'document-creation', 'document-generation', 'preview',
  'website', 'blog-articles', 'admin/publishing', 'admin/environment', 'account', 'no-such-page',
];

// The interface's languages, each as the browser asks for it (`locale`) and
// as the page's root says it (`lang`).
export const WALK_LANGUAGES = [
  { locale: 'zh-CN', lang: 'zh-CN', suffix: '' },
  { locale: 'en-US', lang: 'en', suffix: '-en' },
];

// The server's added environment for a walk: a browser runner that never
// answers the browser launch, with the server's limit on a runner's command
// (a minute otherwise) longer than any walk, so the exploration started by
// seedWalkProduct stays under way for as long as the server runs and no page
// waits for one to run out before a fresh one starts, and the stand-in cloud
// platform (started as the server is), on which the product is published.
// `env` is a function, for useServerAndBrowser. `cleanUp()` removes the
// runner's folder and ends the platform and the model provider
// seedWalkProduct started, once the server is stopped.
export function walkServerEnv() {
  assert.ok(process.env.QORVA_FAKE_RUNNER, 'QORVA_FAKE_RUNNER is not set');
  const runnerDir = mkdtempSync(join(tmpdir(), 'qorva-walk-runner-'));
  mkdirSync(join(runnerDir, 'runner'));
  writeFileSync(join(runnerDir, 'runner', 'runner.js'), '// the stand-in runner ignores its script\n');
  writeFileSync(join(runnerDir, 'answers.json'), JSON.stringify({ 'browser launch': [{ silent: true }] }));
  const walk = {
    provider: null,
    platform: null,
    env: async () => {
      walk.platform ??= await startFakePlatform();
      return {
        QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
        QORVA_AGENT_QORVA_ROOT: join(runnerDir, 'runner'),
        QORVA_CHROME_PATH: join(runnerDir, 'runner', 'runner.js'),
        FAKE_RUNNER_ANSWERS: join(runnerDir, 'answers.json'),
        QORVA_PLATFORM_URL: walk.platform.url,
        QORVA_TEST_TIMEOUTS_MS: `runner_command=${RUNNER_COMMAND_MS}`,
      };
    },
    cleanUp: () => {
      walk.provider?.child.kill('SIGTERM');
      walk.platform?.stop();
      rmSync(runnerDir, { recursive: true, force: true });
    },
  };
  return walk;
}

// The product as published on the stand-in platform: signed in, its
// subdomain live with the newer of two releases, no custom domain.
async function publishOnPlatform(target, platform) {
  const user = {
    id: 'u-walk', email: 'walker@example.com', status: 'active',
    createdAt: '2026-12-01T00:00:00.000Z', updatedAt: '2026-12-01T00:00:00.000Z', lastLoginAt: null,
  };
  await signInOnPlatform(platform, target, user);
  const release = (id, activatedAt) => ({
    id, projectId: 'p', subdomain: 'walk.platform.test', objectPrefix: 'o', manifestSha256: 'm',
    status: activatedAt ? 'active' : 'uploaded', createdAt: '2026-12-17T10:00:00.000Z', activatedAt,
  });
  const step = (method, path, body) => ({ method, path, body: JSON.stringify(body), repeat: true });
  await platform.script([
    step('GET', '/subdomain', {
      projectId: 'p', prefix: 'walk', fullDomain: 'walk.platform.test', cnameTarget: 'edge.platform.test',
      status: 'ready', activeReleaseId: 12, createdAt: 'c', updatedAt: 'u',
    }),
    step('GET', '/custom-domain', null),
    step('GET', '/releases', [release(12, '2026-12-18T09:30:00.000Z'), release(11, null)]),
  ]);
}

// One command over the server's "/ws" from the test itself; the reply that
// carries its requestId.
async function realtimeCommand(target, command) {
  const socket = new WebSocket(`${target.url.replace(/^http/, 'ws')}/ws`);
  const replies = [];
  socket.addEventListener('message', (event) => replies.push(JSON.parse(String(event.data))));
  await until('the realtime channel to open', () => socket.readyState === WebSocket.OPEN);
  const requestId = `walk-${Date.now()}`;
  socket.send(JSON.stringify({ ...command, requestId }));
  try {
    return await until(`the reply to ${command.type}`, () => replies.find((reply) => reply.requestId === requestId));
  } finally {
    socket.close();
  }
}

// A product as a writer has it midway: an outline from a stored extraction
// run, chapters written for two of its scenarios, one of them with a
// generated draft waiting for review (from the fake model provider, the
// default model), an exploration of another under way (on a server started
// with `walk`, from walkServerEnv), a website of two pages, a blog article,
// and an earlier version published with two releases. Returns the product, its outline document's id and its nodes by
// title.
export async function seedWalkProduct(target, walk) {
  // Signed in first: a product is made on the platform too once there is one.
  await publishOnPlatform(target, walk.platform);
  const product = await target.api.post('/products', {
    name: 'walk_app', title: 'Walk', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
    hasWebsite: true,
  });
  const modules = [
    { name: '账户管理', features: [{ name: '登录' }, { name: '注销' }] },
    { name: '订单', features: [{ name: '下单' }] },
  ];
  const runId = seedExtractionRun(target, product.id, modules);
  const outline = await target.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const nodes = {};
  const collect = (list) => list.forEach((node) => { nodes[node.title] = node; collect(node.children); });
  collect(outline.nodes);
  for (const title of ['登录', '下单']) {
    assert.ok(nodes[title], `the outline has no node "${title}"`);
    await target.api.put(`/generation/products/${product.id}/chapters/${nodes[title].id}`, {
      markdown: `# ${title}\n\n1. 打开页面\n2. 填写表单\n\n| 字段 | 说明 |\n| --- | --- |\n| 名称 | 必填 |\n`, baseUpdatedAt: '',
    });
  }
  walk.provider ??= await startProvider();
  await target.api.post('/models', {
    name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${walk.provider.url}/v1`, apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
  });
  await walk.provider.script([chatAnswerStep('# 下单\n\n1. 打开页面\n2. 选择商品\n3. 提交订单\n')]);
  const drafted = `/generation/products/${product.id}/chapters/${nodes['下单'].id}`;
  await target.api.post(`/generation/products/${product.id}/chapters`, { nodeId: nodes['下单'].id });
  await until('the generated draft of "下单"', async () => (await target.api.get(drafted))?.draftId);
  const site = (await target.api.get(`/products/${product.id}/website`)).data;
  const home = { root: site.root, content: site.content };
  await target.api.put(`/products/${product.id}/website`, { data: { ...site, pages: [{ title: '价格', path: 'pricing', data: home }] } });
  await target.api.post('/blog/articles', {
    productId: product.id, title: '上线公告', summary: '第一版', contentMarkdown: '# 上线\n\n欢迎使用。', status: 'published',
  });
  const seeded = { product, documentId: outline.document.id, nodes };
  await exploreUnderWay(target, seeded);
  return seeded;
}

// An exploration of "注销" under way. The stand-in runner's silence ends
// one once the runner's command time limit is up, and a running one is not
// ended at once by a cancel (the silent command is waited out either way),
// so before each page one older than FRESH_MS is let run out and a new one
// started: the page then always meets an exploration with at least a third
// of its limit left. With the walk's limit (RUNNER_COMMAND_MS, beyond the
// test's own time-out) that never happens within a walk.
const RUNNER_COMMAND_MS = 15 * 60000;
const FRESH_MS = (RUNNER_COMMAND_MS * 2) / 3;
async function exploreUnderWay(target, seeded) {
  const current = seeded.exploration;
  if (current && Date.now() - current.startedAt < FRESH_MS) return;
  const deadline = Date.now() + 2 * 60000;
  for (;;) {
    const reply = await realtimeCommand(target, {
      type: 'exploration.batch.start', productId: seeded.product.id, documentId: seeded.documentId,
      rootNodeId: seeded.nodes['注销'].id, missingOnly: false, overwriteExisting: true,
    });
    if (reply.type === 'exploration.batch.started') {
      seeded.exploration = { id: reply.batch.id, startedAt: Date.now() };
      return;
    }
    // The last one has not run out yet, or its session is still closing.
    assert.ok(['exploration.batchBusy', 'exploration.stopTimeout'].includes(reply.error?.code), JSON.stringify(reply));
    if (Date.now() > deadline) throw new Error(`no exploration could be started: ${JSON.stringify(reply)}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// The page's requests still unanswered, and when the last one came or went.
const traffic = new WeakMap();
function trafficOf(page) {
  let state = traffic.get(page);
  if (!state) {
    state = { open: new Set(), changed: Date.now() };
    const started = (request) => { state.open.add(request); state.changed = Date.now(); };
    const ended = (request) => { state.open.delete(request); state.changed = Date.now(); };
    page.on('request', started);
    page.on('requestfinished', ended);
    page.on('requestfailed', ended);
    traffic.set(page, state);
  }
  return state;
}

// Once what the page asked for after a load or a click has been answered,
// with a quarter of a second to ask for more (the realtime channel aside,
// which stays open), and a frame to show it.
async function settled(page) {
  const state = trafficOf(page);
  await until(() => `the page's ${state.open.size} requests to be answered`,
    () => state.open.size === 0 && Date.now() - state.changed >= 250);
  await pageSettled(page);
}

// Loads `folder` for the product and waits until its frame and its heading are there.
async function loadPage(page, target, folder, productId) {
  await page.goto(`${target.url}/${folder ? `${folder}/` : ''}?productId=${productId}`);
  await page.locator('nav.shell-nav').waitFor({ state: 'attached' });
  await page.locator('main h1, main [data-testid="not-found"]').first().waitFor().catch((error) => {
    throw new Error(`page /${folder}: ${error.message}`);
  });
  // What the server replays on the realtime channel (an exploration under
  // way) comes once the channel is open.
  await page.locator('[data-testid="connection"][data-status="open"]').waitFor();
  await settled(page);
}

// What opens a view, enabled.
const DIALOG_OPENERS = 'main [aria-haspopup="dialog"]:not(:disabled):not([aria-disabled="true"])';
const TABS = 'main [role="tab"]:not(:disabled):not([aria-disabled="true"])';

// The visible elements `selector` finds, in page order, and the names they show.
async function shown(page, selector) {
  const elements = page.locator(selector).filter({ visible: true });
  const names = await elements.evaluateAll((found) => found.map((element) => (element.getAttribute('aria-label') || element.textContent || '').trim()));
  return { elements, names };
}

async function openDialogs(page, where, visit) {
  const { elements, names: openers } = await shown(page, DIALOG_OPENERS);
  for (let index = 0; index < openers.length; index += 1) {
    const opener = elements.nth(index);
    await opener.click();
    const dialog = page.locator('[role="dialog"]');
    await dialog.first().waitFor().catch((error) => {
      throw new Error(`${where}: "${openers[index]}" opened no dialog: ${error.message}`);
    });
    await settled(page);
    await visit(page, `${where} dialog "${openers[index]}"`, { opener });
    await page.keyboard.press('Escape');
    await dialog.first().waitFor({ state: 'detached' }).catch((error) => {
      throw new Error(`${where}: the dialog of "${openers[index]}" did not close on Escape: ${error.message}`);
    });
  }
}

// The views of the page as it stands: itself, its dialogs, and each of its
// tabs with the dialogs that tab shows.
async function visitViews(page, where, visit) {
  await visit(page, where);
  await openDialogs(page, where, visit);
  const { elements, names: tabs } = await shown(page, TABS);
  for (let index = 0; index < tabs.length; index += 1) {
    await elements.nth(index).click();
    await settled(page);
    const view = `${where} tab "${tabs[index]}"`;
    await visit(page, view);
    await openDialogs(page, view, visit);
  }
}

// Walks every page for the product of `seeded` (from seedWalkProduct) on an
// open page (see openPage), calling `visit(page, where)` with each view open.
export async function walkPages(page, target, seeded, visit) {
  trafficOf(page);
  const productId = seeded.product.id;
  for (const folder of PAGE_FOLDERS) {
    const where = `/${folder}${folder ? '/' : ''}`;
    await exploreUnderWay(target, seeded);
    await loadPage(page, target, folder, productId);
    await visitViews(page, where, visit);
    const menu = page.getByTestId('nav-toggle');
    if (await menu.isVisible()) {
      await menu.click();
      await page.locator('nav.shell-nav a').first().waitFor();
      await visit(page, `${where} navigation`);
      await page.keyboard.press('Escape');
      await page.locator('nav.shell-nav').waitFor({ state: 'hidden' });
    }
    // A page with a tree shows a chosen node's own cards: the deepest node is
    // a scenario, which has the most of them.
    const treeItems = page.locator('main [role="treeitem"] .tree-title');
    if ((await treeItems.count()) > 0) {
      const last = treeItems.last();
      const title = (await last.innerText()).trim();
      await last.click();
      await settled(page);
      await visitViews(page, `${where} node "${title}"`, visit);
    }
  }
}

// The walk as a check: `check(page, view)` lists what is wrong in a view
// (an empty list when nothing is; `view` as visit has it, { opener } for a dialog); every finding named by its view, and the
// views walked, in order.
export async function findInEveryView(page, target, seeded, check) {
  const found = [];
  const walked = [];
  await walkPages(page, target, seeded, async (current, where, view) => {
    walked.push(where);
    for (const finding of await check(current, view)) found.push(`${where}: ${finding}`);
  });
  return { found, walked };
}
