// The other-language copy on the project overview, against the real server
// and the fake model provider: a copy whose blog answer is refused twice
// fails at the site step, is resumed from the card and ends with a link to
// the new product; a copy waiting on a slow model is cancelled from the card;
// a copy whose folder is taken offers a new start, not a resume.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  browser, holdFirstAnswer, needs, openPage, pageSettled, relayWebSocket, screenshot, server, serverLogTail, startProvider, until,
  useServerAndBrowser,
} from './harness.mjs';

useServerAndBrowser();
let provider;
before(async () => {
  provider = await startProvider();
});
let modelAdded = false;
after(async () => {
  await provider?.script([]);
  await fetch(`${provider.url}/__fake/release`, { method: 'POST' }).catch(() => {});
  provider?.child.kill('SIGTERM');
});

const chat = (content) => JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content } }] });
const step = (body, extra = {}) => ({ status: 200, body, delayMs: 0, bodyDelayMs: 0, contentType: 'application/json',
  headers: {}, hold: false, match: '', ...extra });

// Waits for `selector` on the card; when the wait fails, the error carries
// what the card shows, the product's latest copy job as the server holds it
// and the server's log tail.
async function shownOnCard(card, selector, product) {
  try {
    await card.locator(selector).waitFor();
  } catch (error) {
    const shown = await card.innerText({ timeout: 2000 }).catch((failure) => String(failure.message).split('\n')[0]);
    const job = await server.api.get(`/products/${product.id}/clones/latest`).then(JSON.stringify, (failure) => String(failure.message));
    throw new Error(`${String(error.message).split('\n')[0]}\nthe card shows: ${shown}\nlatest copy job: ${job}\nserver log:\n${serverLogTail(server)}`);
  }
}

// A zh-CN product in a folder of its own, with a one-line README and one article.
async function productWithDocs(name) {
  if (!modelAdded) {
    await server.api.post('/models', {
      name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
    });
    modelAdded = true;
  }
  const root = mkdtempSync(join(tmpdir(), 'qorva-clone-'));
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:8080/', rootPath: root,
  });
  const docs = join(root, 'qorva-docs', 'cn');
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'README.md'), '# README-BODY\n');
  await server.api.post('/blog/articles', {
    productId: product.id, title: '发布说明', summary: '第一版', contentMarkdown: '新功能', status: 'draft',
  });
  return { product, root };
}

const blogAnswer = () => step(chat(JSON.stringify({ title: 'Release notes', summary: 'First', contentMarkdown: 'New' })),
  { match: 'blog title, summary' });

// Opens the product's overview in a new page and starts a copy from its card.
async function startFromCard(product) {
  const opened = await openPage(browser, server);
  try {
    await opened.page.goto(`${server.url}/project-overview/?productId=${product.id}`);
    const card = opened.page.getByTestId('clone-card');
    await card.getByRole('button', { name: '创建其他语言副本' }).click();
    return { ...opened, card };
  } catch (error) {
    await opened.context.close();
    throw error;
  }
}

