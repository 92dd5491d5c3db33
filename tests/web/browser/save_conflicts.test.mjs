// Two tabs on one record, each saving from what it loaded: a save over a
// change the tab did not see is refused, the writer's text stays on screen,
// the saved version is shown on request, and the writer keeps theirs or
// takes the saved one only when asked; two tabs that changed different texts
// of an outline node both keep their change.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, needs, openPage, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

async function newProduct(name) {
  return server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/',
  });
}

test('a stale tab\'s save of the related information keeps its text and asks what to do', needs('products'), async () => {
  const product = await newProduct('conflict_notes_app');
  const english = await openPage(browser, server, { locale: 'en' });
  const chinese = await openPage(browser, server, { locale: 'zh-CN' });
  try {
    const tabA = english.page;
    const tabB = chinese.page;
    for (const tab of [tabA, tabB]) {
      await tab.goto(`${server.url}/project-overview/?productId=${product.id}`);
      await tab.locator('#related-info').waitFor();
    }
    const related = () => server.api.get(`/products/${product.id}/related-info`);
    const saveIn = (tab, name) => tab.getByTestId('related-info-card').getByRole('button', { name, exact: true }).click();

    await tabA.locator('#related-info').fill('Notes from tab A');
    await saveIn(tabA, 'Save');
    await until('tab A\'s notes stored', async () => (await related())?.info === 'Notes from tab A');

    // Tab B opened before A saved: its save is refused, its words stay.
    await tabB.locator('#related-info').fill('Notes from tab B');
    await saveIn(tabB, '保存');
    const conflictB = tabB.getByTestId('related-info-conflict');
    await conflictB.getByText('在你打开之后已在别处保存过').waitFor();
    assert.equal(await tabB.locator('#related-info').inputValue(), 'Notes from tab B');
    assert.equal((await related()).info, 'Notes from tab A', 'nothing was written over tab A\'s notes');
    assert.equal(await tabB.getByText('已保存', { exact: true }).count(), 0, 'no save says saved');

    // The saved version on request, beside the writer's own.
    await conflictB.getByRole('button', { name: '查看已保存的版本' }).click();
    await conflictB.getByTestId('save-conflict-stored').filter({ hasText: 'Notes from tab A' }).waitFor();
    assert.equal(await tabB.locator('#related-info').inputValue(), 'Notes from tab B');

    // Keeping theirs saves it over the version now seen.
    await conflictB.getByRole('button', { name: '保留我的修改并保存' }).click();
    await until('tab B\'s notes stored', async () => (await related()).info === 'Notes from tab B');
    await conflictB.waitFor({ state: 'detached' });

    // Tab A is now the stale one; taking the saved version asks first.
    await tabA.locator('#related-info').fill('Notes from tab A, again');
    await saveIn(tabA, 'Save');
    const conflictA = tabA.getByTestId('related-info-conflict');
    await conflictA.getByText('was saved elsewhere after you opened it').waitFor();
    await conflictA.getByRole('button', { name: 'Take the saved version…' }).click();
    assert.equal(await tabA.locator('#related-info').inputValue(), 'Notes from tab A, again', 'the question comes first');
    await conflictA.getByText('Replace your changes here with the saved version?').waitFor();
    await conflictA.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await tabA.locator('#related-info').inputValue(), 'Notes from tab A, again');
    await conflictA.getByRole('button', { name: 'Take the saved version…' }).click();
    await conflictA.getByRole('button', { name: 'Replace', exact: true }).click();
    await until('tab A shows the saved notes', async () =>
      (await tabA.locator('#related-info').inputValue()) === 'Notes from tab B');
    assert.equal((await related()).info, 'Notes from tab B');
  } finally {
    await english.context.close();
    await chinese.context.close();
  }
});

