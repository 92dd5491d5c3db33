// Every action that replaces, removes, cancels or discards what the writer
// has asks first. The actions are read from the interface's one list of them
// (web/app/src/ui/destructive.ts), and each is walked here in both
// languages: the question comes in the interface's language with Cancel
// first, Escape and Cancel leave the state as it was (read from the API, or
// from the editor where the change would be unsaved), and the answer does
// what it said. An action in the list with no walk of its own fails the run;
// the four asked on the publishing platform are walked in the publishing
// test, against the fake platform, which finds each by its action.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  browser, chatAnswerStep, focusStaysInBox, markFocusBox, openPage, pageSettled, provedFetch, seedExtractionRun, server, startProvider, startServer,
  until, useServerAndBrowser,
} from './harness.mjs';

// A runner that starts and then says nothing: an exploration started with it
// stays running until it is cancelled, and its session holds the server's
// one exploration slot, so each such walk has a server of its own.
const runnerDirs = [];
function silentRunnerEnv() {
  assert.ok(process.env.QORVA_FAKE_RUNNER, 'QORVA_FAKE_RUNNER is not set');
  const runnerDir = mkdtempSync(join(tmpdir(), 'qorva-confirm-runner-'));
  runnerDirs.push(runnerDir);
  mkdirSync(join(runnerDir, 'runner'));
  writeFileSync(join(runnerDir, 'runner', 'runner.js'), '// the stand-in runner ignores its script\n');
  writeFileSync(join(runnerDir, 'answers.json'), JSON.stringify({ 'browser launch': [{ silent: true }] }));
  return {
    QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
    QORVA_AGENT_QORVA_ROOT: join(runnerDir, 'runner'),
    QORVA_CHROME_PATH: join(runnerDir, 'runner', 'runner.js'),
    FAKE_RUNNER_ANSWERS: join(runnerDir, 'answers.json'),
  };
}
// An agent that takes its prompt and then works on without an end: a
// screenshot refresh started with it runs until it is cancelled.
function endlessAgentEnv() {
  const agentDir = mkdtempSync(join(tmpdir(), 'qorva-confirm-agent-'));
  runnerDirs.push(agentDir);
  const agent = join(agentDir, 'codex.sh');
  writeFileSync(agent, '#!/bin/sh\ncat > /dev/null\nsleep 300\n');
  chmodSync(agent, 0o755);
  return { QORVA_CODEX_PATH: agent };
}
useServerAndBrowser();
let provider;
before(async () => {
  provider = await startProvider();
});
// The fake provider as the default model (once for the shared server), with
// only `steps` left to answer.
async function useProvider(steps) {
  if (!(await server.api.get('/models')).some((model) => model.name === 'Writer')) {
    await server.api.post('/models', {
      name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
    });
  }
  await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
  await provider.script(steps);
}
after(() => {
  provider?.child.kill('SIGTERM');
  for (const dir of runnerDirs) rmSync(dir, { recursive: true, force: true });
});

// One of the interface's lists, as its source has it.
function interfaceList(file, name) {
  const source = readFileSync(join(process.env.QORVA_UI_APP, 'src', 'ui', file), 'utf8');
  const list = new RegExp(`${name} = \\[([^\\]]*)\\]`).exec(source);
  assert.ok(list, `the list ${name} is found`);
  return [...list[1].matchAll(/'([^']+)'/g)].map((match) => match[1]);
}
const destructiveActions = () => interfaceList('destructive.ts', 'DESTRUCTIVE_ACTIONS');
// The actions whose button goes or is disabled once they have done their work.
const SELF_ENDING = interfaceList('focusKeeper.ts', 'SELF_ENDING_ACTIONS');

const LANGUAGES = {
  zh: {
    locale: 'zh-CN', cancel: '取消', save: '保存', generate: '生成章节', explore: '开始探索', send: '发送', draftIt: '生成草稿', batchStart: '开始批量生成', extract: '开始萃取',
    cloneStart: '创建其他语言副本', cloneLanguage: '英文', refreshStart: '开始换图',
    modules: [{ name: '账户管理', features: [{ name: '登录' }, { name: '注销' }] }], titles: ['账户管理', '登录', '注销'], saved: '网站已保存',
  },
  en: {
    locale: 'en', cancel: 'Cancel', save: 'Save', generate: 'Generate', explore: 'Start exploring', send: 'Send', draftIt: 'Draft it', batchStart: 'Start batch', extract: 'Start extraction',
    cloneStart: 'Create the other-language copy', cloneLanguage: 'English', refreshStart: 'Start',
    modules: [{ name: 'Accounts', features: [{ name: 'Sign in' }, { name: 'Sign out' }] }], titles: ['Accounts', 'Sign in', 'Sign out'], saved: 'Website saved',
  },
};
const CJK = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/;

