// Products on the page against the real server: creation and the list, the
// server's refusal shown on the field it names, deletion after confirmation,
// opening a local folder, and uploading an install package.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { browser, needs, openPage, provedFetch, screenshot, server, until, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

async function refusal(body) {
  const reply = await provedFetch(server.url, '/api/v1/products', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.ok(reply.status >= 400);
  return reply.json();
}

// The page head's button: an empty list shows a second one of the same name.
const newProductButton = (page) => page.locator('.page-head').getByRole('button', { name: '新建产品' });

async function fillProduct(form, values) {
  for (const [field, value] of Object.entries(values)) {
    const input = form.locator(`#product-${field}`);
    if ((await input.evaluate((node) => node.tagName)) === 'SELECT') await input.selectOption(value);
    else await input.fill(value);
  }
}

test('a product created on the page is listed and becomes the current one', needs('products'), async () => {
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/projects/`);
    // With no product yet the list offers its own "新建产品" beside the page
    // head's; wait for the list so the click does not depend on which came first.
    const list = page.getByTestId('product-list');
    await list.getByText('还没有产品').waitFor();
    await list.getByRole('button', { name: '新建产品' }).click();
    const form = page.getByTestId('create-product-form');
    await fillProduct(form, { name: 'shop_app', title: '网上商城', accessUrl: 'http://127.0.0.1:8080/', environment: 'staging' });
    await form.getByRole('button', { name: '创建' }).click();
    await form.waitFor({ state: 'detached' });
    const row = page.getByTestId('product-row').filter({ hasText: 'shop_app' });
    await row.waitFor();
    assert.match(await row.innerText(), /网上商城/);
    const stored = (await server.api.get('/products')).find((product) => product.name === 'shop_app');
    assert.equal(stored.environment, 'staging');
    // The new product is the current one, here and on the next page opened without it in the address.
    await page.waitForFunction((id) => document.querySelector('[data-testid="product-switcher"]')?.value === String(id), stored.id);
    assert.equal(await page.evaluate(() => localStorage.getItem('qorva.productId')), String(stored.id));
    await page.goto(`${server.url}/document-preparation/`);
    await page.waitForFunction((id) => document.querySelector('[data-testid="product-switcher"]')?.value === String(id), stored.id);
    await screenshot(page, 'projects-list');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a refused name is explained by its code on the name field until the name changes', needs('products'), async () => {
  await server.api.post('/products', { name: 'Taken', environment: 'local', documentLanguage: 'zh-CN', projectType: 'android' });
  const cases = [
    { name: '1shop', code: 'product.name.invalid', text: '产品名称须以英文字母开头，只含英文字母、数字和“_”' },
    { name: 'taken', code: 'product.name.taken', text: '已有同名产品' },
  ];
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/projects/`);
    await newProductButton(page).click();
    const form = page.getByTestId('create-product-form');
    for (const { name, code, text } of cases) {
      const expected = await refusal({ name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/' });
      assert.equal(expected.code, code);
      assert.equal(expected.field, 'name');
      await fillProduct(form, { name, accessUrl: 'http://127.0.0.1:8080/' });
      await form.getByRole('button', { name: '创建' }).click();
      const message = form.locator('[data-field="product-name"] .error');
      await message.waitFor();
      assert.equal(await message.innerText(), text);
      assert.equal(await form.locator('#product-name').getAttribute('aria-invalid'), 'true');
      await screenshot(page, `projects-refused-name-${code}`);
      // Another field's change leaves it; the name's own change clears it.
      await fillProduct(form, { title: `标题 ${name}` });
      assert.equal(await message.innerText(), text);
      await fillProduct(form, { name: `${name}x` });
      await message.waitFor({ state: 'detached' });
      assert.equal(await form.locator('#product-name').getAttribute('aria-invalid'), null);
    }
  } finally {
    await context.close();
  }
});

// A folder that can be read but holds more than the walk reads: the refusal
// on the folder field names the limit, in either language.
test('a folder past the walk\'s limit is refused naming the limit, in both languages', needs('products'), async () => {
  const folder = join(server.dir, 'work', 'huge-folder');
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i <= 25000; i += 1) writeFileSync(join(folder, `f${i}`), '');
  const expected = await refusal({ name: 'huge', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: folder });
  assert.equal(expected.code, 'project.entryLimitExceeded');
  assert.equal(expected.field, 'rootPath');
  const cases = [
    { locale: 'zh-CN', create: '创建', newProduct: '新建产品', text: /超过 25,000 个/ },
    { locale: 'en', create: 'Create', newProduct: 'New product', text: /more than 25,000 files and folders/ },
  ];
  for (const { locale, create, newProduct, text } of cases) {
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/projects/`);
      await page.locator('.page-head').getByRole('button', { name: newProduct }).click();
      const form = page.getByTestId('create-product-form');
      await fillProduct(form, { name: 'huge', accessUrl: 'http://127.0.0.1:8080/', rootPath: folder });
      await form.getByRole('button', { name: create }).click();
      const message = form.locator('[data-field="product-rootPath"] .error');
      await message.waitFor();
      assert.match(await message.innerText(), text);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  }
  rmSync(folder, { recursive: true });
});

test('a product is deleted only after confirmation', needs('products'), async () => {
  const created = await server.api.post('/products', {
    name: 'to_delete', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/projects/`);
    const row = page.locator(`[data-testid="product-row"][data-product-id="${created.id}"]`);
    await row.getByRole('button', { name: '删除' }).click();
    const dialog = page.getByRole('dialog', { name: '删除产品' });
    await dialog.getByRole('button', { name: '取消' }).click();
    assert.equal(await row.count(), 1);
    await row.getByRole('button', { name: '删除' }).click();
    await dialog.getByRole('button', { name: '删除' }).click();
    await row.waitFor({ state: 'detached' });
    assert.equal((await server.api.get('/products')).some((product) => product.id === created.id), false);
  } finally {
    await context.close();
  }
});

