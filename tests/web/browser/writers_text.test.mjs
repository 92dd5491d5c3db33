// What the writer types stays, whatever the interface receives meanwhile: a
// chat's next message typed while the answer is awaited is there after the
// answer (the chapter's and the document's chats, the website assistant's
// "Accept the draft"); a node's summary typed and not saved stays when the
// whole outline comes back (an exclusion after another tab renamed the node,
// a proposal applied), the texts the writer did not change take the stored
// ones, and a text both changed shows the conflict. In both languages.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, chatAnswerStep, needs, openPage, seedExtractionRun, server, startProvider, until, useServerAndBrowser, useWriterModel } from './harness.mjs';

useServerAndBrowser();
let provider;
before(async () => {
  provider = await startProvider();
});
// The model the chats ask: the fake provider, made once.
const useModel = () => useWriterModel(provider);
after(() => {
  provider?.child.kill('SIGTERM');
});

const WORDS = {
  en: { send: 'Send', open: 'Open the AI reviser', apply: 'Apply selected', exclude: 'Exclude', include: 'Include again',
    draftIt: 'Draft it', accept: 'Accept the draft', save: 'Save' },
  'zh-CN': { send: '发送', open: '打开 AI 修订', apply: '应用所选', exclude: '排除', include: '取消排除',
    draftIt: '生成草稿', accept: '采用草稿', save: '保存' },
};
const LANGUAGES = [{ lang: 'en', locale: 'en-US' }, { lang: 'zh-CN', locale: 'zh-CN' }];

async function productWithOutline(name, extra = {}) {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', ...extra,
  });
  const runId = seedExtractionRun(server, product.id, [{ name: 'Accounts', features: [{ name: 'Sign in' }, { name: 'Sign out' }] }]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const ids = {};
  const walk = (nodes) => nodes.forEach((node) => { ids[node.title] = node.id; walk(node.children); });
  walk(outline.nodes);
  return { product, ids };
}

// The page's requests to a path ending in `suffix` wait, unsent, until released.
async function holdRequests(page, suffix) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const held = [];
  await page.route((url) => url.pathname.endsWith(suffix), async (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    held.push(route.request().url());
    await gate;
    return route.continue();
  });
  return { release, held };
}

