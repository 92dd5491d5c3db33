'use strict';
// The controlled browser starts whatever the temporary folder is called: a
// long one (a user's, or a test's nested folders) leaves no room for
// Chromium's socket path, and the browser would end at its start.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BrowserController } = require('../lib/browser');
const { browserTempFolder, socketFits } = require('../lib/browser_temp');
const { CHROMIUM } = require('./helpers');

// A folder whose path is `length` characters long, under the machine's own.
function folderOfLength(base, length) {
  let folder = fs.mkdtempSync(path.join(base, 'long-'));
  const top = folder;
  while (folder.length < length) {
    const room = length - folder.length - 1;
    folder = path.join(folder, 'd'.repeat(Math.max(1, Math.min(room, 40))));
  }
  fs.mkdirSync(folder, { recursive: true });
  return { folder, top };
}

test('a short temporary folder is kept, a long one is replaced and removed', (t) => {
  const base = fs.mkdtempSync(path.join('/tmp', 'qorva-bt-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const kept = browserTempFolder(base);
  assert.equal(kept.env, null);
  kept.release();

  const { folder } = folderOfLength(base, 90);
  assert.equal(socketFits(folder), false);
  const short = browserTempFolder(folder);
  assert.ok(short.env && short.folder, 'a long folder gets a short one');
  assert.equal(short.env.TMPDIR, short.folder);
  assert.ok(socketFits(short.folder));
  assert.ok(fs.statSync(short.folder).isDirectory());
  assert.equal(fs.statSync(short.folder).mode & 0o777, 0o700, 'private to the runner');
  short.release();
  short.release();
  assert.equal(fs.existsSync(short.folder), false, 'removed once the browser is gone');
});

test('the browser starts and ends under a 150-character temporary folder', { timeout: 120000 }, async (t) => {
  const { folder, top } = folderOfLength(os.tmpdir(), 150);
  const saved = process.env.TMPDIR;
  process.env.TMPDIR = folder;
  const before = new Set(fs.readdirSync('/tmp').filter((name) => name.startsWith('qorva-browser-')));
  const browser = new BrowserController();
  t.after(async () => {
    await browser.close();
    if (saved === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = saved;
    fs.rmSync(top, { recursive: true, force: true });
  });
  const launched = await browser.handle('launch', { browserExecutable: CHROMIUM, incognito: true });
  assert.ok(launched.browserVersion, 'the browser answered');
  const page = await browser.handle('navigate', { url: 'about:blank' });
  assert.equal(page.url, 'about:blank');
  await browser.close();
  const deadline = Date.now() + 10000;
  const left = () => fs.readdirSync('/tmp').filter((name) => name.startsWith('qorva-browser-') && !before.has(name));
  while (left().length > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(left(), [], 'the short folder is removed when the browser closes');
});
