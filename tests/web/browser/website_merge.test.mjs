// What two writers (or a writer and the website assistant) change in one
// site both survive, down to the field of a block: the caption and the site
// title typed while the assistant drafts stay once its draft is accepted,
// with the draft's own change taken, and a block the draft leaves out stays
// unless the writer asks to remove it; two tabs changing two fields of one
// block, two items of the feature grid and each adding a page all land on
// disk, through the server's merge and through "Keep mine"; a block one tab
// removes while the other edits it is a conflict named in either tab. In
// both languages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, chatAnswerStep, needs, openPage, server, until, useFakeProvider, useServerAndBrowser, useWriterModel } from './harness.mjs';

useServerAndBrowser();
const provider = useFakeProvider();
// The model the chats ask: the fake provider, made once.
const useModel = () => useWriterModel(provider());

const WORDS = {
  en: {
    locale: 'en-US', save: 'Save', saved: 'Website saved', draftIt: 'Draft it', accept: 'Accept the draft', keepMine: 'Keep mine and save',
    show: 'Show the saved version', addPage: 'Add page', removeLeftOut: 'Accept and remove the blocks it leaves out…', removeBlock: 'Remove block',
    grid: 'Feature grid', removed: '(removed)', siteTitle: 'Site title', cta: 'Call to action', colon: ': ',
  },
  zh: {
    locale: 'zh-CN', save: '保存', saved: '网站已保存', draftIt: '生成草稿', accept: '采用草稿', keepMine: '保留我的修改并保存',
    show: '查看已保存的版本', addPage: '添加页面', removeLeftOut: '采用草稿并删除它未包含的区块…', removeBlock: '删除区块',
    grid: '特性网格', removed: '（已删除）', siteTitle: '站点标题', cta: '行动号召', colon: '：',
  },
};

