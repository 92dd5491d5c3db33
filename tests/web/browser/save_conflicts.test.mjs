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
    await panel(first.page).getByTestId('node-conflict').getByText('A newer version of this node was saved elsewhere').waitFor();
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

// "Keep mine" keeps only mine: the other tab changed two texts and saved;
// this tab, opened before, changed one of them, met the conflict and kept its
// own. On disk: this tab's text, and the other tab's second text as it saved
// it, for every record with a form, in both languages.
const KEEP_WORDS = {
  en: { save: 'Save', keep: 'Keep mine and save', show: 'Show the saved version', edit: 'Edit' },
  'zh-CN': { save: '保存', keep: '保留我的修改并保存', show: '查看已保存的版本', edit: '编辑' },
};
const RECORDS = [
  {
    record: 'an outline node', lang: 'en', conflict: 'node-conflict', fields: ['#node-summary', '#node-goal'],
    async make() {
      const product = await newProduct('keep_node_app');
      const runId = seedExtractionRun(server, product.id, [{ name: 'Orders', features: [{ name: 'Pay' }] }]);
      const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
      const node = outline.nodes.find((found) => found.title === 'Orders');
      return {
        open: async (page) => {
          await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
          await page.locator(`[role="treeitem"][data-tree-id="${node.id}"] .tree-title`).first().click();
          await page.locator('#node-summary').waitFor();
        },
        save: (page, words) => page.getByTestId('node-panel').getByRole('button', { name: words.save, exact: true }).click(),
        stored: async () => {
          const found = (await server.api.get(`/generation/products/${product.id}/outline`)).nodes.find((item) => item.id === node.id);
          return [found.summary, found.explorationGoal];
        },
      };
    },
  },
  {
    record: 'a blog article', lang: 'zh-CN', conflict: 'article-conflict', fields: ['#article-summary', '#article-title'],
    async make() {
      const product = await newProduct('keep_blog_app');
      const article = await server.api.post('/blog/articles', {
        productId: product.id, title: '发布说明', summary: '第一版', contentMarkdown: '# 新功能', status: 'draft',
      });
      return {
        open: async (page, words) => {
          await page.goto(`${server.url}/blog-articles/?productId=${product.id}`);
          await page.getByTestId('article-row').filter({ hasText: '发布说明' }).getByRole('button', { name: words.edit, exact: true }).click();
          await page.getByTestId('article-form').waitFor();
        },
        save: (page, words) => page.getByTestId('article-form').getByRole('button', { name: words.save, exact: true }).click(),
        stored: async () => {
          const found = await server.api.get(`/blog/articles/${article.id}`);
          return [found.summary, found.title];
        },
      };
    },
  },
  {
    record: 'a model', lang: 'en', conflict: 'model-conflict', fields: ['#model-queryInstruction', '#model-model'],
    async make() {
      const model = await server.api.post('/models', {
        name: 'Keep mine model', provider: 'openai', model: 'keep-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test',
        modelType: 'multimodal', useMultimodal: true, isDefault: false, disabled: false,
      });
      return {
        open: async (page, words) => {
          await page.goto(`${server.url}/admin/environment/`);
          await page.locator(`[data-testid="model-row"][data-model-id="${model.id}"]`).getByRole('button', { name: words.edit, exact: true }).click();
          await page.getByTestId('model-form').waitFor();
        },
        save: (page, words) => page.getByTestId('model-form').getByRole('button', { name: words.save, exact: true }).click(),
        stored: async () => {
          const found = (await server.api.get('/models')).find((item) => item.id === model.id);
          return [found.queryInstruction ?? '', found.model];
        },
      };
    },
  },
  {
    record: 'a product\'s settings', lang: 'zh-CN', conflict: 'settings-conflict', fields: ['#product-title', '#product-accessUrl'],
    // The saved version shows the values as the fields show them.
    shows: ['本地'], hides: ['local'],
    async make() {
      const product = await newProduct('keep_settings_app');
      return {
        open: async (page) => {
          await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
          await page.locator('#product-title').waitFor();
        },
        save: (page, words) => page.getByTestId('product-settings').getByRole('button', { name: words.save, exact: true }).click(),
        stored: async () => {
          const found = await server.api.get(`/products/${product.id}`);
          return [found.title, found.accessUrl];
        },
      };
    },
  },
  {
    record: 'the website', lang: 'en', conflict: 'website-conflict', fields: ['#website-site-title', '#website-footer-text'],
    // The saved version is told in words, not as the site's data.
    shows: ['Site title'], hides: ['"root"', '{'],
    async make() {
      const product = await server.api.post('/products', {
        name: 'keep_site_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
      });
      return {
        open: async (page) => {
          await page.goto(`${server.url}/website/?productId=${product.id}`);
          await page.locator('#website-site-title').waitFor();
        },
        save: (page, words) => page.getByRole('button', { name: words.save, exact: true }).first().click(),
        stored: async () => {
          const found = await server.api.get(`/products/${product.id}/website`);
          return [found.data.root.props.siteTitle, found.data.root.props.footerText];
        },
      };
    },
  },
];

