// Requirement extraction on the outline page, against the fake model
// provider: a run whose second chunk fails ends partial with that chunk's
// reason on the card and becomes the outline draft; a run waiting on the
// model is cancelled from the card; over a confirmed outline the card shows
// what the draft adds, marks removed and deletes, and changes nothing until
// the user agrees. The card keeps the run it started when its first
// reading of the latest run answers late, and reads the latest run again on
// every new connection, when its page is back in front, and when the run it
// shows ends.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  backInFront, browser, chatAnswerStep, holdFirstAnswer, needs, openPage, pageSettled, providerStep, relayWebSocket, screenshot, seedExtractionRun,
  server, startProvider, until, useServerAndBrowser,
} from './harness.mjs';

useServerAndBrowser();

let provider;
before(async () => { provider = await startProvider(); });
after(() => provider?.child.kill());

const modules = (module, feature, scenario) =>
  JSON.stringify({ modules: [{ name: module, features: [{ name: feature, scenarios: [{ name: scenario, sourceItemIds: [1] }] }] }] });
// A section long enough to fill a chunk of its own.
const section = (title, line) => `## ${title}\n${line}\n${'word '.repeat(1400)}\n`;

// The provider's next answer, kept back until released. A release holds
// for every later answer until the provider is reset, so it is reset first.
async function holdNextAnswer() {
  await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
  await provider.script([chatAnswerStep(modules('A', 'B', 'C'), { hold: true })]);
}

async function productWithMaterial(name) {
  const root = mkdtempSync(join(tmpdir(), 'qorva-extraction-'));
  mkdirSync(join(root, 'req'), { recursive: true });
  writeFileSync(join(root, 'req', 'shop.md'), section('下单', '用户下单') + section('邀请', '邀请成员') + section('报表', '导出报表'));
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: root,
  });
  await server.api.post('/models', {
    name: `Extractor ${name}`, provider: 'openai', model: 'm', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
    modelType: 'multimodal', useMultimodal: false, isDefault: true, disabled: false,
  });
  return product;
}

