// Each product's page shows only its own live work: with a batch exploration
// running on one product, the other's Writing page has no card of it (no
// progress, no Pause, no "Cancel the batch"), although the server sends the
// batch's events to every page; the running product's own page shows it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { browser, openPage, pageSettled, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';

// A runner that starts and then says nothing: the batch stays running.
const runnerDir = mkdtempSync(join(tmpdir(), 'qorva-cards-runner-'));
mkdirSync(join(runnerDir, 'runner'));
writeFileSync(join(runnerDir, 'runner', 'runner.js'), '// the stand-in runner ignores its script\n');
writeFileSync(join(runnerDir, 'answers.json'), JSON.stringify({ 'browser launch': [{ silent: true }] }));
useServerAndBrowser(() => ({
  QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
  QORVA_AGENT_QORVA_ROOT: join(runnerDir, 'runner'),
  QORVA_CHROME_PATH: join(runnerDir, 'runner', 'runner.js'),
  FAKE_RUNNER_ANSWERS: join(runnerDir, 'answers.json'),
}));
after(() => rmSync(runnerDir, { recursive: true, force: true }));

async function productWithOutline(name) {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
  });
  const runId = seedExtractionRun(server, product.id, [{ name: 'Accounts', features: [{ name: 'Sign in' }, { name: 'Sign out' }] }]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  return product;
}

// The batch events a page received over its connection.
function batchEvents(page) {
  const received = [];
  page.on('websocket', (socket) => socket.on('framereceived', (frame) => {
    try {
      const event = JSON.parse(String(frame.payload));
      if (event.type === 'exploration.batch.updated') received.push(event.batch);
    } catch {
      // not an event
    }
  }));
  return received;
}

test("a batch running on one product shows on no other product's Writing page", async () => {
  const running = await productWithOutline('cards_running_app');
  const other = await productWithOutline('cards_other_app');
  const mine = await openPage(browser, server, { locale: 'en' });
  const theirs = await openPage(browser, server, { locale: 'en' });
  try {
    await mine.page.goto(`${server.url}/document-creation/?productId=${running.id}`);
    const card = mine.page.getByTestId('exploration-batch');
    await card.getByRole('button', { name: 'Start batch exploration', exact: true }).click();
    const progress = card.locator('[data-testid="exploration-batch-progress"]');
    await progress.and(mine.page.locator('[data-status="queued"], [data-status="running"]')).waitFor();
    const batchId = await progress.getAttribute('data-batch-id');
    await card.getByRole('button', { name: 'Cancel the batch', exact: true }).waitFor();

    // The other product's page is sent the running batch, and shows none of it.
    const received = batchEvents(theirs.page);
    await theirs.page.goto(`${server.url}/document-creation/?productId=${other.id}`);
    await until("the other page to be sent the running product's batch", () => received.some((batch) => batch.id === batchId));
    const otherCard = theirs.page.getByTestId('exploration-batch');
    await otherCard.getByTestId('exploration-batch-start').waitFor();
    await pageSettled(theirs.page);
    assert.equal(await otherCard.getByTestId('exploration-batch-progress').count(), 0, 'no progress of the other product\'s batch');
    assert.equal(await otherCard.getByTestId('exploration-batch-controls').count(), 0, 'no Pause or Cancel of it');
    assert.equal(await theirs.page.getByRole('button', { name: 'Cancel the batch' }).count(), 0);
    assert.equal(await theirs.page.getByRole('button', { name: 'Pause', exact: true }).count(), 0);

    // Its own page still shows it, and its cancel goes on asking.
    await card.getByRole('button', { name: 'Cancel the batch', exact: true }).click();
    await mine.page.getByRole('dialog').getByRole('button', { name: 'Cancel the batch', exact: true }).click();
    await card.locator(`[data-testid="exploration-batch-progress"][data-batch-id="${batchId}"][data-status="cancelled"]`).waitFor();
    // Its end does not reach the other page either.
    await until("the other page to be sent the batch's end", () => received.some((batch) => batch.id === batchId && batch.status === 'cancelled'));
    await pageSettled(theirs.page);
    assert.equal(await otherCard.getByTestId('exploration-batch-progress').count(), 0);
    assert.deepEqual(mine.seen.pageErrors, []);
    assert.deepEqual(theirs.seen.pageErrors, []);
  } finally {
    await mine.context.close();
    await theirs.context.close();
  }
});