for (const kind of RECORDS) {
  test(`keeping mine on ${kind.record} keeps the other writer's other change, in ${kind.lang}`, needs('products', 'outline', 'blog', 'models', 'website'), async () => {
    const made = await kind.make();
    const words = KEEP_WORDS[kind.lang];
    const theirs = await openPage(browser, server, { locale: kind.lang === 'en' ? 'en-US' : 'zh-CN' });
    const mine = await openPage(browser, server, { locale: kind.lang === 'en' ? 'en-US' : 'zh-CN' });
    try {
      await made.open(theirs.page, words);
      await made.open(mine.page, words);
      const [shared, second] = kind.fields;
      const before = await made.stored();
      await theirs.page.locator(shared).fill('Theirs, shared');
      await theirs.page.locator(second).fill(kind.record === 'a product\'s settings' ? 'http://127.0.0.1:7/theirs' : 'Theirs, second');
      await made.save(theirs.page, words);
      const afterTheirs = await until('the other tab\'s save', async () => {
        const now = await made.stored();
        return now[0] === 'Theirs, shared' && now[1] !== before[1] ? now : null;
      });

      await mine.page.locator(shared).fill('Mine, shared');
      await made.save(mine.page, words);
      const conflict = mine.page.getByTestId(kind.conflict);
      await conflict.waitFor();
      assert.equal(await mine.page.locator(shared).inputValue(), 'Mine, shared');
      await conflict.getByRole('button', { name: words.show }).click();
      const shown = await conflict.getByTestId('save-conflict-stored').innerText();
      for (const text of kind.shows ?? []) assert.ok(shown.includes(text), `the saved version says "${text}": ${shown}`);
      for (const text of kind.hides ?? []) assert.ok(!shown.includes(text), `the saved version does not say "${text}": ${shown}`);
      await conflict.getByRole('button', { name: words.keep }).click();
      await until('this tab\'s text stored', async () => (await made.stored())[0] === 'Mine, shared');
      assert.deepEqual(await made.stored(), ['Mine, shared', afterTheirs[1]], 'the other tab\'s second change is kept');
      assert.deepEqual(mine.seen.pageErrors, []);
    } finally {
      await theirs.context.close();
      await mine.context.close();
    }
  });
}