test('a local folder is opened and shown as the current product', needs('products', 'projects'), async () => {
  const folder = join(server.dir, 'work', 'field-notes');
  mkdirSync(join(folder, 'docs'), { recursive: true });
  writeFileSync(join(folder, 'README.md'), '# Field notes\n\n## 登录\n\n用户用邮箱登录。\n');
  writeFileSync(join(folder, 'docs', 'requirements.md'), '# 需求\n\n## 记录笔记\n\n用户可以记录野外笔记。\n');
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/projects/`);
    await page.getByRole('button', { name: '打开本地文件夹' }).click();
    const form = page.getByTestId('open-folder-form');
    await form.locator('#folder-path').fill(folder);
    await form.getByRole('button', { name: '检查' }).click();
    await form.getByTestId('inspection').waitFor();
    await form.getByRole('button', { name: '打开' }).click();
    await page.waitForURL(/\/project-overview\/\?productId=\d+$/);
    await page.getByRole('heading', { name: 'field-notes' }).waitFor();
    const requirements = page.getByTestId('requirements');
    await requirements.getByText('记录笔记').waitFor();
    // A section opens in place, and its button says whether it is open.
    const section = requirements.locator('li > button').filter({ hasText: '记录笔记' }).first();
    assert.equal(await section.getAttribute('aria-expanded'), 'false');
    await section.click();
    await until('the section to say it is open', async () => (await section.getAttribute('aria-expanded')) === 'true');
    await screenshot(page, 'project-overview');
  } finally {
    await context.close();
  }
});

// The requirements card says how many documents the material left out and
// opens their list: here a link (not followed) and a file in no encoding
// that can be told, in both languages.
const leftOutCard = {
  'zh-CN': { title: '未读入的文档：2 个 · 查看清单', link: 'docs/shared.md · 链接，未跟随', encoding: 'notes.md · 无法识别文字编码' },
  en: { title: 'Documents left out: 2 · See the list', link: 'docs/shared.md · a link, not followed', encoding: 'notes.md · its text encoding could not be told' },
};
for (const [locale, texts] of Object.entries(leftOutCard)) {
  test(`the requirements card names the documents left out (${locale})`, needs('products', 'projects'), async () => {
    const folder = join(server.dir, 'work', `left-out-${locale}`);
    mkdirSync(join(folder, 'docs'), { recursive: true });
    writeFileSync(join(folder, 'guide.md'), '## Sign in\n\nUse your e-mail.\n');
    writeFileSync(join(folder, 'notes.md'), Buffer.from([0x23, 0x20, 0x41, 0x0a, 0x01, 0xff]));
    writeFileSync(join(server.dir, 'work', `shared-${locale}.md`), '## Shared\n');
    symlinkSync(join(server.dir, 'work', `shared-${locale}.md`), join(folder, 'docs', 'shared.md'));
    const product = await server.api.post('/products', {
      name: `left_out_${locale.replace('-', '_')}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: folder,
    });
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
      const card = page.getByTestId('requirements');
      await card.getByText('Sign in').waitFor();
      const omitted = card.getByTestId('requirements-omitted');
      assert.equal(await omitted.getAttribute('data-count'), '2');
      assert.equal(await omitted.locator('summary').innerText(), texts.title);
      await omitted.locator('summary').click();
      const listed = omitted.locator('li');
      assert.deepEqual(await listed.evaluateAll((items) => items.map((item) => item.dataset.path)), ['docs/shared.md', 'notes.md']);
      assert.equal(await listed.nth(0).innerText(), texts.link);
      assert.equal(await listed.nth(1).innerText(), texts.encoding);
      assert.equal(await card.getByTestId('requirements-reading').count(), 0);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