test('two tabs that change different texts of one outline node both keep theirs', needs('products', 'outline'), async () => {
  const product = await newProduct('conflict_node_app');
  const runId = seedExtractionRun(server, product.id, [{ name: 'Orders', features: [{ name: 'Pay' }] }]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const orders = outline.nodes.find((node) => node.title === 'Orders');
  const stored = async () => {
    const view = await server.api.get(`/generation/products/${product.id}/outline`);
    return view.nodes.find((node) => node.id === orders.id);
  };
  const first = await openPage(browser, server, { locale: 'en' });
  const second = await openPage(browser, server, { locale: 'en' });
  try {
    for (const { page } of [first, second]) {
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      await page.locator(`[role="treeitem"][data-tree-id="${orders.id}"] .tree-title`).first().click();
      await page.locator('#node-title').waitFor();
    }
    const panel = (page) => page.getByTestId('node-panel');
    await first.page.locator('#node-summary').fill('Everything about orders');
    await panel(first.page).getByRole('button', { name: 'Save', exact: true }).click();
    await until('the summary stored', async () => (await stored()).summary === 'Everything about orders');

    await second.page.locator('#node-title').fill('Orders and payments');
    await panel(second.page).getByRole('button', { name: 'Save', exact: true }).click();
    await until('the title stored beside the summary', async () => (await stored()).title === 'Orders and payments');
    assert.equal((await stored()).summary, 'Everything about orders', 'the first tab\'s summary is kept');
    assert.equal(await second.page.getByTestId('node-conflict').count(), 0);

    // The same text changed by the first tab, from what it loaded: told, kept.
    await first.page.locator('#node-title').fill('Orders only');
    await panel(first.page).getByRole('button', { name: 'Save', exact: true }).click();
    await panel(first.page).getByTestId('node-conflict').getByText('This node was saved elsewhere').waitFor();
    assert.equal(await first.page.locator('#node-title').inputValue(), 'Orders only');
    assert.equal((await stored()).title, 'Orders and payments');
    // An outline read again meanwhile (the node excluded) replaces nothing.
    await panel(first.page).getByRole('button', { name: 'Exclude', exact: true }).click();
    await until('the node excluded', async () => (await stored()).excluded === true);
    await panel(first.page).getByRole('button', { name: 'Include again', exact: true }).waitFor();
    assert.equal(await first.page.locator('#node-title').inputValue(), 'Orders only');
    await panel(first.page).getByTestId('node-conflict').waitFor();
  } finally {
    await first.context.close();
    await second.context.close();
  }
});

test('two tabs of the website editor keep each other\'s parts and are told of the same one', needs('products', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'conflict_site_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const stored = () => server.api.get(`/products/${product.id}/website`);
  const first = await openPage(browser, server, { locale: 'en' });
  const second = await openPage(browser, server, { locale: 'zh-CN' });
  try {
    for (const { page } of [first, second]) {
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      await page.locator('#website-site-title').waitFor();
    }
    // The site's settings in one tab, the home page's blocks in the other.
    await first.page.locator('#website-site-title').fill('Parcels');
    await first.page.getByRole('button', { name: 'Save', exact: true }).click();
    await first.page.getByText('Website saved').waitFor();
    const hero = second.page.getByTestId('website-blocks').locator('[data-block-type="Hero"] #block-0-title');
    await hero.fill('Delivered in a day');
    await second.page.getByRole('button', { name: '保存', exact: true }).click();
    await second.page.getByText('网站已保存').waitFor();
    const both = await stored();
    assert.equal(both.data.root.props.siteTitle, 'Parcels');
    assert.equal(both.data.content.find((block) => block.type === 'Hero').props.title, 'Delivered in a day');

    // The second tab's save answered the site with both parts, so its own
    // next change is based on them; the first tab never saw the hero's.
    assert.equal(await second.page.locator('#website-site-title').inputValue(), 'Parcels');
    const firstHero = first.page.getByTestId('website-blocks').locator('[data-block-type="Hero"] #block-0-title');
    await firstHero.fill('Same-day delivery');
    await first.page.getByRole('button', { name: 'Save', exact: true }).click();
    const conflict = first.page.getByTestId('website-conflict');
    await conflict.getByText('was saved elsewhere after you opened it').waitFor();
    assert.equal(await firstHero.inputValue(), 'Same-day delivery');
    assert.equal((await stored()).data.content.find((block) => block.type === 'Hero').props.title, 'Delivered in a day');
    await conflict.getByRole('button', { name: 'Show the saved version' }).click();
    await conflict.getByTestId('save-conflict-stored').filter({ hasText: 'Delivered in a day' }).waitFor();
    assert.equal(await firstHero.inputValue(), 'Same-day delivery', 'showing the saved version replaces nothing');
    await conflict.getByRole('button', { name: 'Keep mine and save' }).click();
    await until('the first tab\'s hero stored', async () =>
      (await stored()).data.content.find((block) => block.type === 'Hero').props.title === 'Same-day delivery');
    assert.equal((await stored()).data.root.props.siteTitle, 'Parcels');
  } finally {
    await first.context.close();
    await second.context.close();
  }
});