test('two writers changing different blocks of one page both keep theirs', needs('products', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'blocks_site_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const stored = async () => (await server.api.get(`/products/${product.id}/website`)).data;
  // A page of three blocks, stored before both open it.
  const site = await stored();
  site.content = [
    { type: 'Hero', props: { id: 'hero-1', title: 'Parcels' } },
    { type: 'RichText', props: { id: 'richtext-1', title: 'Why us', body: 'Fast' } },
    { type: 'CallToAction', props: { id: 'calltoaction-1', title: 'Start', description: '', buttonLabel: 'Go', buttonHref: '/' } },
  ];
  await server.api.put(`/products/${product.id}/website`, { data: site });
  const first = await openPage(browser, server, { locale: 'en-US' });
  const second = await openPage(browser, server, { locale: 'zh-CN' });
  try {
    for (const { page } of [first, second]) {
      await page.goto(`${server.url}/website/?productId=${product.id}`);
      await page.locator('[data-block-type="Hero"] #block-0-title').waitFor();
    }
    await first.page.locator('[data-block-type="Hero"] #block-0-title').fill('Parcels, in a day');
    await first.page.getByRole('button', { name: 'Save', exact: true }).first().click();
    await first.page.getByText('Website saved').waitFor();
    await second.page.locator('[data-block-type="CallToAction"] #block-2-title').fill('Start today');
    await second.page.getByRole('button', { name: '保存', exact: true }).first().click();
    await second.page.getByText('网站已保存').waitFor();
    assert.equal(await second.page.getByTestId('website-conflict').count(), 0, 'different blocks are no conflict');
    const both = await stored();
    assert.deepEqual(both.content.map((block) => block.props.title), ['Parcels, in a day', 'Why us', 'Start today']);
    // The second tab now shows the first one's block too.
    assert.equal(await second.page.locator('[data-block-type="Hero"] #block-0-title').inputValue(), 'Parcels, in a day');

    // One block both changed: the conflict names it in words, and keeping
    // mine keeps the other writer's other block.
    await first.page.locator('[data-block-type="RichText"] #block-1-title').fill('Why us, first');
    await first.page.locator('[data-block-type="Hero"] #block-0-title').fill('Parcels, first');
    await first.page.getByRole('button', { name: 'Save', exact: true }).first().click();
    await until('the first tab\'s blocks stored', async () => (await stored()).content[1].props.title === 'Why us, first');
    await second.page.locator('[data-block-type="RichText"] #block-1-title').fill('Why us, second');
    await second.page.getByRole('button', { name: '保存', exact: true }).first().click();
    const conflict = second.page.getByTestId('website-conflict');
    await conflict.waitFor();
    await conflict.getByRole('button', { name: '查看已保存的版本' }).click();
    const shown = await conflict.getByTestId('save-conflict-stored').innerText();
    assert.ok(shown.includes('Why us, first') && shown.includes('富文本'), `the saved block in words: ${shown}`);
    assert.ok(!shown.includes('{'), `no data shown: ${shown}`);
    await conflict.getByRole('button', { name: '保留我的修改并保存' }).click();
    await until('the second tab\'s block stored', async () => (await stored()).content[1].props.title === 'Why us, second');
    assert.deepEqual((await stored()).content.map((block) => block.props.title), ['Parcels, first', 'Why us, second', 'Start today']);
  } finally {
    await first.context.close();
    await second.context.close();
  }
});

// The answer of the page's next request to a path ending in `suffix` (by
// `method`) is lost on its way back: the server stored it, the page hears a
// broken connection.
async function loseNextAnswer(page, suffix, method) {
  let lost = false;
  await page.route((url) => url.pathname.endsWith(suffix), async (route) => {
    if (lost || route.request().method() !== method) return route.fallback();
    lost = true;
    await route.fetch();
    return route.abort('connectionreset');
  });
}

test('a save whose answer was lost, saved again, is no conflict with itself', needs('products', 'outline', 'chapters', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'lost_answer_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const runId = seedExtractionRun(server, product.id, [{ name: 'Orders', features: [{ name: 'Pay' }] }]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const node = outline.nodes.find((found) => found.title === 'Orders');
  const pay = node.children.find((found) => found.title === 'Pay');
  const chapterUrl = `/generation/products/${product.id}/chapters/${pay.id}`;
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  try {
    // The chapter, saved again with more typed since.
    await page.goto(`${server.url}/document-generation/?productId=${product.id}`);
    await page.locator(`[data-testid="chapter-node"][data-node-id="${pay.id}"] .tree-title`).click();
    const save = () => page.getByTestId('chapter-panel').getByRole('button', { name: 'Save', exact: true }).click();
    await loseNextAnswer(page, `/chapters/${pay.id}`, 'PUT');
    await page.locator('#chapter-markdown').fill('# Pay\n\nFirst words');
    await save();
    await until('the chapter stored', async () => (await server.api.get(chapterUrl))?.markdown === '# Pay\n\nFirst words');
    await page.locator('#chapter-markdown').fill('# Pay\n\nFirst words, and more');
    await save();
    await until('the chapter stored again', async () => (await server.api.get(chapterUrl))?.markdown === '# Pay\n\nFirst words, and more');
    assert.equal(await page.getByTestId('chapter-conflict').count(), 0, 'the chapter\'s own save is no conflict');

    // The node.
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await page.locator(`[role="treeitem"][data-tree-id="${node.id}"] .tree-title`).first().click();
    const panel = page.getByTestId('node-panel');
    await loseNextAnswer(page, `/nodes/${node.id}`, 'PATCH');
    await page.locator('#node-summary').fill('All about orders');
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    const storedNode = async () => (await server.api.get(`/generation/products/${product.id}/outline`)).nodes.find((found) => found.id === node.id);
    await until('the node stored', async () => (await storedNode()).summary === 'All about orders');
    await page.locator('#node-summary').fill('All about orders, and payments');
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await until('the node stored again', async () => (await storedNode()).summary === 'All about orders, and payments');
    assert.equal(await panel.getByTestId('node-conflict').count(), 0, 'the node\'s own save is no conflict');

    // The website.
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    await loseNextAnswer(page, '/website', 'PUT');
    await page.locator('#website-site-title').fill('Parcels');
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    const site = async () => (await server.api.get(`/products/${product.id}/website`)).data.root.props.siteTitle;
    await until('the site stored', async () => (await site()) === 'Parcels');
    await page.locator('#website-site-title').fill('Parcels, fast');
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    await until('the site stored again', async () => (await site()) === 'Parcels, fast');
    assert.equal(await page.getByTestId('website-conflict').count(), 0, 'the website\'s own save is no conflict');
    assert.deepEqual(seen.outside, []);
  } finally {
    await context.close();
  }
});