let serial = 0;
// A product whose stored site holds a hero, an image, a feature grid of
// three items and a call to action.
async function siteProduct(lang) {
  serial += 1;
  const product = await server.api.post('/products', {
    name: `merge_site_${lang}_${serial}`, environment: 'local', documentLanguage: lang === 'zh' ? 'zh-CN' : 'en',
    accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const site = (await server.api.get(`/products/${product.id}/website`)).data;
  site.root.props.siteTitle = 'Parcels';
  site.content = [
    { type: 'Hero', props: { id: 'hero', eyebrow: 'Help', title: 'Welcome', description: 'Start here' } },
    { type: 'ImageBlock', props: { id: 'image-1', src: '', alt: 'A van', caption: '', align: 'center', maxWidth: 600, enableLightbox: true } },
    { type: 'FeatureGrid', props: { id: 'features', title: 'Features', description: 'What it does',
      items: [{ title: 'Fast', description: 'Quick' }, { title: 'Safe', description: 'Kept' }, { title: 'Open', description: 'Yours' }] } },
    { type: 'CallToAction', props: { id: 'cta', title: 'Start', description: '', buttonLabel: 'Go', buttonHref: '/docs/' } },
  ];
  await server.api.put(`/products/${product.id}/website`, { data: site });
  return product;
}
const storedSite = async (product) => (await server.api.get(`/products/${product.id}/website`)).data;
const field = (page, type, name) => page.locator(`[data-block-type="${type}"] [id$="-${name}"]`).first();
const itemField = (page, at, name) => page.locator(`[data-block-type="FeatureGrid"] [id$="-items-${at}-${name}"]`);
async function openSite(words, product) {
  const opened = await openPage(browser, server, { locale: words.locale });
  await opened.page.goto(`${server.url}/website/?productId=${product.id}`);
  await field(opened.page, 'Hero', 'title').waitFor();
  return opened;
}
async function save(page, words) {
  await page.getByRole('button', { name: words.save, exact: true }).first().click();
}

for (const [lang, words] of Object.entries(WORDS)) {
  test(`a caption and the site title typed while the assistant drafts are kept after "Accept the draft" in ${lang}`, needs('products', 'models', 'website'), async () => {
    await useModel();
    const product = await siteProduct(lang);
    // The draft changes the hero's title and leaves out the image and the
    // grid; its copy of the rest is as the page was sent.
    const draft = {
      reply: 'A sharper title',
      data: { root: { props: { siteTitle: 'Parcels' } }, content: [
        { type: 'Hero', props: { id: 'hero', eyebrow: 'Help', title: 'Parcels in a day', description: 'Start here' } },
        { type: 'CallToAction', props: { id: 'cta', title: 'Start', description: '', buttonLabel: 'Go', buttonHref: '/docs/' } },
      ] },
    };
    await provider().script([chatAnswerStep(JSON.stringify(draft), { delayMs: 2500 })]);
    const { page, context, seen } = await openSite(words, product);
    try {
      const assistant = page.getByTestId('website-assistant');
      await assistant.locator('#website-instruction').fill('A sharper title');
      await assistant.getByRole('button', { name: words.draftIt, exact: true }).click();
      // Typed while the assistant works.
      await field(page, 'ImageBlock', 'caption').fill('Our van at dawn');
      await page.locator('#website-site-title').fill('Parcels & Co');
      await assistant.getByTestId('website-draft').waitFor();
      // The blocks it leaves out are named before anything is accepted.
      const leftOut = await assistant.getByTestId('website-draft-left-out').innerText();
      assert.ok(leftOut.includes('Features') && leftOut.includes(words.grid), `the left-out blocks named: ${leftOut}`);
      await assistant.getByRole('button', { name: words.accept, exact: true }).click();
      await assistant.getByTestId('website-draft').waitFor({ state: 'detached' });
      assert.equal(await field(page, 'Hero', 'title').inputValue(), 'Parcels in a day', 'the draft\'s own change is taken');
      assert.equal(await field(page, 'ImageBlock', 'caption').inputValue(), 'Our van at dawn', 'the caption typed meanwhile stays');
      assert.equal(await page.locator('#website-site-title').inputValue(), 'Parcels & Co', 'the site title typed meanwhile stays');
      assert.equal(await page.locator('[data-block-type="FeatureGrid"]').count(), 1, 'the block the draft left out stays');
      assert.equal(await assistant.getByTestId('website-draft-conflicts').count(), 0, 'nothing both changed');
      await save(page, words);
      await page.getByText(words.saved).waitFor();
      const site = await storedSite(product);
      assert.equal(site.root.props.siteTitle, 'Parcels & Co');
      assert.deepEqual(site.content.map((block) => block.props.id), ['hero', 'image-1', 'features', 'cta']);
      assert.equal(site.content[0].props.title, 'Parcels in a day');
      assert.equal(site.content[1].props.caption, 'Our van at dawn');

      // A next draft of the same title while the writer retypes it: the
      // writer's stays and the draft's is shown; asked, the left-out blocks go.
      const second = { reply: 'Shorter', data: { root: { props: { siteTitle: 'Parcels & Co' } }, content: [
        { type: 'Hero', props: { id: 'hero', eyebrow: 'Help', title: 'Same day', description: 'Start here' } }] } };
      await provider().script([chatAnswerStep(JSON.stringify(second), { delayMs: 1500 })]);
      await assistant.locator('#website-instruction').fill('Shorter');
      await assistant.getByRole('button', { name: words.draftIt, exact: true }).click();
      await field(page, 'Hero', 'title').fill('Parcels, typed');
      await assistant.getByTestId('website-draft').waitFor();
      await assistant.getByRole('button', { name: words.removeLeftOut, exact: true }).click();
      const dialog = page.locator('[role="dialog"][data-asks="website.removeLeftOut"]');
      const question = await dialog.innerText();
      assert.ok(question.includes('Our van at dawn') || question.includes('image-1'), `the question names the blocks: ${question}`);
      await dialog.locator('.modal-foot button').last().click();
      await assistant.getByTestId('website-draft').waitFor({ state: 'detached' });
      assert.equal(await field(page, 'Hero', 'title').inputValue(), 'Parcels, typed');
      const conflicts = await assistant.getByTestId('website-draft-conflicts').innerText();
      assert.ok(conflicts.includes('Same day'), `the draft's version of what both changed: ${conflicts}`);
      assert.equal(await page.locator('[data-testid="website-block"]').count(), 1);
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
  });
}

// Two writers, each in one language: both change a field of the hero, an
// item of the grid, and add a page. Without a part both changed the
// server's merge keeps all; with one (the site title), "Keep mine" does.
for (const { first, second, conflict } of [{ first: 'en', second: 'zh', conflict: true }, { first: 'zh', second: 'en', conflict: false }]) {
  test(`two writers' fields of one block, items of the grid and pages all stay (${first} then ${second}${conflict ? ', through "Keep mine"' : ''})`, needs('products', 'website'), async () => {
    const product = await siteProduct(first);
    const a = await openSite(WORDS[first], product);
    const b = await openSite(WORDS[second], product);
    try {
      const edit = async (tab, words, { eyebrow, title, item, page, siteTitle }) => {
        if (eyebrow) await field(tab.page, 'Hero', 'eyebrow').fill(eyebrow);
        if (title) await field(tab.page, 'Hero', 'title').fill(title);
        await itemField(tab.page, item.at, item.name).fill(item.value);
        if (siteTitle) await tab.page.locator('#website-site-title').fill(siteTitle);
        await tab.page.getByRole('button', { name: words.addPage, exact: true }).click();
        await tab.page.locator('#website-page-title').fill(page);
      };
      await edit(a, WORDS[first], { eyebrow: 'Help centre', item: { at: 0, name: 'title', value: 'Faster' }, page: 'Pricing', siteTitle: conflict ? 'Parcels A' : null });
      await save(a.page, WORDS[first]);
      await a.page.getByText(WORDS[first].saved).waitFor();
      await edit(b, WORDS[second], { title: 'Parcels in a day', item: { at: 1, name: 'description', value: 'Kept safe' }, page: 'FAQ', siteTitle: conflict ? 'Parcels B' : null });
      await save(b.page, WORDS[second]);
      if (conflict) {
        const panel = b.page.getByTestId('website-conflict');
        await panel.getByRole('button', { name: WORDS[second].show }).click();
        const shown = await panel.getByTestId('save-conflict-stored').innerText();
        assert.ok(shown.includes(`${WORDS[second].siteTitle}${WORDS[second].colon}Parcels A`), `the saved version by field, named, with the language's colon: ${shown}`);
        assert.ok(!shown.includes('Help centre') && !shown.includes('Pricing'), `only what both changed is shown: ${shown}`);
        await panel.getByRole('button', { name: WORDS[second].keepMine }).click();
        await panel.waitFor({ state: 'detached' });
      } else {
        assert.equal(await b.page.getByTestId('website-conflict').count(), 0, 'different fields are no conflict');
      }
      await b.page.getByText(WORDS[second].saved).waitFor();
      // The page the second writer added is still the one chosen, under the path it took.
      await until('the second writer\'s page still chosen', async () => (await b.page.locator('#website-page-title').inputValue()) === 'FAQ');
      assert.equal(await b.page.locator('#website-page-path').inputValue(), 'page-2');
      const site = await storedSite(product);
      const hero = site.content.find((block) => block.props.id === 'hero').props;
      assert.equal(hero.eyebrow, 'Help centre');
      assert.equal(hero.title, 'Parcels in a day');
      const grid = site.content.find((block) => block.props.id === 'features').props;
      assert.deepEqual(grid.items.map((item) => [item.title, item.description]), [['Faster', 'Quick'], ['Safe', 'Kept safe'], ['Open', 'Yours']]);
      assert.deepEqual(site.pages.map((page) => page.title), ['Pricing', 'FAQ']);
      assert.equal(new Set(site.pages.map((page) => page.path)).size, 2, `each page its own path: ${site.pages.map((page) => page.path)}`);
      if (conflict) assert.equal(site.root.props.siteTitle, 'Parcels B');
    } finally {
      await a.context.close();
      await b.context.close();
    }
  });
}

// A block removed in one tab while the other edits it: the editing tab is
// told when it saves over the removal, the removing tab when it saves over
// the other's edit; neither save is written over the other.
test('a block removed in one tab while another edits it is a conflict named in both', needs('products', 'website'), async () => {
  const product = await siteProduct('en');
  const en = await openSite(WORDS.en, product);
  const zh = await openSite(WORDS.zh, product);
  const removeBlock = async (tab, words, type) => {
    await tab.page.locator(`[data-block-type="${type}"]`).getByRole('button', { name: words.removeBlock, exact: true }).click();
    await tab.page.getByRole('dialog').getByRole('button', { name: words.removeBlock, exact: true }).click();
    await tab.page.locator(`[data-block-type="${type}"]`).waitFor({ state: 'detached' });
  };
  try {
    // The English tab removes the grid and saves; the Chinese one edits it.
    await removeBlock(en, WORDS.en, 'FeatureGrid');
    await save(en.page, WORDS.en);
    await en.page.getByText(WORDS.en.saved).waitFor();
    await field(zh.page, 'FeatureGrid', 'title').fill('所有特性');
    await save(zh.page, WORDS.zh);
    const zhPanel = zh.page.getByTestId('website-conflict');
    await zhPanel.waitFor();
    assert.equal(await field(zh.page, 'FeatureGrid', 'title').inputValue(), '所有特性', 'the edited block stays on screen');
    await zhPanel.getByRole('button', { name: WORDS.zh.show }).click();
    const zhShown = await zhPanel.getByTestId('save-conflict-stored').innerText();
    assert.ok(zhShown.includes(WORDS.zh.grid) && zhShown.includes(WORDS.zh.removed), `the removed block named: ${zhShown}`);
    assert.equal((await storedSite(product)).content.some((block) => block.props.id === 'features'), false);
    await zhPanel.getByRole('button', { name: WORDS.zh.keepMine }).click();
    await zh.page.getByText(WORDS.zh.saved).waitFor();
    assert.equal((await storedSite(product)).content.find((block) => block.props.id === 'features').props.title, '所有特性');

    // Now the Chinese tab edits the call to action and saves; the English
    // one, which never saw it, removes that block and saves.
    await field(zh.page, 'CallToAction', 'title').fill('现在开始');
    await save(zh.page, WORDS.zh);
    await until('the call to action stored', async () =>
      (await storedSite(product)).content.find((block) => block.props.id === 'cta')?.props.title === '现在开始');
    await removeBlock(en, WORDS.en, 'CallToAction');
    await save(en.page, WORDS.en);
    const enPanel = en.page.getByTestId('website-conflict');
    await enPanel.waitFor();
    await enPanel.getByRole('button', { name: WORDS.en.show }).click();
    const enShown = await enPanel.getByTestId('save-conflict-stored').innerText();
    assert.ok(enShown.includes(WORDS.en.cta) && enShown.includes('现在开始'), `the edited block named with its text: ${enShown}`);
    const stored = await storedSite(product);
    assert.equal(stored.content.find((block) => block.props.id === 'cta').props.title, '现在开始', 'nothing saved over the edit');
    assert.equal(stored.content.find((block) => block.props.id === 'features').props.title, '所有特性');
  } finally {
    await en.context.close();
    await zh.context.close();
  }
});
