// The interface's console reaches the server's "ui" channel log: a console
// warning and error, a thrown error nothing caught and a rejected promise
// nobody awaited, each once; many lines at once go in batches the route
// takes; and a send the server refuses is never sent again.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { browser, openPage, pageSettled, server, until, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

const uiLog = () => {
  try {
    return readFileSync(join(server.dir, 'logs', 'ui.log'), 'utf8');
  } catch {
    return '';
  }
};
// Whole lines only: the server may be writing the last one while it is read.
const linesWith = (marker) => uiLog().split('\n').slice(0, -1).filter((line) => line.includes(marker)).map((line) => JSON.parse(line));

test('console warnings and errors and uncaught errors reach the ui log, once each', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  try {
    await page.goto(`${server.url}/projects/`);
    await page.locator('main h1').waitFor();
    await page.evaluate(() => {
      console.warn('relay-marker warn', { step: 1 });
      console.error('relay-marker error');
      console.log('relay-marker plain log');
      setTimeout(() => { throw new Error('relay-marker thrown'); });
      void Promise.reject(new Error('relay-marker rejected'));
    });
    await until(() => `the four lines in the ui log:\n${uiLog()}`, () => linesWith('relay-marker').length >= 4);
    // A moment more for a second copy, which must not come.
    await pageSettled(page);
    const lines = linesWith('relay-marker');
    const by = (text) => lines.filter((line) => line.message.includes(text));
    assert.equal(by('relay-marker warn').length, 1);
    assert.equal(by('relay-marker warn')[0].level, 'warn');
    assert.match(by('relay-marker warn')[0].message, /\{"step":1\}/);
    assert.equal(by('relay-marker error')[0].level, 'error');
    assert.equal(by('relay-marker thrown')[0].source, 'window.error');
    assert.equal(by('relay-marker rejected')[0].source, 'unhandledrejection');
    assert.equal(by('plain log').length, 0, 'a plain log line stays in the browser');
    assert.ok(lines.every((line) => line.event === 'browser console'));
  } finally {
    await context.close();
  }
});

test('many lines at once go in batches within the route limits', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  const sent = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/v1/client-logs/ui')) sent.push(request.postDataJSON().entries.length);
  });
  try {
    await page.goto(`${server.url}/projects/`);
    await page.locator('main h1').waitFor();
    await page.evaluate(() => {
      for (let i = 0; i < 250; i += 1) console.error(`relay-batch line ${i} ${'x'.repeat(5000)}`);
    });
    await until(() => `250 lines in the ui log (${linesWith('relay-batch').length})`, () => linesWith('relay-batch').length >= 250);
    assert.ok(sent.length >= 3 && sent.every((count) => count <= 100), `batches of ${sent}`);
  } finally {
    await context.close();
  }
});

test('a send the server refuses is not sent again, nor logged again', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en' });
  const refused = [];
  try {
    await page.route('**/api/v1/client-logs/ui', async (route) => {
      refused.push(route.request().postDataJSON().entries.map((entry) => entry.message));
      await route.fulfill({ status: 500, contentType: 'application/json', body: '{"code":"http.500","message":"refused"}' });
    });
    await page.goto(`${server.url}/projects/`);
    await page.locator('main h1').waitFor();
    await page.evaluate(() => console.error('relay-refused first'));
    await until('the relay to try once', () => refused.length >= 1);
    // The next line goes alone: the refused one is not sent again, and the
    // refusal itself left no line of its own to send.
    await page.evaluate(() => console.error('relay-refused second'));
    await until('the relay to try the next line', () => refused.length >= 2);
    assert.deepEqual(refused, [['relay-refused first'], ['relay-refused second']]);
    assert.equal(linesWith('relay-refused').length, 0);
  } finally {
    await context.close();
  }
});