// The stored version after a save whose answer was lost is the tab's own
// only where it holds just what that save sent: another writer who saved
// over it since is told apart, and the tab's next save is a conflict that
// writes nothing over the other writer's text.
test('a save whose answer was lost, with another writer\'s save since, is a conflict, not the tab\'s own', needs('products', 'outline', 'website'), async () => {
  const product = await server.api.post('/products', {
    name: 'lost_then_other_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const runId = seedExtractionRun(server, product.id, [{ name: 'Orders', features: [{ name: 'Pay' }] }]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const node = outline.nodes.find((found) => found.title === 'Orders');
  const { page, context } = await openPage(browser, server, { locale: 'en-US' });
  try {
    // The node: its summary saved (answer lost), then another writer's.
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    await page.locator(`[role="treeitem"][data-tree-id="${node.id}"] .tree-title`).first().click();
    const panel = page.getByTestId('node-panel');
    const nodeUrl = `/generation/products/${product.id}/outline/nodes/${node.id}`;
    const storedNode = async () => (await server.api.get(`/generation/products/${product.id}/outline`)).nodes.find((found) => found.id === node.id);
    await loseNextAnswer(page, `/nodes/${node.id}`, 'PATCH');
    await page.locator('#node-summary').fill('All about orders');
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await until('the node stored', async () => (await storedNode()).summary === 'All about orders');
    await server.api.patch(nodeUrl, { summary: 'Orders, as the other writer has it' });
    await page.locator('#node-summary').fill('All about orders, and payments');
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await panel.getByTestId('node-conflict').waitFor();
    assert.equal((await storedNode()).summary, 'Orders, as the other writer has it', 'nothing written over the other writer\'s summary');
    assert.equal(await page.locator('#node-summary').inputValue(), 'All about orders, and payments');

    // The website: its site title saved (answer lost), then another writer's.
    await page.goto(`${server.url}/website/?productId=${product.id}`);
    await page.locator('#website-site-title').waitFor();
    await loseNextAnswer(page, '/website', 'PUT');
    await page.locator('#website-site-title').fill('Parcels');
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    const stored = async () => (await server.api.get(`/products/${product.id}/website`));
    await until('the site stored', async () => (await stored()).data.root.props.siteTitle === 'Parcels');
    const theirs = await stored();
    theirs.data.root.props.siteTitle = 'Parcels, as the other writer has it';
    await server.api.put(`/products/${product.id}/website`, { data: theirs.data });
    await page.locator('#website-site-title').fill('Parcels, fast');
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    await page.getByTestId('website-conflict').waitFor();
    assert.equal((await stored()).data.root.props.siteTitle, 'Parcels, as the other writer has it', 'nothing written over the other writer\'s title');
    assert.equal(await page.locator('#website-site-title').inputValue(), 'Parcels, fast');
  } finally {
    await context.close();
  }
});