test('a failed copy is resumed from the card and links to the new product', needs('products', 'blog'), async () => {
  const { product, root } = await productWithDocs('Shop');
  await provider.script([
    step(chat('# README EN'), { match: 'README-BODY' }),
    step(chat('not json'), { match: 'blog title, summary' }),
    step(chat('still not json'), { match: 'blog title, summary' }),
  ]);
  const { page, context, seen, card } = await startFromCard(product);
  try {
    await shownOnCard(card, '[data-testid="clone-job"][data-status="failed"]', product);
    await shownOnCard(card, '[data-step="translatingSite"][data-status="failed"]', product);
    await card.getByTestId('clone-error').getByText('模型的译文没有保留原有结构').waitFor();
    await screenshot(page, 'clone-failed');

    await provider.script([blogAnswer()]);
    await card.getByRole('button', { name: '继续上次的副本' }).click();
    await shownOnCard(card, '[data-testid="clone-job"][data-status="succeeded"]', product);
    await screenshot(page, 'clone-succeeded');
    const products = await server.api.get('/products');
    const list = Array.isArray(products) ? products : products.items;
    const copy = list.find((p) => p.name === 'Shop_en');
    assert.ok(copy, 'the new product is listed');
    assert.equal(copy.documentLanguage, 'en');
    assert.ok(existsSync(join(root, 'qorva-docs', 'en', 'README.md')));
    await card.getByTestId('clone-target').click();
    await page.waitForURL(`**/project-overview/?productId=${copy.id}`);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a copy waiting on the model is cancelled from the card', needs('products', 'blog'), async () => {
  const { product, root } = await productWithDocs('Slow');
  await provider.script([step(chat('# late'), { match: 'README-BODY', hold: true })]);
  const { context, seen, card } = await startFromCard(product);
  try {
    await shownOnCard(card, '[data-step="translatingDocs"][data-status="running"]', product);
    await card.getByRole('button', { name: '取消副本' }).click();
    await card.page().getByRole('dialog').getByRole('button', { name: '取消副本' }).click();
    await shownOnCard(card, '[data-testid="clone-job"][data-status="cancelled"]', product);
    assert.equal(existsSync(join(root, 'qorva-docs', 'en')), false);
    await card.getByRole('button', { name: '创建其他语言副本' }).waitFor();
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// The card's first reading of the latest job may answer after the card has
// started a job, and the card does not count on events for what happened
// while its connection was down: neither leaves the card behind the server.
test('the card keeps up when its first reading answers late and when its connection missed events', needs('products', 'blog'), async () => {
  const { product } = await productWithDocs('Late');
  await provider.script([step(chat('# late'), { match: 'README-BODY', hold: true })]);
  const { page, context, seen } = await openPage(browser, server);
  const firstReading = await holdFirstAnswer(page, '**/clones/latest');
  const socket = await relayWebSocket(page);
  socket.dropped.add('project-clone.updated');
  try {
    await page.goto(`${server.url}/project-overview/?productId=${product.id}`);
    const card = page.getByTestId('clone-card');
    await card.getByRole('button', { name: '创建其他语言副本' }).click();
    await shownOnCard(card, '[data-testid="clone-job"]', product);
    let job;
    await until(() => `the copy to reach the docs step: ${JSON.stringify(job)}`, async () => {
      job = await server.api.get(`/products/${product.id}/clones/latest`);
      return job?.steps?.some((s) => s.id === 'translatingDocs' && s.status === 'running');
    });
    // The reading taken before the start says there is no job: the card keeps the one it started.
    firstReading.release();
    await firstReading.delivered;
    await pageSettled(page);
    await shownOnCard(card, '[data-testid="clone-job"]', product);
    // The updates stay lost, the state the server sends a new connection
    // included: only the card's own reading on the next connection brings the job as it is.
    await socket.reconnect();
    await shownOnCard(card, '[data-step="translatingDocs"][data-status="running"]', product);
    socket.dropped.delete('project-clone.updated');
    await card.getByRole('button', { name: '取消副本' }).click();
    await card.page().getByRole('dialog').getByRole('button', { name: '取消副本' }).click();
    await shownOnCard(card, '[data-testid="clone-job"][data-status="cancelled"]', product);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    firstReading.release();
    await context.close();
  }
});

test('a copy stopped by a folder already there names it and offers a new start', needs('products', 'blog'), async () => {
  const { product, root } = await productWithDocs('Again');
  const target = join(root, 'qorva-docs', 'en');
  mkdirSync(target, { recursive: true });
  writeFileSync(join(target, 'README.md'), '# left from an earlier copy\n');
  const { context, seen, card } = await startFromCard(product);
  try {
    await shownOnCard(card, '[data-testid="clone-job"][data-status="failed"]', product);
    const first = card.locator('[data-step="preparing"][data-status="failed"]');
    await first.getByText(target, { exact: false }).waitFor();
    // What to do, in the interface's language, with the folder named.
    const detail = await first.innerText();
    assert.ok(detail.includes(`文件夹 ${target} 已存在：请把它移走`), detail);
    assert.doesNotMatch(detail, /move it away/);
    // Told once: the step's words, not the job's line saying it again.
    assert.equal(await card.getByTestId('clone-error').count(), 0, 'the refusal is told once');
    assert.equal(await card.getByRole('button', { name: '继续上次的副本' }).count(), 0);

    renameSync(target, `${target}-old`);
    await provider.script([step(chat('# README EN'), { match: 'README-BODY' }), blogAnswer()]);
    await card.getByRole('button', { name: '创建其他语言副本' }).click();
    await shownOnCard(card, '[data-testid="clone-job"][data-status="succeeded"]', product);
    assert.ok(existsSync(join(target, 'README.md')));
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});