test('a partial extraction shows its failed chunk and becomes the outline draft', needs('products', 'outline', 'extraction'), async () => {
  const product = await productWithMaterial('extraction_app');
  await provider.script([
    chatAnswerStep(modules('订单', '下单', '提交订单')),
    providerStep(500, JSON.stringify({ error: 'boom' })),
    chatAnswerStep(modules('订单', '报表', '导出报表')),
  ]);
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const card = page.getByTestId('extraction');
    await card.getByTestId('extraction-none').waitFor();
    await card.getByRole('button', { name: '开始萃取' }).click();
    await card.locator('[data-testid="extraction-run"][data-status="partial"]').waitFor();
    assert.equal(await card.getByTestId('extraction-status').innerText(), '部分完成');
    assert.equal(await card.getByTestId('extraction-mode').getAttribute('data-mode'), 'model');
    assert.equal(await card.getByTestId('extraction-progress').innerText(), '已处理 3 / 3 个分块 · 1 个分块失败');
    assert.equal(await card.getByTestId('extraction-reason').innerText(), '1 个分块萃取失败');
    const failure = card.getByTestId('extraction-failures').locator('li');
    assert.equal(await failure.count(), 1);
    assert.equal(await failure.getAttribute('data-chunk-index'), '1');
    // The client's failure in the interface's words, the provider's answer as it came.
    assert.equal(await failure.innerText(), '分块 2（extraction_app）：模型返回 HTTP 500：{"error":"boom"}');
    assert.equal(await card.getByTestId('extraction-counts').innerText(), '1 个模块 · 2 个特性 · 2 个场景');
    await screenshot(page, 'extraction-partial');

    await card.getByRole('button', { name: '生成大纲初稿' }).click();
    const node = (title) => page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) });
    await node('提交订单').waitFor();
    await node('导出报表').waitFor();
    const outline = await server.api.get(`/generation/products/${product.id}/outline`);
    assert.equal(outline.document.status, 'draft');
    assert.equal(outline.nodes[1].title, '订单');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('an extraction waiting on the model is cancelled from the card', needs('products', 'outline', 'extraction'), async () => {
  const product = await productWithMaterial('extraction_cancel_app');
  await holdNextAnswer();
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const card = page.getByTestId('extraction');
    await card.getByRole('button', { name: '开始萃取' }).click();
    await card.locator('[data-testid="extraction-run"][data-status="running"]').waitFor();
    await card.getByRole('button', { name: '取消萃取' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消萃取' }).click();
    await card.locator('[data-testid="extraction-run"][data-status="cancelled"]').waitFor();
    assert.equal(await card.getByTestId('extraction-reason').innerText(), '任务已取消');
    await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    const runs = await server.api.get(`/generation/products/${product.id}/extractions`);
    assert.equal(runs[0].status, 'cancelled');
    assert.equal(runs[0].processedChunks, 0);
    assert.equal(await card.getByRole('button', { name: '生成大纲初稿' }).count(), 0);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// The card's first reading of the latest run may answer after the user has
// started a new run: the older run it names never replaces the new one.
test('a run started while the first reading is on its way stays on the card', needs('products', 'outline', 'extraction'), async () => {
  const product = await productWithMaterial('extraction_late_app');
  const older = seedExtractionRun(server, product.id, [{ name: '订单', features: [{ name: '下单' }] }]);
  await holdNextAnswer();
  const { page, context, seen } = await openPage(browser, server);
  const firstReading = await holdFirstAnswer(page, (url) => url.pathname.endsWith('/extractions'));
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const card = page.getByTestId('extraction');
    await card.getByRole('button', { name: '开始萃取' }).click();
    const started = card.locator('[data-testid="extraction-run"][data-status="running"]');
    await started.waitFor();
    const runId = await started.getAttribute('data-run-id');
    assert.notEqual(runId, String(older));
    firstReading.release();
    await firstReading.delivered;
    await pageSettled(page);
    const shown = card.getByTestId('extraction-run');
    assert.deepEqual([await shown.getAttribute('data-run-id'), await shown.getAttribute('data-status')], [runId, 'running']);
    await card.getByRole('button', { name: '取消萃取' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消萃取' }).click();
    await card.locator(`[data-testid="extraction-run"][data-run-id="${runId}"][data-status="cancelled"]`).waitFor();
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    firstReading.release();
    await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    await context.close();
  }
});

// The run publishes no events and the card reads it again only while it is
// active: a run started elsewhere shows once the card's connection is new.
test('a run started elsewhere shows on the card once its connection is new', needs('products', 'outline', 'extraction'), async () => {
  const product = await productWithMaterial('extraction_elsewhere_app');
  await holdNextAnswer();
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relayWebSocket(page);
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const card = page.getByTestId('extraction');
    await card.getByTestId('extraction-none').waitFor();
    await socket.connected();
    await pageSettled(page);
    const run = await server.api.post(`/generation/products/${product.id}/extractions`);
    await socket.reconnect();
    await card.locator(`[data-testid="extraction-run"][data-run-id="${run.id}"][data-status="running"]`).waitFor();
    await card.getByRole('button', { name: '取消萃取' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消萃取' }).click();
    await card.locator(`[data-testid="extraction-run"][data-run-id="${run.id}"][data-status="cancelled"]`).waitFor();
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    await context.close();
  }
});

// Two tabs of the same page: a run started in one reaches the other when
// that one is back in front, and when the run it shows ends while a newer
// one runs.
test('a run started in another tab shows once the page is back in front or its own run ends', needs('products', 'outline', 'extraction'), async () => {
  const product = await productWithMaterial('extraction_tabs_app');
  await holdNextAnswer();
  const { page, context, seen } = await openPage(browser, server);
  const other = await context.newPage();
  const runs = `/generation/products/${product.id}/extractions`;
  let newer;
  try {
    const address = `${server.url}/document-preparation/?productId=${product.id}`;
    await page.goto(address);
    const card = page.getByTestId('extraction');
    await card.getByTestId('extraction-none').waitFor();
    await other.goto(address);
    const otherCard = other.getByTestId('extraction');
    await otherCard.getByRole('button', { name: '开始萃取' }).click();
    const started = otherCard.locator('[data-testid="extraction-run"][data-status="running"]');
    await started.waitFor();
    const runId = await started.getAttribute('data-run-id');
    await pageSettled(page);
    assert.equal(await card.getByTestId('extraction-none').count(), 1);

    await backInFront(page);
    await card.locator(`[data-testid="extraction-run"][data-run-id="${runId}"][data-status="running"]`).waitFor();

    newer = await server.api.post(runs);
    await pageSettled(page);
    assert.equal(await card.getByTestId('extraction-run').getAttribute('data-run-id'), runId);
    await server.api.post(`${runs}/${runId}/cancel`);
    await card.locator(`[data-testid="extraction-run"][data-run-id="${newer.id}"]`).waitFor();
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await fetch(`${provider.url}/__fake/release`, { method: 'POST' });
    if (newer) await server.api.post(`${runs}/${newer.id}/cancel`).catch(() => undefined);
    await context.close();
  }
});

test('over a confirmed outline the draft is shown first and changes nothing until confirmed', needs('products', 'outline', 'extraction'), async () => {
  const product = await server.api.post('/products', {
    name: 'extraction_merge_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/',
  });
  const outline = `/generation/products/${product.id}/outline`;
  const first = seedExtractionRun(server, product.id, [
    { name: '订单', features: [{ name: '下单' }, { name: '退款' }] },
    { name: '报表', features: [{ name: '导出' }] },
  ]);
  await server.api.post(`${outline}/generate`, { runId: first });
  await server.api.post(`${outline}/confirm`);
  const flat = (nodes) => nodes.flatMap((node) => [node, ...flat(node.children)]);
  const nodeId = async (title) => flat((await server.api.get(outline)).nodes).find((node) => node.title === title).id;
  await server.api.put(`/generation/products/${product.id}/chapters/${await nodeId('退款')}`, { markdown: '# 退款\n\n七天内可退。\n', baseUpdatedAt: '' });
  // The newer run no longer knows 退款 (it has a chapter), nor 报表 and 导出 (they have none), and adds 支付.
  seedExtractionRun(server, product.id, [{ name: '订单', features: [{ name: '下单' }, { name: '支付' }] }]);
  const before = await server.api.get(outline);

  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const card = page.getByTestId('extraction');
    await card.locator('[data-testid="extraction-run"][data-status="succeeded"]').waitFor();
    await card.getByRole('button', { name: '生成大纲初稿' }).click();
    const dialog = page.getByRole('dialog');
    const preview = dialog.getByTestId('extraction-merge-preview');
    await preview.waitFor();
    const titles = (testId) => preview.getByTestId(testId).locator('li').evaluateAll((items) => items.map((item) => item.textContent));
    assert.match(await preview.innerText(), /当前大纲已确认/);
    assert.deepEqual(await titles('merge-added'), ['支付']);
    assert.deepEqual(await titles('merge-removed'), ['退款 有章节']);
    assert.deepEqual(await titles('merge-deleted'), ['报表', '导出']);
    await screenshot(page, 'extraction-merge-preview');

    // Cancelled: the confirmed outline is as it was.
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await server.api.get(outline), before);

    await card.getByRole('button', { name: '生成大纲初稿' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '更新大纲' }).click();
    await page.getByText('已根据萃取结果生成大纲初稿').waitFor();
    const after = await server.api.get(outline);
    assert.equal(after.document.status, 'draft');
    const nodes = flat(after.nodes);
    assert.equal(nodes.find((node) => node.title === '退款').changeKind, 'removed');
    assert.equal(nodes.find((node) => node.title === '支付').changeKind, 'added');
    assert.ok(!nodes.some((node) => node.title === '报表' || node.title === '导出'));
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// What a model run left out, on the card in both languages: seven documents
// of the material could not be used (one too large, six in no encoding that
// can be told), the first named at once and the rest behind a disclosure,
// and the two
// documents past the 80-chunk limit are named as not sent in full.
const leftOutTexts = {
  'zh-CN': {
    omitted: '未读入的文档：7 个',
    reasons: '超过 10 MB：1 个；无法识别文字编码：6 个',
    tooLarge: 'big.md · 超过 10 MB',
    noText: 'zz-broken-1.md · 无法识别文字编码',
    rest: '显示其余文档（2）',
    dropped: '没有完整发给模型的文档：2 个',
    partly: 'p82.md · 超出分块上限',
  },
  en: {
    omitted: 'Documents left out: 7',
    reasons: 'Larger than 10 MB: 1; Text encoding could not be told: 6',
    tooLarge: 'big.md · larger than 10 MB',
    noText: 'zz-broken-1.md · its text encoding could not be told',
    rest: 'Show the others (2)',
    dropped: 'Documents not sent to the model in full: 2',
    partly: 'p82.md · past the chunk limit',
  },
};

for (const [locale, texts] of Object.entries(leftOutTexts)) {
  test(`the card names what a run left out and what the chunk limit cut (${locale})`, needs('products', 'outline', 'extraction'), async () => {
    const root = mkdtempSync(join(tmpdir(), 'qorva-extraction-left-out-'));
    // 82 documents, each filling a chunk of its own: the last two find no place.
    for (let i = 1; i <= 82; i += 1) writeFileSync(join(root, `p${String(i).padStart(2, '0')}.md`), section(`Part ${i}`, `Step ${i}`));
    writeFileSync(join(root, 'big.md'), `## Big\n${'x'.repeat(10 * 1024 * 1024 + 1)}`);
    for (let i = 1; i <= 6; i += 1) writeFileSync(join(root, `zz-broken-${i}.md`), Buffer.from([0x23, 0x20, 0x41, 0x0a, 0x01, 0xff]));
    const name = `extraction_left_out_${locale.replace('-', '_')}`;
    const product = await server.api.post('/products', {
      name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: root,
    });
    await server.api.post('/models', {
      name: `Extractor ${name}`, provider: 'openai', model: 'm', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: false, isDefault: true, disabled: false,
    });
    await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
    await provider.script(Array.from({ length: 80 }, (_, i) => chatAnswerStep(modules('Parts', `Part ${i + 1}`, `Step ${i + 1}`))));
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      const card = page.getByTestId('extraction');
      await card.getByTestId('extraction-none').waitFor();
      await card.getByRole('button', { name: locale === 'en' ? 'Start extraction' : '开始萃取' }).click();
      await card.locator('[data-testid="extraction-run"][data-status="partial"]').waitFor();

      const omitted = card.getByTestId('extraction-omitted');
      assert.equal(await omitted.locator('strong').innerText(), texts.omitted);
      assert.equal(await omitted.getAttribute('data-count-known'), 'true');
      assert.equal(await card.getByTestId('extraction-omitted-reasons').innerText(), texts.reasons);
      const listed = omitted.locator(':scope > ul > li');
      assert.deepEqual(await listed.evaluateAll((items) => items.map((item) => item.dataset.path)),
        ['big.md', 'zz-broken-1.md', 'zz-broken-2.md', 'zz-broken-3.md', 'zz-broken-4.md']);
      assert.equal(await listed.nth(0).innerText(), texts.tooLarge);
      assert.equal(await listed.nth(1).innerText(), texts.noText);
      // The rest on demand.
      const rest = card.getByTestId('extraction-omitted-rest');
      const later = rest.locator('li');
      assert.equal(await later.first().isVisible(), false);
      await rest.getByText(texts.rest).click();
      assert.deepEqual(await later.evaluateAll((items) => items.map((item) => item.dataset.path)), ['zz-broken-5.md', 'zz-broken-6.md']);
      assert.equal(await later.first().isVisible(), true);

      const dropped = card.getByTestId('extraction-chunk-limit');
      assert.equal(await dropped.locator('strong').innerText(), texts.dropped);
      const cut = dropped.locator('li');
      assert.deepEqual(await cut.evaluateAll((items) => items.map((item) => item.dataset.path)), ['p81.md', 'p82.md']);
      assert.equal(await cut.nth(1).innerText(), texts.partly);
      await screenshot(page, `extraction-left-out-${locale}`);
      assert.deepEqual(seen.outside, []);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

// Every file of the folder the run did not read is named with its reason,
// on the card in both languages: two empty files (a zero-byte PDF is not
// damaged) one line each, and the files of kinds nothing reads one line a
// kind (twelve images, one named in capitals, three golden files, a program
// without an extension, an EPUB, a web page, a Pages file), its count and
// its first file, every file of the kind a click away; a text without an
// extension is read; a document read with a pasted line no detector tells
// is named apart, as read with that passage unknown.
const everyFileTexts = {
  'zh-CN': {
    omitted: '未读入的文档：21 个',
    reasons: '空文件：2 个；不读取这类文件：19 个',
    empty: 'empty.pdf · 文件为空',
    images: '12 个 .png 文件 · img/Z.PNG等',
    program: '1 个没有扩展名的文件 · sync-client',
    untold: '部分文字编码无法识别的文档：1 个',
    pasted: 'pasted.md · 部分段落的文字编码无法识别',
  },
  en: {
    omitted: 'Documents left out: 21',
    reasons: 'Empty: 2; Not a kind that is read: 19',
    empty: 'empty.pdf · the file is empty',
    images: '12 .png files · img/Z.PNG and the others',
    program: '1 file without an extension · sync-client',
    untold: 'Documents with passages whose encoding could not be told: 1',
    pasted: 'pasted.md · the encoding of some passages could not be told',
  },
};

for (const [locale, texts] of Object.entries(everyFileTexts)) {
  test(`the card names every file the run did not read, grouped by kind, and one read with a passage of unknown encoding (${locale})`, needs('products', 'outline', 'extraction'), async () => {
    const root = mkdtempSync(join(tmpdir(), 'qorva-extraction-every-file-'));
    for (const folder of ['book', 'site', 'img', 'testdata']) mkdirSync(join(root, folder));
    writeFileSync(join(root, 'guide.md'), '# Sync client guide\n\n## Install\n- Run the installer\n');
    writeFileSync(join(root, 'pasted.md'), Buffer.concat([Buffer.from('## Sign in\n- Enter the name\nName: '), Buffer.from([0x81, 0x8d, 0x8f, 0x90, 0x0a])]));
    writeFileSync(join(root, 'empty.md'), '');
    writeFileSync(join(root, 'empty.pdf'), '');
    writeFileSync(join(root, 'book', 'client.epub'), 'PK\u0003\u0004 mimetypeapplication/epub+zip');
    writeFileSync(join(root, 'site', 'manual.html'), '<h1>Manual</h1>');
    writeFileSync(join(root, 'plan.pages'), 'PK\u0003\u0004 index.xml');
    writeFileSync(join(root, 'NOTES'), 'Sign the release.\n');
    writeFileSync(join(root, 'sync-client'), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
    const images = ['img/Z.PNG', ...Array.from({ length: 11 }, (_, i) => `img/a${String(i + 1).padStart(2, '0')}.png`)];
    for (const image of images) writeFileSync(join(root, image), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    for (const golden of ['a', 'b', 'c']) writeFileSync(join(root, 'testdata', `${golden}.golden`), 'want\n');
    const name = `extraction_every_file_${locale.replace('-', '_')}`;
    const product = await server.api.post('/products', {
      name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/', rootPath: root,
    });
    await server.api.post('/models', {
      name: `Extractor ${name}`, provider: 'openai', model: 'm', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: false, isDefault: true, disabled: false,
    });
    await fetch(`${provider.url}/__fake/reset`, { method: 'POST' });
    await provider.script([chatAnswerStep(modules('Client', 'Install', 'Run the installer'))]);
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      const card = page.getByTestId('extraction');
      await card.getByTestId('extraction-none').waitFor();
      await card.getByRole('button', { name: locale === 'en' ? 'Start extraction' : '开始萃取' }).click();
      await card.locator('[data-testid="extraction-run"][data-status="succeeded"]').waitFor();

      const omitted = card.getByTestId('extraction-omitted');
      assert.equal(await omitted.locator('strong').innerText(), texts.omitted);
      assert.equal(await card.getByTestId('extraction-omitted-reasons').innerText(), texts.reasons);
      // The files left out for a reason of their own, one line each.
      const listed = omitted.locator(':scope > ul > li');
      assert.deepEqual(await listed.evaluateAll((items) => items.map((item) => item.dataset.path)), ['empty.md', 'empty.pdf']);
      assert.equal(await listed.nth(1).innerText(), texts.empty);
      // One line a kind, the largest first, each naming its first file.
      const kinds = card.getByTestId('extraction-omitted-kinds').locator(':scope > li');
      assert.deepEqual(await kinds.evaluateAll((items) => items.map((item) => [item.dataset.kind, item.dataset.count])),
        [['png', '12'], ['golden', '3'], ['', '1'], ['epub', '1'], ['html', '1'], ['pages', '1']]);
      assert.deepEqual(await kinds.evaluateAll((items) => items.map((item) => item.querySelector('code').dataset.path)),
        ['img/Z.PNG', 'testdata/a.golden', 'sync-client', 'book/client.epub', 'site/manual.html', 'plan.pages']);
      assert.equal(await kinds.nth(0).locator('summary').innerText(), texts.images);
      assert.equal(await kinds.nth(2).innerText(), texts.program);
      // Every file of a kind a click away.
      const ofImages = kinds.nth(0).locator('li');
      assert.equal(await ofImages.first().isVisible(), false);
      await kinds.nth(0).locator('summary').click();
      assert.deepEqual(await ofImages.evaluateAll((items) => items.map((item) => item.dataset.path)), images);
      assert.equal(await ofImages.last().isVisible(), true);
      assert.equal(await omitted.locator('[data-path="NOTES"]').count(), 0);

      const untold = card.getByTestId('extraction-untold');
      assert.equal(await untold.locator('strong').innerText(), texts.untold);
      assert.equal(await untold.locator('li').first().innerText(), texts.pasted);
      await screenshot(page, `extraction-every-file-${locale}`);
      assert.deepEqual(seen.outside, []);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}

// A node's summary typed, then the extraction's draft made over the outline
// ("Make the outline draft", "Update the outline"): where the draft keeps the
// node its panel stays open with the text as typed; where the draft has no
// such node the panel closes only once the writer agrees, and "Cancel"
// keeps it with the text. In both languages.
const draftTexts = {
  'zh-CN': { useAsDraft: '生成大纲初稿', confirm: '更新大纲', question: '关闭此节点的详情？', cancel: '取消', save: '保存', drafted: '已根据萃取结果生成大纲初稿' },
  en: { useAsDraft: 'Make the outline draft', confirm: 'Update the outline', question: 'Close this node\'s details?', cancel: 'Cancel', save: 'Save', drafted: 'The outline draft was made from the extraction' },
};
for (const [locale, texts] of Object.entries(draftTexts)) {
  test(`a draft made from the extraction keeps the summary typed in the node panel (${locale})`, needs('products', 'outline', 'extraction'), async () => {
    const product = await server.api.post('/products', {
      name: `extraction_typed_${locale.replace("-", "_").toLowerCase()}`, environment: 'local', documentLanguage: locale, accessUrl: 'http://127.0.0.1:8080/',
    });
    const outline = `/generation/products/${product.id}/outline`;
    const modules = [{ name: 'Orders', features: [{ name: 'Pay' }, { name: 'Refund' }] }];
    await server.api.post(`${outline}/generate`, { runId: seedExtractionRun(server, product.id, modules) });
    const flat = (nodes) => nodes.flatMap((node) => [node, ...flat(node.children)]);
    const idOf = async (title) => flat((await server.api.get(outline)).nodes).find((node) => node.title === title).id;
    const { page, context, seen } = await openPage(browser, server, { locale });
    const panel = page.getByTestId('node-panel');
    const typeIn = async (title, summary) => {
      await page.locator(`[role="treeitem"][data-tree-id="${await idOf(title)}"] .tree-title`).first().click();
      await page.locator('#node-summary').fill(summary);
    };
    const makeDraft = async () => {
      await page.getByTestId('extraction').getByRole('button', { name: texts.useAsDraft }).click();
      await page.getByRole('dialog').getByRole('button', { name: texts.confirm }).click();
    };
    try {
      await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
      await page.getByTestId('extraction').locator('[data-testid="extraction-run"][data-status="succeeded"]').waitFor();

      // The same modules again: nothing added or removed, the panel and its text stay.
      seedExtractionRun(server, product.id, modules);
      await typeIn('Pay', 'Paying by card or by invoice');
      await makeDraft();
      await page.getByText(texts.drafted).waitFor();
      await pageSettled(page);
      assert.equal(await panel.locator('#node-summary').inputValue(), 'Paying by card or by invoice');
      assert.equal(await page.locator('[role="dialog"][data-asks="page.leaveUnsaved"]').count(), 0);

      await panel.getByRole('button', { name: texts.save, exact: true }).click();
      await until('the summary stored', async () => flat((await server.api.get(outline)).nodes)
        .find((node) => node.title === 'Pay').summary === 'Paying by card or by invoice');

      // A draft without Refund: its panel asks before it closes; Cancel keeps it as typed.
      seedExtractionRun(server, product.id, [{ name: 'Orders', features: [{ name: 'Pay' }] }]);
      await page.reload();
      await page.getByTestId('extraction').locator('[data-testid="extraction-run"][data-status="succeeded"]').waitFor();
      await typeIn('Refund', 'Within seven days');
      await makeDraft();
      const asked = page.locator('[role="dialog"][data-asks="page.leaveUnsaved"]');
      await asked.waitFor();
      assert.equal((await asked.locator('.modal-head h2').innerText()).trim(), texts.question);
      await asked.getByRole('button', { name: texts.cancel }).click();
      await asked.waitFor({ state: 'detached' });
      assert.equal(await panel.locator('#node-summary').inputValue(), 'Within seven days');
      assert.deepEqual(seen.outside, []);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}