// Every file of the folder is accounted for on the card: a format whose text
// is not read and a DOCX cut short are named with their reasons, and the
// item of a UTF-8 file with a stray byte says its bytes were replaced.
const accountedCard = {
  'zh-CN': {
    format: 'notes.doc · 不读取这种格式的文字', damaged: 'cut.docx · 文件已损坏（不完整或无法解析）',
    replaced: '此文件有 1 处字节不是 UTF-8 编码，显示为 �',
  },
  en: {
    format: 'notes.doc · its format is not read', damaged: 'cut.docx · the file is damaged (cut short or broken)',
    replaced: 'Some bytes of this file are not UTF-8 (1 place) and show as �',
  },
};
for (const [locale, texts] of Object.entries(accountedCard)) {
  test(`the requirements card accounts for every file (${locale})`, needs('products', 'projects'), async () => {
    const folder = join(server.dir, 'work', `accounted-${locale}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'notes.doc'), Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]));
    // The first bytes of a ZIP archive and nothing after: a DOCX cut short.
    writeFileSync(join(folder, 'cut.docx'), Buffer.from('PK\x03\x04\x14\x00\x06\x00', 'latin1'));
    writeFileSync(join(folder, 'readme.md'), Buffer.concat([
      Buffer.from('## Install — quickly\n\nRun it — now, and read on — there is more.\n\n'),
      Buffer.from('Caf\xe9 open.\n', 'latin1'),
    ]));
    const product = await server.api.post('/products', {
      name: `accounted_${locale.replace('-', '_')}`, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: folder,
    });
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
      const card = page.getByTestId('requirements');
      await card.getByText('Install — quickly').waitFor();
      const omitted = card.getByTestId('requirements-omitted');
      assert.equal(await omitted.getAttribute('data-count'), '2');
      await omitted.locator('summary').click();
      const listed = omitted.locator('li');
      assert.deepEqual(await listed.evaluateAll((items) => items.map((item) => item.dataset.path)), ['cut.docx', 'notes.doc']);
      assert.equal(await listed.nth(0).innerText(), texts.damaged);
      assert.equal(await listed.nth(1).innerText(), texts.format);
      await card.getByText('Install — quickly').click();
      assert.equal(await card.getByTestId('requirement-replaced').innerText(), texts.replaced);
      assert.match(await card.locator('pre').innerText(), /Caf\uFFFD open\./);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

// A folder that grew past the walk's entry limit after its product was
// made: the card says where the folder was cut, not "at least 0".
test('the requirements card says where a grown folder was cut', needs('products', 'projects'), async () => {
  const folder = join(server.dir, 'work', 'grown-folder');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'a-guide.md'), '## Sign in\n\nUse your e-mail.\n');
  const product = await server.api.post('/products', {
    name: 'grown_folder', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: folder,
  });
  // Source files: no material, so the cut is all the card has to say.
  mkdirSync(join(folder, 'data'));
  for (let i = 0; i <= 25000; i += 1) writeFileSync(join(folder, 'data', `f${String(i).padStart(5, '0')}.ts`), '');
  const { page, context, seen } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
    const card = page.getByTestId('requirements');
    await card.getByText('Sign in').waitFor();
    const omitted = card.getByTestId('requirements-omitted');
    assert.equal(await omitted.locator('summary').innerText(), 'The project folder was cut at data/f24998.ts · See the list');
    await omitted.locator('summary').click();
    const where = omitted.getByTestId('requirements-omitted-list-entry-limit');
    assert.equal(await where.getAttribute('data-path'), 'data/f24998.ts');
    assert.match(await where.innerText(), /reading stopped at data\/f24998\.ts/);
    assert.doesNotMatch(await omitted.innerText(), /at least 0/);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// The smallest ZIP archive: an end-of-central-directory record and nothing else.
const EMPTY_ZIP = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);

test('an install package is uploaded and listed', needs('products', 'packages'), async () => {
  const product = await server.api.post('/products', {
    name: 'mobile_app', environment: 'local', documentLanguage: 'zh-CN', projectType: 'android',
  });
  const { page, context } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
    const packages = page.getByTestId('packages');
    await packages.locator('#package-file').setInputFiles({ name: 'release.apk', mimeType: 'application/vnd.android.package-archive', buffer: EMPTY_ZIP });
    const row = packages.getByTestId('package-row').filter({ hasText: 'release.apk' });
    // On a busy machine the row can show a moment before it is marked current:
    // the mark is waited for, not read at once.
    await row.filter({ hasText: '当前使用' }).waitFor();
    assert.match(await row.innerText(), /当前使用/);
    const listed = await server.api.get(`/products/${product.id}/packages`);
    assert.equal(listed.items.length, 1);
    assert.equal(listed.items[0].originalFileName, 'release.apk');
    assert.equal(listed.items[0].sizeBytes, EMPTY_ZIP.length);

    await packages.locator('#package-file').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    const refused = packages.locator('[data-field="package-file"] .error');
    await refused.waitFor();
    assert.ok((await refused.innerText()).length > 0);
    await screenshot(page, 'packages');
  } finally {
    await context.close();
  }
});

test('the overview keeps the fixed fields read-only and shows only the credential masks', needs('products'), async () => {
  const product = await server.api.post('/products', {
    name: 'overview_app', title: '概览应用', environment: 'local', documentLanguage: 'zh-CN', projectType: 'ios',
  });
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
    const settings = page.getByTestId('product-settings');
    await settings.locator('#product-title').waitFor();
    assert.equal(await settings.locator('#product-name').getAttribute('readonly'), '');
    assert.equal(await settings.locator('#product-rootPath').getAttribute('readonly'), '');
    assert.equal(await settings.locator('#product-projectType').isDisabled(), true);
    assert.equal(await settings.locator('#product-documentLanguage').isDisabled(), true);

    await settings.locator('#product-title').fill('概览应用 第二版');
    await settings.locator('#product-environment').selectOption('production');
    await settings.getByRole('button', { name: '保存' }).click();
    await page.getByRole('status').filter({ hasText: '已保存' }).first().waitFor();
    const saved = await server.api.get(`/products/${product.id}`);
    assert.equal(saved.title, '概览应用 第二版');
    assert.equal(saved.environment, 'production');

    const credential = page.getByTestId('credential');
    await credential.locator('#credential-username').fill('tester');
    await credential.locator('#credential-secret').fill('s3cret-value');
    await credential.getByRole('button', { name: '保存凭据' }).click();
    await credential.getByText(/用户名 t\*\*\*，密码 \*\*\*/).waitFor();
    assert.equal(await credential.locator('#credential-secret').inputValue(), '');
    await page.reload();
    await page.getByTestId('credential').getByText(/用户名 t\*\*\*/).waitFor();
    const text = await page.locator('main').innerText();
    assert.ok(!text.includes('s3cret-value') && !text.includes('tester'), 'the credential itself is never shown');
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.pageErrors, []);
});
