// Text typed in an editor and not saved yet survives every way of leaving
// the page until the writer agrees to leave: a menu link, the product
// switcher and Back ask in the interface's dialog, closing or reloading asks
// through the browser's own question, and so does opening another node's
// chapter in its place; once saved, the page is left without a word.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, openPage, pageSettled, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

let serial = 0;
async function product(extra = {}) {
  serial += 1;
  return server.api.post('/products', {
    name: `leaving_app_${serial}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/', ...extra,
  });
}
async function productWithOutline() {
  const made = await product();
  const runId = seedExtractionRun(server, made.id, [{ name: 'Accounts', features: [{ name: 'Sign in' }, { name: 'Sign out' }] }]);
  const outline = await server.api.post(`/generation/products/${made.id}/outline/generate`, { runId });
  const ids = {};
  const walk = (nodes) => nodes.forEach((node) => { ids[node.title] = node.id; walk(node.children); });
  walk(outline.nodes);
  return { product: made, node: ids['Sign in'], other: ids['Sign out'] };
}

// Each editor: where it is, how to type into it, and how to read what it holds.
const EDITORS = {
  chapter: {
    async open(page) {
      const { product: made, node } = await productWithOutline();
      await page.goto(`${server.url}/document-generation/?productId=${made.id}`);
      await page.locator(`[data-testid="chapter-node"][data-node-id="${node}"] .tree-title`).click();
      return made;
    },
    type: (page) => page.locator('#chapter-markdown').fill('# Sign in\n\ntyped, not saved'),
    read: (page) => page.locator('#chapter-markdown').inputValue(),
    typed: '# Sign in\n\ntyped, not saved',
    unsaved: 'chapter-unsaved',
  },
  website: {
    async open(page) {
      const made = await product({ hasWebsite: true });
      await page.goto(`${server.url}/website/?productId=${made.id}`);
      return made;
    },
    type: (page) => page.locator('#website-site-title').fill('typed, not saved'),
    read: (page) => page.locator('#website-site-title').inputValue(),
    typed: 'typed, not saved',
    unsaved: 'website-unsaved',
  },
};

const question = (page) => page.locator('[role="dialog"][data-asks="page.leaveUnsaved"]');

// Asks, and keeps the page and its text when the writer says no (by Cancel
// or Escape in turn).
async function staysOnNo(page, editor, leave, how, what) {
  const url = page.url();
  await leave();
  await question(page).waitFor();
  if (how === 'Escape') await page.keyboard.press('Escape');
  else await question(page).getByRole('button', { name: 'Cancel', exact: true }).click();
  await question(page).waitFor({ state: 'detached' });
  await pageSettled(page);
  assert.equal(page.url(), url, `${what}: the page stays`);
  assert.equal(await editor.read(page), editor.typed, `${what}: the typed text stays`);
  if (editor.unsaved) await page.getByTestId(editor.unsaved).waitFor();
}

for (const [name, editor] of Object.entries(EDITORS)) {
  test(`unsaved text in the ${name} editor survives a menu link, the product switcher and Back until the writer agrees`, async () => {
    const other = await product();
    const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
    try {
      // A page before this one, for Back to go to.
      await page.goto(`${server.url}/projects/`);
      await page.locator('main h1').waitFor();
      const made = await editor.open(page);
      await editor.type(page);
      await page.getByTestId(editor.unsaved).waitFor();

      const link = page.locator('#shell-nav a[href^="/account/"]');
      await staysOnNo(page, editor, () => link.click(), 'Cancel', 'a menu link');
      await staysOnNo(page, editor, () => link.click(), 'Escape', 'a menu link');

      const switcher = page.getByTestId('product-switcher');
      await staysOnNo(page, editor, () => switcher.selectOption(String(other.id)), 'Cancel', 'the product switcher');
      assert.equal(await switcher.inputValue(), String(made.id), 'the switcher still shows the product the page is on');

      await staysOnNo(page, editor, () => page.evaluate(() => history.back()), 'Cancel', 'Back');
      // Back asks again after a no.
      await staysOnNo(page, editor, () => page.evaluate(() => history.back()), 'Escape', 'Back a second time');

      // Closing or reloading asks through the browser, and a no keeps the page.
      const asked = [];
      const onDialog = (dialog) => {
        asked.push(dialog.type());
        void dialog.dismiss();
      };
      page.on('dialog', onDialog);
      await page.close({ runBeforeUnload: true });
      await until('the browser to ask before the tab closes', () => asked.includes('beforeunload'));
      assert.equal(page.isClosed(), false, 'the tab stays open on a no');
      page.off('dialog', onDialog);
      assert.equal(await editor.read(page), editor.typed);

      // The writer agrees: Back goes to the page before.
      await page.evaluate(() => history.back());
      await question(page).getByRole('button', { name: 'Leave without saving', exact: true }).click();
      await page.waitForURL(`${server.url}/projects/`);
      await page.locator('main h1').waitFor();
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

test('saved edits leave by a menu link without a question', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  try {
    await EDITORS.chapter.open(page);
    await EDITORS.chapter.type(page);
    await page.getByTestId('chapter-panel').getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByTestId('chapter-unsaved').waitFor({ state: 'detached' });
    await page.locator('#shell-nav a[href^="/account/"]').click();
    await page.waitForURL(/\/account\//);
    await page.locator('main h1').waitFor();
  } finally {
    await context.close();
  }
});

test('a product switched with nothing unsaved goes at once', async () => {
  const other = await product();
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  try {
    await EDITORS.website.open(page);
    await page.locator('#website-site-title').waitFor();
    await page.getByTestId('product-switcher').selectOption(String(other.id));
    await page.waitForURL(new RegExp(`productId=${other.id}`));
    assert.equal(await question(page).count(), 0);
  } finally {
    await context.close();
  }
});

test('opening another node on the Generation page asks before the unsaved chapter goes', async () => {
  const { product: made, node, other } = await productWithOutline();
  const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/document-generation/?productId=${made.id}`);
    const title = (id) => page.locator(`[data-testid="chapter-node"][data-node-id="${id}"] .tree-title`);
    await title(node).click();
    await EDITORS.chapter.type(page);
    const panelTitle = page.getByTestId('chapter-panel').locator('.card-head h2');
    await title(other).click();
    await question(page).getByText('Open another node?').waitFor();
    await question(page).getByRole('button', { name: 'Cancel', exact: true }).click();
    await question(page).waitFor({ state: 'detached' });
    assert.equal(await panelTitle.innerText(), 'Sign in');
    assert.equal(await EDITORS.chapter.read(page), EDITORS.chapter.typed);

    await title(other).click();
    await question(page).getByRole('button', { name: 'Leave without saving', exact: true }).click();
    await panelTitle.filter({ hasText: 'Sign out' }).waitFor();
    // With nothing unsaved, a node opens at once.
    await title(node).click();
    await panelTitle.filter({ hasText: 'Sign in' }).waitFor();
    assert.equal(await question(page).count(), 0);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// Places the walk of every view (typing.test.mjs) does not open by itself:
// the document chat behind its own button, and the exploration batch's notes,
// shown while no batch runs. Each holds the page like any other field.
const HIDDEN_PLACES = [
  {
    name: 'the document chat',
    async open(page, made) {
      await page.goto(`${server.url}/document-preparation/?productId=${made.id}`);
      await page.getByTestId('document-chat').getByRole('button', { name: 'Open the AI reviser', exact: true }).click();
      return page.locator('#document-chat-instruction');
    },
  },
  // A field no code of the interface knows of: one a page gains holds as any other.
  ...['textarea', 'div contenteditable="true"'].map((markup) => ({
    name: `a ${markup.split(' ')[0]} the page gains`,
    async open(page, made) {
      await page.goto(`${server.url}/project-overview/?productId=${made.id}`);
      await page.locator('main h1').waitFor();
      await page.evaluate((tag) => {
        const [name, ...attributes] = tag.split(' ');
        const field = document.createElement(name);
        for (const attribute of attributes) field.setAttribute(...attribute.replaceAll('"', '').split('='));
        field.id = 'gained-field';
        field.setAttribute('aria-label', 'Gained');
        document.querySelector('main').append(field);
      }, markup);
      const field = page.locator('#gained-field');
      return markup.startsWith('div')
        ? { fill: async (text) => { await field.click(); await page.keyboard.insertText(text); }, inputValue: () => field.innerText() }
        : field;
    },
  })),
  {
    name: 'the exploration batch\'s notes',
    async open(page, made) {
      await page.goto(`${server.url}/document-creation/?productId=${made.id}`);
      return page.locator('#batch-notes');
    },
  },
];
for (const place of HIDDEN_PLACES) {
  test(`text typed in ${place.name} asks before a menu link and Back`, async () => {
    const { product: made } = await productWithOutline();
    const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
    try {
      const field = await place.open(page, made);
      const editor = { read: () => field.inputValue(), typed: 'typed, not saved' };
      await field.fill(editor.typed);
      await staysOnNo(page, editor, () => page.locator('#shell-nav a[href^="/account/"]').click(), 'Cancel', 'a menu link');
      await staysOnNo(page, editor, () => page.evaluate(() => history.back()), 'Escape', 'Back');
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

// What must not ask: a field only visited, a field typed in and put back as
// it was, a field whose text was saved; and a dialog with nothing typed
// closes at once.
test('nothing typed, typed and put back, or saved: the page is left without a question, and Back needs no extra press', async () => {
  const { product: made, node, other } = await productWithOutline();
  const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/projects/`);
    await page.locator('main h1').waitFor();
    await page.goto(`${server.url}/project-overview/?productId=${made.id}`);
    const related = page.locator('#related-info');
    await related.waitFor();
    // Visited and left as it was.
    for (const id of ['#product-title', '#profile-homepage', '#related-info']) await page.locator(id).focus();
    await page.locator('#product-title').fill('Changed');
    await page.locator('#product-title').fill(await server.api.get(`/products/${made.id}`).then((view) => view.title ?? ''));
    // Typed and saved.
    await related.fill('saved notes');
    await related.locator('xpath=ancestor::section[contains(@class,"card")]').getByRole('button', { name: 'Save', exact: true }).click();
    await until('the notes to be stored', async () => (await server.api.get(`/products/${made.id}/related-info`))?.info === 'saved notes');
    await pageSettled(page);
    await page.locator('#shell-nav a[href^="/account/"]').click();
    await page.waitForURL(/\/account\//);
    assert.equal(await question(page).count(), 0);
    // Back comes to the overview once, and once more to the page before it.
    await page.goBack();
    await page.waitForURL(/\/project-overview\//);
    await page.goBack();
    await page.waitForURL(`${server.url}/projects/`);

    // A node's title saved: another node opens at once.
    await page.goto(`${server.url}/document-preparation/?productId=${made.id}`);
    const nodeTitle = (id) => page.locator(`[data-testid="outline-node"][data-node-id="${id}"] .tree-title`);
    await nodeTitle(node).click();
    await page.locator('#node-title').fill('Sign in, renamed');
    await page.getByTestId('node-panel').getByRole('button', { name: 'Save', exact: true }).click();
    await nodeTitle(node).filter({ hasText: 'Sign in, renamed' }).waitFor();
    await pageSettled(page);
    await nodeTitle(other).click();
    await until('the other node to open', async () => (await page.locator('#node-title').inputValue()) === 'Sign out');
    assert.equal(await question(page).count(), 0, 'a saved title does not ask');
    // Typed and not saved: another node asks, and the title stays on a no.
    await page.locator('#node-title').fill('Sign out, typed');
    await nodeTitle(node).click();
    await question(page).getByText('Open another node?').waitFor();
    await question(page).getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await page.locator('#node-title').inputValue(), 'Sign out, typed');

    // A dialog with nothing typed closes on Escape at once; with text it asks,
    // and "Close without saving" closes it.
    await page.goto(`${server.url}/blog-articles/?productId=${made.id}`);
    const create = page.getByRole('button', { name: 'New article', exact: true });
    const article = page.locator('[role="dialog"]').filter({ has: page.locator('#article-title') });
    await create.click();
    await article.waitFor();
    await page.keyboard.press('Escape');
    await article.waitFor({ state: 'detached' });
    await create.click();
    await page.locator('#article-title').fill('An article typed');
    await page.mouse.click(2, 2);
    await question(page).getByText('Close this dialog?').waitFor();
    await question(page).getByRole('button', { name: 'Close without saving', exact: true }).click();
    await article.waitFor({ state: 'detached' });
    assert.equal((await server.api.get(`/blog/articles/page?page=1&pageSize=20&productId=${made.id}`)).total, 0, 'nothing was saved');
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});