let serial = 0;
async function productWithOutline(words, extra = {}, on = server) {
  serial += 1;
  const product = await on.api.post('/products', {
    name: `confirm_app_${serial}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/', ...extra,
  });
  const runId = seedExtractionRun(on, product.id, words.modules);
  const outline = await on.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const ids = {};
  const walk = (nodes) => nodes.forEach((node) => { ids[node.title] = node.id; walk(node.children); });
  walk(outline.nodes);
  const [module, first, second] = words.titles.map((title) => ids[title]);
  return { product, module, first, second };
}

const chapterUrl = (productId, nodeId) => `/generation/products/${productId}/chapters/${nodeId}`;
async function writeChapter(productId, nodeId, markdown) {
  const before = await server.api.get(chapterUrl(productId, nodeId));
  await server.api.put(chapterUrl(productId, nodeId), { markdown, baseUpdatedAt: before?.updatedAt ?? '' });
}
const chapterOf = async (productId, nodeId) => {
  const chapter = await server.api.get(chapterUrl(productId, nodeId));
  return chapter && { markdown: chapter.markdown ?? null, draftId: chapter.draftId ?? null };
};

async function openChapter(page, productId, nodeId, on = server) {
  await page.goto(`${on.url}/document-generation/?productId=${productId}`);
  await page.locator(`[data-testid="chapter-node"][data-node-id="${nodeId}"] .tree-title`).click();
  await page.getByTestId('chapter-panel').waitFor();
}

// A website with a further page and a block whose list holds two items.
const SITE = {
  root: { props: { siteTitle: 'confirm_site' } },
  content: [
    { type: 'Hero', props: { id: 'hero', title: 'Fast parcels' } },
    { type: 'FeatureGrid', props: { id: 'grid', title: 'Why us', items: [{ title: 'Quick', description: 'a day' }, { title: 'Cheap', description: 'a coin' }] } },
    { type: 'Hero', props: { id: 'closing', title: 'Order now' } },
  ],
  pages: [{ title: 'Pricing', path: 'pricing', data: { root: { props: {} }, content: [{ type: 'Hero', props: { id: 'price-hero', title: 'Plans' } }] } }],
};
async function websiteProduct(words) {
  const { product } = await productWithOutline(words, { hasWebsite: true });
  await server.api.put(`/products/${product.id}/website`, { data: SITE });
  return product;
}
const BLOG_ARTICLE = (productId) => ({ productId, title: 'Doomed article', summary: 's', contentMarkdown: '# Doomed', status: 'draft' });
const storedSite = async (productId) => (await server.api.get(`/products/${productId}/website`)).data;
const editorBlocks = (page) => page.getByTestId('website-blocks').locator('[data-testid="website-block"]')
  .evaluateAll((blocks) => blocks.map((block) => block.querySelector('input[id$="-title"]')?.value ?? block.dataset.blockType));
const saveSite = async (page, words) => {
  await page.getByRole('button', { name: words.save, exact: true }).click();
  await page.getByText(words.saved).waitFor();
};
// The website editor open on a site whose assistant's draft (of the hero
// alone) waits to be accepted or discarded.
async function websiteWithDraft(page, words) {
  const product = await websiteProduct(words);
  const draft = { reply: 'Shorter', data: { root: { props: {} }, content: [{ type: 'Hero', props: { id: 'hero', title: 'Drafted title' } }] } };
  await useProvider([chatAnswerStep(JSON.stringify(draft))]);
  await page.goto(`${server.url}/website/?productId=${product.id}`);
  const assistant = page.getByTestId('website-assistant');
  await assistant.locator('#website-instruction').fill('shorter');
  await assistant.getByRole('button', { name: words.draftIt, exact: true }).click();
  await assistant.getByTestId('website-draft').waitFor();
  return product;
}
const draftState = async (page, ids) => ({ draft: await page.getByTestId('website-draft').count(), blocks: await editorBlocks(page), stored: await storedSite(ids.product.id) });
const focusedValue = (page) => page.evaluate(() => (document.activeElement instanceof HTMLInputElement ? document.activeElement.value : null));

// Each action's walk: `prepare` sets up what the action works on (given the
// language's words and the page, once it is open, and the walk's own server
// where `own` starts one) and goes to the button,
// answered by the locator of the button; `state` reads what the action
// would change; `done` checks what it did once it was confirmed. `names` is
// the text the question must name.
const WALKS = {
  'chapter.copyOver': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await writeChapter(ids.product.id, ids.first, '# Source\n\nthe text to copy');
      await writeChapter(ids.product.id, ids.second, '# Target\n\nwritten by hand');
      await openChapter(page, ids.product.id, ids.first);
      await page.locator('#chapter-copy-target').selectOption(String(ids.second));
      return { ...ids, names: words.titles[2], trigger: page.locator('[data-asks="chapter.copyOver"]') };
    },
    state: (page, ids) => chapterOf(ids.product.id, ids.second),
    async done(page, ids) {
      await until('the copy to replace the target', async () => (await chapterOf(ids.product.id, ids.second))?.markdown?.includes('the text to copy'));
      // A copy onto a node with no chapter has nothing to replace: it asks nothing.
      await page.locator('#chapter-copy-target').selectOption(String(ids.module));
      await ids.trigger.click();
      await until('the copy onto an empty node', async () => (await chapterOf(ids.product.id, ids.module))?.markdown?.includes('the text to copy'));
      assert.equal(await page.getByRole('dialog').count(), 0, 'a copy onto a node without a chapter does not ask');
    },
  },
  'chapter.discardDraft': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await writeChapter(ids.product.id, ids.first, '# Stored\n\nkept');
      await useProvider([chatAnswerStep('# Draft\n\nwritten by the model')]);
      await openChapter(page, ids.product.id, ids.first);
      await page.getByTestId('chapter-panel').getByRole('button', { name: words.generate, exact: true }).click();
      await page.getByTestId('chapter-draft').getByTestId('draft-diff').waitFor();
      return { ...ids, names: words.titles[1], trigger: page.locator('[data-asks="chapter.discardDraft"]') };
    },
    state: (page, ids) => chapterOf(ids.product.id, ids.first),
    async done(page, ids, before) {
      await until('the draft to be discarded', async () => (await chapterOf(ids.product.id, ids.first))?.draftId === null);
      assert.equal((await chapterOf(ids.product.id, ids.first)).markdown, before.markdown);
      await page.getByTestId('chapter-draft').waitFor({ state: 'detached' });
    },
  },
  'outline.clearMarkers': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      // A second extraction with one more feature marks what it adds.
      const modules = words.modules.map((module) => ({ ...module, features: [...module.features, { name: 'Marked' }] }));
      const runId = seedExtractionRun(server, ids.product.id, modules);
      await server.api.post(`/generation/products/${ids.product.id}/outline/generate`, { runId });
      const marked = (await this.state(page, ids)).filter((kind) => kind !== 'unchanged');
      assert.ok(marked.length > 0, 'the outline has markers to clear');
      await page.goto(`${server.url}/document-preparation/?productId=${ids.product.id}`);
      return { ...ids, names: String(marked.length), trigger: page.locator('[data-asks="outline.clearMarkers"]') };
    },
    async state(page, ids) {
      const kinds = [];
      const walk = (nodes) => nodes.forEach((node) => { kinds.push(node.changeKind); walk(node.children); });
      walk((await server.api.get(`/generation/products/${ids.product.id}/outline`)).nodes);
      return kinds;
    },
    async done(page, ids) {
      await until('every marker to be cleared', async () => (await this.state(page, ids)).every((kind) => kind === 'unchanged'));
    },
  },
  'exploration.cancelNode': {
    own: () => startServer(silentRunnerEnv()),
    async prepare(page, words, own) {
      const ids = await productWithOutline(words, {}, own);
      const commands = [];
      page.on('websocket', (socket) => socket.on('framesent', (frame) => {
        try {
          commands.push(JSON.parse(String(frame.payload)).type);
        } catch {
          // not a command
        }
      }));
      await openChapter(page, ids.product.id, ids.first, own);
      const card = page.getByTestId('explore-node');
      await card.getByRole('button', { name: words.explore, exact: true }).click();
      const trigger = page.locator('[data-asks="exploration.cancelNode"]');
      await trigger.waitFor();
      return { ...ids, card, commands, names: words.titles[1], trigger };
    },
    async state(page, ids) {
      const status = await ids.card.getByTestId('exploration-batch-progress').getAttribute('data-status');
      return { active: status === 'queued' || status === 'running', cancels: ids.commands.filter((type) => type === 'exploration.batch.cancel').length };
    },
    async done(page, ids) {
      await ids.card.locator('[data-testid="exploration-batch-progress"][data-status="cancelled"]').waitFor();
    },
  },
  'chat.discardProposal': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await writeChapter(ids.product.id, ids.first, '# Stored\n\nkept');
      await useProvider([chatAnswerStep(JSON.stringify({
        summary: 'More steps', operations: [{ type: 'chapter.replace', nodeId: ids.first, markdown: '# Proposed\n\nnew text' }],
      }))]);
      await openChapter(page, ids.product.id, ids.first);
      await page.locator('#chat-instruction').fill('more steps');
      const answered = page.waitForResponse((reply) => reply.url().endsWith('/chat') && reply.request().method() === 'POST');
      await page.getByTestId('chapter-chat').getByRole('button', { name: words.send, exact: true }).click();
      const proposalId = (await (await answered).json()).proposal?.id;
      assert.ok(proposalId, 'the chat answered a proposal');
      await page.getByTestId('chat-proposal').waitFor();
      return { ...ids, proposalId, names: '1', trigger: page.locator('[data-asks="chat.discardProposal"]') };
    },
    async state(page, ids) {
      const reply = await provedFetch(server.url, `/api/v1/generation/proposals/${encodeURIComponent(ids.proposalId)}`);
      return { proposal: reply.status === 200 ? (await reply.json()).status ?? 'stored' : reply.status, chapter: await chapterOf(ids.product.id, ids.first) };
    },
    async done(page, ids, before) {
      await page.getByTestId('chat-proposal').waitFor({ state: 'detached' });
      const after = await this.state(page, ids);
      assert.notDeepEqual(after.proposal, before.proposal, 'the proposal is discarded');
      assert.deepEqual(after.chapter, before.chapter, 'the chapter is left as it was');
    },
  },
  'website.discardDraft': {
    async prepare(page, words) {
      const product = await websiteWithDraft(page, words);
      return { product, names: null, trigger: page.locator('[data-asks="website.discardDraft"]') };
    },
    state: draftState,
    async done(page, ids, before) {
      await page.getByTestId('website-draft').waitFor({ state: 'detached' });
      assert.deepEqual(await editorBlocks(page), before.blocks, 'the page stays as it was');
    },
  },
  'website.removeLeftOut': {
    async prepare(page, words) {
      // The draft holds the hero alone: the grid and the closing hero are left out.
      const product = await websiteWithDraft(page, words);
      return { product, names: 'Why us', trigger: page.locator('[data-asks="website.removeLeftOut"]') };
    },
    state: draftState,
    async done(page) {
      await page.getByTestId('website-draft').waitFor({ state: 'detached' });
      assert.deepEqual(await editorBlocks(page), ['Drafted title'], 'the draft taken, the blocks it leaves out removed');
    },
  },
  'website.removePage': {
    async prepare(page, words) {
      const product = await websiteProduct(words);
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      await page.getByTestId('website-page-tab').filter({ hasText: 'Pricing' }).click();
      return { product, words, names: 'Pricing', trigger: page.locator('[data-asks="website.removePage"]') };
    },
    state: async (page, ids) => ({ tabs: await page.getByTestId('website-page-tab').allInnerTexts(), stored: await storedSite(ids.product.id) }),
    async done(page, ids) {
      await page.getByTestId('website-page-tab').filter({ hasText: 'Pricing' }).waitFor({ state: 'detached' });
      await until('the focus to go on from the home page', async () => (await page.evaluate(() => document.activeElement?.dataset.testid)) === 'website-page-tab');
      await saveSite(page, ids.words);
      assert.deepEqual((await storedSite(ids.product.id)).pages ?? [], []);
    },
  },
  'website.removeBlock': {
    async prepare(page, words) {
      const product = await websiteProduct(words);
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      const grid = page.locator('[data-testid="website-block"][data-block-type="FeatureGrid"]');
      return { product, words, names: 'Why us', trigger: grid.locator('[data-asks="website.removeBlock"]') };
    },
    state: async (page, ids) => ({ blocks: await editorBlocks(page), stored: await storedSite(ids.product.id) }),
    async done(page, ids) {
      await until('the block to go', async () => JSON.stringify(await editorBlocks(page)) === JSON.stringify(['Fast parcels', 'Order now']));
      // The focus goes on in the block that took its place.
      await until('the focus to be in the next block', () => page.evaluate(() =>
        document.activeElement?.closest('[data-testid="website-block"]')?.querySelector('input[id$="-title"]')?.value === 'Order now'));
      await saveSite(page, ids.words);
      assert.deepEqual((await storedSite(ids.product.id)).content.map((block) => block.props.id), ['hero', 'closing']);
    },
  },
  'website.removeItem': {
    async prepare(page, words) {
      const product = await websiteProduct(words);
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      const items = page.locator('[data-testid="website-block"][data-block-type="FeatureGrid"] [data-testid="website-item"]');
      return { product, words, items, names: 'Quick', trigger: items.first().locator('[data-asks="website.removeItem"]') };
    },
    state: async (page, ids) => ({ items: await ids.items.evaluateAll((rows) => rows.map((row) => row.querySelector('input').value)), stored: await storedSite(ids.product.id) }),
    async done(page, ids) {
      await until('the item to go', async () => JSON.stringify((await this.state(page, ids)).items) === JSON.stringify(['Cheap']));
      // The focus is on the item that took its place, never on its Remove.
      await until('the focus on the remaining item', async () => (await focusedValue(page)) === 'Cheap');
      await saveSite(page, ids.words);
      const grid = (await storedSite(ids.product.id)).content.find((block) => block.type === 'FeatureGrid');
      assert.deepEqual(grid.props.items.map((item) => item.title), ['Cheap']);
    },
  },
  'page.leaveUnsaved': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await openChapter(page, ids.product.id, ids.first);
      await page.locator('#chapter-markdown').fill('# Typed\n\nnot saved yet');
      const trigger = page.locator('#shell-nav a[href^="/document-preparation/"]');
      return { ...ids, names: words.titles[1], trigger };
    },
    state: async (page, ids) => ({ url: page.url(), text: await page.locator('#chapter-markdown').inputValue(), stored: await chapterOf(ids.product.id, ids.first) }),
    async done(page) {
      await page.waitForURL(/\/document-preparation\//);
      await page.locator('main h1').waitFor();
    },
  },
  'chapter.acceptOverEdits': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await writeChapter(ids.product.id, ids.first, '# Stored\n\nkept');
      await useProvider([chatAnswerStep('# Draft\n\nwritten by the model')]);
      await openChapter(page, ids.product.id, ids.first);
      await page.getByTestId('chapter-panel').getByRole('button', { name: words.generate, exact: true }).click();
      await page.getByTestId('chapter-draft').getByTestId('draft-diff').waitFor();
      await page.locator('#chapter-markdown').fill('# Typed\n\nnot saved');
      const trigger = page.getByTestId('chapter-draft').locator('.btn-primary');
      return { ...ids, names: null, trigger };
    },
    state: async (page, ids) => ({ stored: await chapterOf(ids.product.id, ids.first), text: await page.locator('#chapter-markdown').inputValue() }),
    async done(page, ids) {
      await until('the draft to be accepted', async () => (await chapterOf(ids.product.id, ids.first))?.markdown?.includes('written by the model'));
      await page.waitForFunction(() => document.querySelector('#chapter-markdown')?.value.includes('written by the model'));
    },
  },
  'model.delete': {
    async prepare(page, words) {
      serial += 1;
      const model = await server.api.post('/models', {
        name: `Doomed model ${serial}`, provider: 'openai-compatible', model: 'm', baseUrl: 'http://127.0.0.1:9/v1',
        modelType: 'multimodal', useMultimodal: true, disabled: false, isDefault: false,
      });
      await page.goto(`${server.url}/admin/environment/`);
      const row = page.locator(`[data-testid="model-row"][data-model-id="${model.id}"]`);
      return { model, names: model.name, trigger: row.locator('.btn-danger') };
    },
    state: async () => (await server.api.get('/models')).map((model) => model.id),
    async done(page, ids) {
      await until('the model to go', async () => !(await this.state()).includes(ids.model.id));
    },
  },
  'package.delete': {
    async prepare(page, words) {
      serial += 1;
      const product = await server.api.post('/products', { name: `confirm_mobile_${serial}`, environment: 'local', documentLanguage: 'zh-CN', projectType: 'android' });
      await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
      const emptyZip = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);
      await page.getByTestId('packages').locator('#package-file').setInputFiles({ name: 'doomed.apk', mimeType: 'application/vnd.android.package-archive', buffer: emptyZip });
      const row = page.getByTestId('package-row').filter({ hasText: 'doomed.apk' });
      await row.waitFor();
      return { product, names: 'doomed.apk', trigger: row.locator('.btn-danger') };
    },
    state: async (page, ids) => (await server.api.get(`/products/${ids.product.id}/packages`)).items.map((item) => item.id),
    async done(page, ids) {
      await until('the package to go', async () => (await this.state(page, ids)).length === 0);
    },
  },
  'blog.delete': {
    async prepare(page, words) {
      const { product } = await productWithOutline(words);
      const article = await server.api.post('/blog/articles', BLOG_ARTICLE(product.id));
      await page.goto(`${server.url}/blog-articles/?productId=${product.id}`);
      const row = page.getByTestId('article-row').filter({ hasText: 'Doomed article' });
      await row.waitFor();
      return { product, article, names: 'Doomed article', trigger: row.locator('.btn-danger') };
    },
    state: async (page, ids) => (await provedFetch(server.url, `/api/v1/blog/articles/${ids.article.id}`)).status,
    async done(page, ids) {
      await page.getByTestId('article-row').filter({ hasText: 'Doomed article' }).waitFor({ state: 'detached' });
      assert.equal(await this.state(page, ids), 404);
    },
  },
  'outline.deleteNode': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await page.goto(`${server.url}/document-preparation/?productId=${ids.product.id}`);
      await page.locator(`[data-testid="outline-node"][data-node-id="${ids.second}"] .tree-title`).click();
      // The focus goes on in the tree, on the deleted node's parent.
      return { ...ids, names: words.titles[2], trigger: page.getByTestId('node-panel').locator('.btn-danger'), box: page.locator('[role="tree"]') };
    },
    async state(page, ids) {
      const titles = [];
      const walk = (nodes) => nodes.forEach((node) => { titles.push(node.title); walk(node.children); });
      walk((await server.api.get(`/generation/products/${ids.product.id}/outline`)).nodes);
      return titles;
    },
    async done(page, ids, before) {
      await until('the node to go', async () => !(await this.state(page, ids)).includes(before.at(-1)) || (await this.state(page, ids)).length < before.length);
    },
  },
  'product.delete': {
    async prepare(page, words) {
      serial += 1;
      const product = await server.api.post('/products', { name: `doomed_app_${serial}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/' });
      await page.goto(`${server.url}/projects/`);
      // Many products are made by the walks: it is searched for by its name.
      await page.locator('input[name="keyword"]').fill(product.name);
      await page.locator('input[name="keyword"]').press('Enter');
      const row = page.getByTestId('product-row').filter({ hasText: product.name });
      await row.waitFor();
      return { product, names: product.name, trigger: row.locator('.btn-danger') };
    },
    state: async () => (await server.api.get('/products')).map((item) => item.id),
    async done(page, ids) {
      await until('the product to go', async () => {
        const reply = await provedFetch(server.url, `/api/v1/products/${ids.product.id}`);
        return reply.status === 404;
      });
    },
  },
  'explorationBatch.cancel': {
    own: () => startServer(silentRunnerEnv()),
    async prepare(page, words, own) {
      const ids = await productWithOutline(words, {}, own);
      await page.goto(`${own.url}/document-creation/?productId=${ids.product.id}`);
      const card = page.getByTestId('exploration-batch');
      await card.getByTestId('exploration-batch-start').locator('.btn-primary').click();
      const progress = card.getByTestId('exploration-batch-progress');
      await progress.and(page.locator('[data-status="queued"], [data-status="running"]')).waitFor();
      return { ...ids, progress, names: null, trigger: card.getByTestId('exploration-batch-controls').locator('.btn-danger') };
    },
    async state(page, ids) {
      const status = await ids.progress.getAttribute('data-status');
      return status === 'queued' || status === 'running' ? 'active' : status;
    },
    async done(page, ids) {
      await ids.progress.and(page.locator('[data-status="cancelled"]')).waitFor();
    },
  },
  'extraction.replaceOutline': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      const outline = `/generation/products/${ids.product.id}/outline`;
      await server.api.post(`${outline}/confirm`);
      seedExtractionRun(server, ids.product.id, [{ name: words.modules[0].name, features: [{ name: 'Newly found' }] }]);
      await page.goto(`${server.url}/document-preparation/?productId=${ids.product.id}`);
      const card = page.getByTestId('extraction');
      await card.locator('[data-testid="extraction-run"][data-status="succeeded"]').waitFor();
      return { ...ids, names: 'Newly found', trigger: card.locator('.btn-primary').last() };
    },
    state: (page, ids) => server.api.get(`/generation/products/${ids.product.id}/outline`),
    async done(page, ids) {
      await until('the outline draft from the extraction', async () => (await this.state(page, ids)).document.status === 'draft');
    },
  },
  'chapter.cancelGeneration': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      // The model never answers while the walk goes on: the run waits.
      await useProvider([chatAnswerStep('# Never sent', { hold: true })]);
      await openChapter(page, ids.product.id, ids.first);
      await page.getByTestId('chapter-panel').getByRole('button', { name: words.generate, exact: true }).click();
      const waiting = page.getByTestId('chapter-waiting-provider');
      await waiting.waitFor();
      return { ...ids, names: words.titles[1], trigger: waiting.locator('[data-asks="chapter.cancelGeneration"]') };
    },
    state: async (page, ids) => (await server.api.get(chapterUrl(ids.product.id, ids.first)))?.status,
    async done(page, ids) {
      await until('the generation to be cancelled', async () => (await this.state(page, ids)) === 'cancelled');
      await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    },
  },
  'chapter.batchCancel': {
    async prepare(page, words) {
      const ids = await productWithOutline(words);
      await useProvider([chatAnswerStep('# Never sent', { hold: true })]);
      await openChapter(page, ids.product.id, ids.module);
      const card = page.getByTestId('chapter-batch');
      await card.getByRole('button', { name: words.batchStart, exact: true }).click();
      const status = card.getByTestId('chapter-batch-status');
      await status.and(page.locator('[data-status="queued"], [data-status="running"]')).waitFor();
      return { ...ids, status, names: null, trigger: card.locator('[data-asks="chapter.batchCancel"]') };
    },
    async state(page, ids) {
      const status = await ids.status.getAttribute('data-status');
      return status === 'queued' || status === 'running' ? 'live' : status;
    },
    async done(page, ids) {
      await ids.status.and(page.locator('[data-status="cancelled"]')).waitFor();
      await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    },
  },
  'extraction.cancel': {
    async prepare(page, words) {
      const root = mkdtempSync(join(tmpdir(), 'qorva-confirm-material-'));
      runnerDirs.push(root);
      mkdirSync(join(root, 'req'), { recursive: true });
      writeFileSync(join(root, 'req', 'shop.md'), `## Orders\nPlace an order\n${'word '.repeat(1400)}\n`);
      serial += 1;
      const product = await server.api.post('/products', {
        name: `confirm_material_${serial}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/', rootPath: root,
      });
      await useProvider([chatAnswerStep('{"modules":[]}', { hold: true })]);
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      const card = page.getByTestId('extraction');
      await card.getByRole('button', { name: words.extract, exact: true }).click();
      await card.locator('[data-testid="extraction-run"][data-status="running"]').waitFor();
      return { product, names: null, trigger: card.locator('[data-asks="extraction.cancel"]') };
    },
    state: async (page, ids) => (await server.api.get(`/generation/products/${ids.product.id}/extractions`)).map((run) => run.status),
    async done(page, ids) {
      await until('the extraction to be cancelled', async () => (await this.state(page, ids))[0] === 'cancelled');
      await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    },
  },
  'clone.cancel': {
    async prepare(page, words) {
      // A zh-CN product whose docs the model is translating, never answering.
      const root = mkdtempSync(join(tmpdir(), 'qorva-confirm-clone-'));
      runnerDirs.push(root);
      mkdirSync(join(root, 'qorva-docs', 'cn'), { recursive: true });
      writeFileSync(join(root, 'qorva-docs', 'cn', 'README.md'), '# README-BODY\n');
      serial += 1;
      const product = await server.api.post('/products', {
        name: `confirm_clone_${serial}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/', rootPath: root,
      });
      await useProvider([chatAnswerStep('# Never sent', { match: 'README-BODY', hold: true })]);
      await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
      const card = page.getByTestId('clone-card');
      await card.getByRole('button', { name: words.cloneStart, exact: true }).click();
      await card.locator('[data-step="translatingDocs"][data-status="running"]').waitFor();
      return { product, root, names: words.cloneLanguage, trigger: card.locator('[data-asks="clone.cancel"]') };
    },
    state: async (page, ids) => ({
      status: (await server.api.get(`/products/${ids.product.id}/clones/latest`))?.status,
      copy: existsSync(join(ids.root, 'qorva-docs', 'en')),
    }),
    async done(page, ids) {
      await until('the copy to be cancelled', async () => (await this.state(page, ids)).status === 'cancelled');
      assert.equal(existsSync(join(ids.root, 'qorva-docs', 'en')), false, 'a cancelled copy keeps nothing it made');
      await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    },
  },
  'screenshotRefresh.cancel': {
    own: () => startServer(endlessAgentEnv()),
    async prepare(page, words, own) {
      await own.api.post('/models', {
        name: 'Agent', provider: 'openai', model: 'agent-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test',
        modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
      });
      const product = await own.api.post('/products', {
        name: 'confirm_refresh', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
      });
      // Docs whose chapter shows one screenshot, as the agent would retake it.
      const root = join(own.dir, 'confirm_refresh', 'docs');
      const write = (path, data) => { mkdirSync(dirname(join(root, path)), { recursive: true }); writeFileSync(join(root, path), data); };
      write('README.md', '# confirm_refresh\n');
      write('chapters/1.md', '# Sign in\n\n![Sign in](1.assets/login.png)\n');
      write('chapters/1.assets/login.png', 'old login');
      execFileSync('sqlite3', [join(own.dir, 'data', 'qorva.sqlite'),
        `UPDATE project SET docs_path = '${root.replaceAll("'", "''")}' WHERE id = ${product.id};`]);
      await page.goto(`${own.url}/document-generation/?productId=${product.id}`);
      const card = page.getByTestId('screenshot-refresh');
      await card.getByRole('button', { name: words.refreshStart, exact: true }).click();
      await card.locator('[data-testid="screenshot-refresh-job"][data-status="running"]').waitFor();
      return { own, product, root, names: null, trigger: card.locator('[data-asks="screenshotRefresh.cancel"]') };
    },
    state: async (page, ids) => ({
      status: (await ids.own.api.get(`/products/${ids.product.id}/screenshot-refreshes/latest`))?.status,
      image: readFileSync(join(ids.root, 'chapters/1.assets/login.png'), 'utf8'),
    }),
    async done(page, ids) {
      await until('the refresh to be cancelled', async () => (await this.state(page, ids)).status === 'cancelled');
      assert.equal(readFileSync(join(ids.root, 'chapters/1.assets/login.png'), 'utf8'), 'old login', 'the image not done keeps its original');
    },
  },
};