for (const language of LANGUAGES) {
  const words = WORDS[language.lang];

  test(`a next message typed while the answer is awaited is kept after it in ${language.lang}`, needs('products', 'outline', 'chapters', 'authoring', 'website'), async () => {
    const { product, ids } = await productWithOutline(`next_message_${language.lang.replace('-', '_')}`, { hasWebsite: true });
    const nodeId = ids['Sign in'];
    await useModel();
    await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
    const chapterProposal = { summary: 'Steps added', operations: [{ type: 'chapter.replace', nodeId, markdown: '# Sign in\n\nType your name.' }] };
    const outlineProposal = { summary: 'Titles made one', operations: [{ type: 'outline.updateTitle', nodeId, title: 'Sign in to the shop' }] };
    const site = { reply: 'A faster page', data: { root: { props: { siteTitle: 'Shop' } }, content: [{ type: 'Hero', props: { id: 'hero', title: 'Fast' } }] } };
    await provider.script([chatAnswerStep(JSON.stringify(chapterProposal)), chatAnswerStep(JSON.stringify(outlineProposal)),
      chatAnswerStep(JSON.stringify(site))]);
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale });
    try {
      // The chapter's chat.
      await page.goto(`${server.url}/document-generation/?productId=${product.id}`);
      await page.locator(`[data-testid="chapter-node"][data-node-id="${nodeId}"] .tree-title`).click();
      const chapterChat = page.getByTestId('chapter-chat');
      let hold = await holdRequests(page, `/chapters/${nodeId}/chat`);
      await page.locator('#chat-instruction').fill('Add the steps');
      await chapterChat.getByRole('button', { name: words.send }).click();
      await until('the message to be sent', async () => hold.held.length === 1);
      await page.locator('#chat-instruction').fill('And then the next one');
      hold.release();
      await chapterChat.getByTestId('chat-proposal').waitFor();
      assert.equal(await page.locator('#chat-instruction').inputValue(), 'And then the next one', 'the chapter chat kept the next message');
      await page.unrouteAll({ behavior: 'wait' });

      // The document's chat.
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      const documentChat = page.getByTestId('document-chat');
      await documentChat.getByRole('button', { name: words.open }).click();
      hold = await holdRequests(page, '/chat');
      await page.locator('#document-chat-instruction').fill('Make the titles one');
      await documentChat.getByRole('button', { name: words.send }).click();
      await until('the message to be sent', async () => hold.held.length === 1);
      await page.locator('#document-chat-instruction').fill('Then shorten them');
      hold.release();
      await documentChat.getByTestId('chat-proposal').waitFor();
      assert.equal(await page.locator('#document-chat-instruction').inputValue(), 'Then shorten them', 'the document chat kept the next message');
      await page.unrouteAll({ behavior: 'wait' });

      // The website assistant: its draft accepted after a next message was typed.
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      const assistant = page.getByTestId('website-assistant');
      await assistant.locator('#website-instruction').fill('Make it faster');
      await assistant.getByRole('button', { name: words.draftIt }).click();
      await assistant.getByTestId('website-draft').waitFor();
      await assistant.locator('#website-instruction').fill('Now a calmer one');
      await assistant.getByRole('button', { name: words.accept, exact: true }).click();
      assert.equal(await assistant.locator('#website-instruction').inputValue(), 'Now a calmer one', 'accepting the draft kept the next message');
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test(`a node's typed summary stays when the whole outline comes back in ${language.lang}`, needs('products', 'outline', 'authoring'), async () => {
    const { product, ids } = await productWithOutline(`node_summary_${language.lang.replace('-', '_')}`);
    const nodeId = ids['Sign in'];
    await useModel();
    const outlineUrl = `/generation/products/${product.id}/outline`;
    const stored = async () => (await server.api.get(outlineUrl)).nodes.flatMap((node) => [node, ...node.children]).find((node) => node.id === nodeId);
    const mine = await openPage(browser, server, { locale: language.locale });
    const other = await openPage(browser, server, { locale: language.locale });
    try {
      for (const { page } of [mine, other]) {
        await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
        await page.locator(`[role="treeitem"][data-tree-id="${nodeId}"] .tree-title`).first().click();
        await page.locator('#node-title').waitFor();
      }
      const page = mine.page;
      const panel = page.getByTestId('node-panel');
      await page.locator('#node-summary').fill('How one signs in, typed here');

      // Another tab renames the node; this one excludes it: the outline comes
      // back whole, with the new title, and the summary typed stays.
      await other.page.locator('#node-title').fill('Signing in');
      await other.page.getByTestId('node-panel').getByRole('button', { name: words.save, exact: true }).click();
      await until('the other tab\'s title stored', async () => (await stored()).title === 'Signing in');
      await panel.getByRole('button', { name: words.exclude, exact: true }).click();
      await panel.getByRole('button', { name: words.include, exact: true }).waitFor();
      assert.equal(await page.locator('#node-summary').inputValue(), 'How one signs in, typed here');
      assert.equal(await page.locator('#node-title').inputValue(), 'Signing in', 'the title not changed here is the stored one');
      assert.equal(await panel.getByTestId('node-conflict').count(), 0);
      await panel.getByRole('button', { name: words.include, exact: true }).click();
      await panel.getByRole('button', { name: words.exclude, exact: true }).waitFor();
      assert.equal(await page.locator('#node-summary').inputValue(), 'How one signs in, typed here');

      // A proposal applied by the document chat renames it again: the summary still stays.
      await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
      await provider.script([chatAnswerStep(JSON.stringify({ summary: 'Renamed', operations: [{ type: 'outline.updateTitle', nodeId, title: 'Sign in to the shop' }] }))]);
      const documentChat = page.getByTestId('document-chat');
      await documentChat.getByRole('button', { name: words.open }).click();
      await page.locator('#document-chat-instruction').fill('Rename it');
      await documentChat.getByRole('button', { name: words.send }).click();
      await documentChat.getByRole('button', { name: words.apply }).click();
      await until('the title applied', async () => (await page.locator('#node-title').inputValue()) === 'Sign in to the shop');
      assert.equal(await page.locator('#node-summary').inputValue(), 'How one signs in, typed here');

      // The summary saved: only it is sent, over the titles stored meanwhile.
      await panel.getByRole('button', { name: words.save, exact: true }).click();
      await until('the summary stored', async () => (await stored()).summary === 'How one signs in, typed here');
      assert.equal((await stored()).title, 'Sign in to the shop');

      // Both change the summary: the outline coming back shows the conflict and keeps this tab's text.
      await page.locator('#node-summary').fill('Mine, once more');
      await other.page.reload();
      await other.page.locator(`[role="treeitem"][data-tree-id="${nodeId}"] .tree-title`).first().click();
      await other.page.locator('#node-summary').fill('Theirs, meanwhile');
      await other.page.getByTestId('node-panel').getByRole('button', { name: words.save, exact: true }).click();
      await until('the other tab\'s summary stored', async () => (await stored()).summary === 'Theirs, meanwhile');
      await panel.getByRole('button', { name: words.exclude, exact: true }).click();
      await panel.getByRole('button', { name: words.include, exact: true }).waitFor();
      await panel.getByTestId('node-conflict').waitFor();
      assert.equal(await page.locator('#node-summary').inputValue(), 'Mine, once more');
      assert.deepEqual(mine.seen.pageErrors, []);
    } finally {
      await mine.context.close();
      await other.context.close();
    }
  });
}

test('the outline\'s version picker asks about another version, whether a node is open or not', needs('products', 'outline'), async () => {
  const { product, ids } = await productWithOutline('version_question_app');
  const outlineUrl = `/generation/products/${product.id}/outline`;
  await server.api.post(`${outlineUrl}/versions`, {});
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  const question = page.locator('[role="dialog"][data-asks="page.leaveUnsaved"]');
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await page.waitForFunction(() => document.querySelectorAll('#outline-version option').length === 2);
    const current = (await server.api.get(outlineUrl)).document.id;
    const other = (await page.locator('#outline-version option').evaluateAll((options) => options.map((o) => Number(o.value))))
      .find((id) => id !== current);
    // No node open, a module's title typed: the question is about the version.
    await page.locator('#module-title').fill('A module typed');
    await page.locator('#outline-version').selectOption(String(other));
    await question.getByText('Open another version?').waitFor();
    assert.equal(await question.getByText('Open another node?').count(), 0);
    await question.getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await page.locator('#module-title').inputValue(), 'A module typed');
    // A node open with its title typed: the same question (on the page loaded afresh).
    await page.locator('#module-title').fill('');
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await page.waitForFunction(() => document.querySelectorAll('#outline-version option').length === 2);
    await page.locator(`[role="treeitem"][data-tree-id="${ids['Sign in']}"] .tree-title`).first().click();
    await page.locator('#node-title').fill('Sign in, typed');
    await page.locator('#outline-version').selectOption(String(other));
    await question.getByText('Open another version?').waitFor();
    await question.getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await page.locator('#node-title').inputValue(), 'Sign in, typed');
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});
