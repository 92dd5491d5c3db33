// A node moves anywhere in the outline without a drag: "Move to…" in its
// panel, by keyboard alone and by tap, under another parent and one level
// up, through the same move the drag makes; its chapter goes with it. And
// each node of the outline's trees is named by its title (with the facts
// it shows beside it), its toggle and buttons by their own names.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, openPage, seedExtractionRun, server, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

let serial = 0;
async function productWithOutline() {
  serial += 1;
  const product = await server.api.post('/products', {
    name: `move_app_${serial}`, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/',
  });
  const runId = seedExtractionRun(server, product.id, [
    { name: 'Accounts', features: [{ name: 'Sign in', scenarios: [{ name: 'With e-mail' }] }, { name: 'Sign out' }] },
    { name: 'Orders', features: [{ name: 'Order list' }] },
  ]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  return product;
}

// The outline as the server has it: each node's parent's title and depth, by title.
async function placesOf(productId) {
  const places = {};
  const walk = (nodes, parent) => nodes.forEach((node) => {
    places[node.title] = { parent, depth: node.depth, id: node.id };
    walk(node.children, node.title);
  });
  walk((await server.api.get(`/generation/products/${productId}/outline`)).nodes, null);
  return places;
}

const chapterUrl = (productId, nodeId) => `/generation/products/${productId}/chapters/${nodeId}`;

// How a writer does each step: by keys alone, or by taps on a phone.
const WAYS = {
  keyboard: {
    options: {},
    async choose(page, title) {
      const item = page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) });
      await item.focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((wanted) => document.querySelector('#node-title')?.value === wanted, title);
    },
    async moveTo(page, label) {
      const select = page.locator('#node-move-to');
      await select.focus();
      // A closed select steps through its options with the arrow keys.
      const labels = await select.locator('option').allInnerTexts();
      const from = labels.indexOf(await select.locator('option:checked').innerText());
      const to = labels.findIndex((text) => text.trim() === label);
      assert.ok(to >= 0, `"${label}" is offered (${labels.join(' | ')})`);
      for (let i = from; i !== to; i += to > from ? 1 : -1) await page.keyboard.press(to > from ? 'ArrowDown' : 'ArrowUp');
      assert.equal((await select.locator('option:checked').innerText()).trim(), label);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Move');
      await page.keyboard.press('Enter');
    },
  },
  touch: {
    options: { viewport: { width: 360, height: 740 }, phone: true },
    async choose(page, title) {
      await page.getByTestId('outline-node').locator('.tree-title', { hasText: new RegExp(`^${title}$`) }).tap();
      await page.waitForFunction((wanted) => document.querySelector('#node-title')?.value === wanted, title);
    },
    async moveTo(page, label) {
      const select = page.locator('#node-move-to');
      const value = await select.locator('option').evaluateAll((options, wanted) =>
        options.find((option) => option.textContent.trim() === wanted)?.value, label);
      assert.notEqual(value, undefined, `"${label}" is offered`);
      await select.selectOption(value);
      await page.getByTestId('node-move').getByRole('button', { name: 'Move', exact: true }).tap();
    },
  },
};

for (const [way, steps] of Object.entries(WAYS)) {
  test(`a node is moved under another parent and one level up by ${way}, its chapter kept`, async () => {
    const product = await productWithOutline();
    const before = await placesOf(product.id);
    await server.api.put(chapterUrl(product.id, before['Sign in'].id), { markdown: '# Sign in\n\nwritten by hand', baseUpdatedAt: '' });
    const { page, context, seen } = await openPage(browser, server, { locale: 'en', ...steps.options });
    try {
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      await page.getByTestId('outline-node').first().waitFor();

      // Under another parent: the feature and its scenario go to the other module.
      await steps.choose(page, 'Sign in');
      await steps.moveTo(page, 'Orders');
      await page.waitForFunction(() => document.activeElement?.closest('[role="treeitem"]')?.querySelector('.tree-title')?.textContent === 'Sign in');
      let places = await placesOf(product.id);
      assert.deepEqual([places['Sign in'].parent, places['Sign in'].depth], ['Orders', 2]);
      assert.deepEqual([places['With e-mail'].parent, places['With e-mail'].depth], ['Sign in', 3]);
      assert.equal(places['Sign in'].id, before['Sign in'].id, 'the same node, not a copy');

      // One level up: it becomes a module of its own.
      await steps.choose(page, 'Sign in');
      await steps.moveTo(page, 'Top level (module)');
      await page.waitForFunction(() => document.activeElement?.closest('[role="treeitem"]')?.getAttribute('aria-level') === '1');
      places = await placesOf(product.id);
      assert.deepEqual([places['Sign in'].parent, places['Sign in'].depth], [null, 1]);
      assert.deepEqual([places['With e-mail'].parent, places['With e-mail'].depth], ['Sign in', 2]);

      // The chapter went with it.
      const chapter = await server.api.get(chapterUrl(product.id, before['Sign in'].id));
      assert.equal(chapter.markdown, '# Sign in\n\nwritten by hand');
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

test('"Move to…" offers no place the node cannot go', async () => {
  const product = await productWithOutline();
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await WAYS.keyboard.choose(page, 'Sign in');
    const offered = (await page.locator('#node-move-to option').allInnerTexts()).map((text) => text.trim());
    // Never itself or its own scenario, and never a feature: with its scenario it would be too deep there.
    for (const never of ['Sign in', 'With e-mail', 'Sign out', 'Order list']) assert.ok(!offered.includes(never), `${never} is not offered: ${offered}`);
    for (const ok of ['Top level (module)', 'Accounts', 'Orders']) assert.ok(offered.includes(ok), `${ok} is offered: ${offered}`);
  } finally {
    await context.close();
  }
});

test("each tree node is named by its title, its toggle and buttons apart", async () => {
  const product = await productWithOutline();
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  try {
    for (const [folder, testId] of [['document-preparation', 'outline-node'], ['document-generation', 'chapter-node']]) {
      await page.goto(`${server.url}/${folder}/?productId=${product.id}`);
      const item = page.getByTestId(testId).filter({ has: page.locator('.tree-title', { hasText: /^Accounts$/ }) });
      await item.waitFor();
      assert.equal(await item.getAttribute('role'), 'treeitem');
      // The name the browser gives the item, as a screen reader reads it:
      // its title first, then what it shows beside it, never its controls.
      const named = page.getByRole('treeitem', { name: /^Accounts(\s|$)/ });
      await named.waitFor();
      assert.equal(await named.count(), 1, `${folder}: one item named by "Accounts"`);
      assert.equal(await page.getByRole('treeitem', { name: /Close|Open|Move up|Move down/ }).count(), 0, `${folder}: no item named by its buttons`);
      await item.getByRole('button', { name: 'Close', exact: true }).waitFor();
      if (folder === 'document-preparation') {
        await item.getByRole('button', { name: 'Move up', exact: true }).waitFor();
      }
    }
  } finally {
    await context.close();
  }
});