// Asked on a platform the fake one stands in for, walked in the publishing
// test, which finds each question by its action.
const WALKED_IN_PUBLISHING = ['publishing.removeDomain', 'publishing.releaseSubdomain', 'publishing.withdraw', 'publishing.rollback'];

test('every action in the list of those that replace, remove, cancel or discard has a walk', () => {
  assert.deepEqual(destructiveActions().sort(), [...Object.keys(WALKS), ...WALKED_IN_PUBLISHING].sort());
  const publishing = readFileSync(join(import.meta.dirname, 'publishing.test.mjs'), 'utf8');
  for (const action of WALKED_IN_PUBLISHING) assert.ok(publishing.includes(`data-asks="${action}"`), `the publishing test walks ${action}`);
});

// Of the actions whose button goes once their work ends, the ones that ask
// are walked above; the others (the live exploration's and the batch's own
// controls) are walked in the exploration test, which finds each by its mark.
test('every action whose button goes once its work ends is walked for the focus', () => {
  const exploration = readFileSync(join(import.meta.dirname, 'exploration.test.mjs'), 'utf8');
  for (const action of SELF_ENDING.filter((id) => !WALKS[id])) {
    assert.ok(exploration.includes(`'${action}'`), `the exploration test walks ${action}`);
  }
});

for (const action of destructiveActions().filter((id) => !WALKED_IN_PUBLISHING.includes(id))) {
  for (const [language, words] of Object.entries(LANGUAGES)) {
    test(`${action} asks in ${language}, Escape and Cancel change nothing, and the answer does it`, { skip: !WALKS[action] && 'no walk' }, async () => {
      const walk = WALKS[action];
      // A walk that needs a server of its own starts it.
      const own = walk.own ? await walk.own() : null;
      const { page, context, seen } = await openPage(browser, own ?? server, { locale: words.locale });
      try {
        const ids = await walk.prepare(page, words, own);
        await ids.trigger.waitFor();
        const before = await walk.state(page, ids);
        const dialog = page.locator(`[role="dialog"][data-asks="${action}"]`);
        for (const leave of ['Escape', 'Cancel']) {
          await ids.trigger.click();
          await dialog.waitFor();
          const text = await dialog.innerText();
          if (language === 'en') assert.doesNotMatch(text, CJK, `${action}: the question is in English`);
          else assert.match(text, CJK, `${action}: the question is in Chinese`);
          if (ids.names) assert.ok(text.includes(ids.names), `${action}: the question names what goes (${ids.names}): ${text}`);
          const buttons = dialog.locator('.modal-foot button');
          assert.equal(await buttons.first().innerText(), words.cancel, `${action}: Cancel comes first`);
          if (leave === 'Escape') await page.keyboard.press('Escape');
          else await buttons.first().click();
          await dialog.waitFor({ state: 'detached' });
          await pageSettled(page);
          assert.deepEqual(await walk.state(page, ids), before, `${action}: ${leave} leaves everything as it was`);
        }
        // The answer may take the trigger away (a cancel ends its job, a
        // remove takes its row): the focus goes on in the same card, never
        // to the page, both once the question has gone and once the work
        // has ended. An answer that leaves the page is the new page's.
        const leaves = (await ids.trigger.evaluate((element) => !element.closest('main')));
        if (SELF_ENDING.includes(action)) assert.equal(await ids.trigger.getAttribute('data-ends-itself'), action, `${action}: its button carries its mark`);
        if (!leaves) await markFocusBox(ids.box ?? ids.trigger);
        await ids.trigger.click();
        await dialog.locator('.modal-foot button').last().click();
        await dialog.waitFor({ state: 'detached' });
        if (!leaves) await focusStaysInBox(page, `after ${action} was answered`);
        await walk.done(page, ids, before);
        if (SELF_ENDING.includes(action)) {
          // Its job's end takes the button away (or leaves it disabled).
          await until(`${action}: its button to go or be disabled once the work has ended`, () => ids.trigger.evaluateAll((buttons) => buttons.every((button) => button.disabled)));
          await focusStaysInBox(page, `once ${action} has done its work`);
        }
        assert.deepEqual(seen.pageErrors, []);
        assert.deepEqual(seen.outside, []);
      } finally {
        await context.close();
        await own?.stop();
      }
    });
  }
}

// The copy's own case: a chapter written by hand is kept when the writer says no.
test('a copy onto a written chapter says so, and Cancel keeps its text', async () => {
  const words = LANGUAGES.en;
  const { page, context } = await openPage(browser, server, { locale: words.locale });
  try {
    const ids = await WALKS['chapter.copyOver'].prepare(page, words);
    await ids.trigger.click();
    const dialog = page.locator('[role="dialog"][data-asks="chapter.copyOver"]');
    await dialog.getByText('already has a chapter').waitFor();
    await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await pageSettled(page);
    assert.equal((await chapterOf(ids.product.id, ids.second)).markdown, '# Target\n\nwritten by hand');
  } finally {
    await context.close();
  }
});
