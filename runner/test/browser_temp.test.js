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
const { browserTempFolder, socketFits, sweepAbandoned, ABANDONED_AFTER_MS } = require('../lib/browser_temp');
const { CHROMIUM, startRunner, descendants, alive, waitFor } = require('./helpers');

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
  // Only this process's folders: other files' browsers start and end beside.
  const own = () => fs.readdirSync('/tmp').filter((name) => name.startsWith(`qorva-browser-${process.pid}-`));
  const before = new Set(own());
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
  const left = () => own().filter((name) => !before.has(name));
  while (left().length > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(left(), [], 'the short folder is removed when the browser closes');
});

// A runner killed outright runs no exit handler: its browser goes and takes
// its own socket along, and the runner's short folder stays, empty. The next
// browser's folder takes it away once it is older than any start; a folder
// that holds anything, one of a live process, or a young one is kept.
test('the empty short folder of a runner killed outright is taken away by the next browser', { timeout: 120000 }, async (t) => {
  const { folder: long, top } = folderOfLength(os.tmpdir(), 150);
  const base = fs.mkdtempSync(path.join('/tmp', 'qorva-bt-'));
  t.after(() => {
    fs.rmSync(top, { recursive: true, force: true });
    fs.rmSync(base, { recursive: true, force: true });
  });
  const runner = startRunner({ TMPDIR: long });
  t.after(() => runner.child.kill('SIGKILL'));
  const launched = await runner.send('browser', 'launch', { browserExecutable: CHROMIUM, incognito: true });
  assert.equal(launched.ok, true, JSON.stringify(launched));
  const killed = fs.readdirSync('/tmp').filter((name) => name.startsWith(`qorva-browser-${runner.child.pid}-`));
  assert.equal(killed.length, 1, 'the runner made its short folder');
  const browsers = descendants(runner.child.pid);
  runner.child.kill('SIGKILL');
  await runner.exited;
  assert.ok(await waitFor(() => browsers.every((pid) => !alive(pid))), 'browser processes left behind');
  const leftover = path.join('/tmp', killed[0]);
  assert.ok(await waitFor(() => fs.readdirSync(leftover).length === 0), 'the browser took its socket along');

  // The same rule on folders of the test's own: what is removed and what stays.
  const old = (Date.now() - ABANDONED_AFTER_MS - 1000) / 1000;
  const made = (name, { file = false, age = old } = {}) => {
    const folder = path.join(base, name);
    fs.mkdirSync(folder);
    if (file) fs.writeFileSync(path.join(folder, 'SingletonSocket'), '');
    fs.utimesSync(folder, age, age);
    return name;
  };
  const gone = runner.child.pid;
  const cases = [
    { name: made(`qorva-browser-${gone}-aaaaaa`), removed: true, why: 'empty, its process gone, old' },
    { name: made(`qorva-browser-${gone}-bbbbbb`, { file: true }), removed: false, why: 'something inside' },
    { name: made(`qorva-browser-${process.pid}-cccccc`), removed: false, why: 'its process alive' },
    { name: made(`qorva-browser-${gone}-dddddd`, { age: Date.now() / 1000 }), removed: false, why: 'may be starting' },
    { name: made(`other-${gone}-eeeeee`), removed: false, why: 'not a name of ours' },
  ];
  fs.symlinkSync(path.join(base, cases[0].name), path.join(base, `qorva-browser-${gone}-ffffff`));
  const removed = sweepAbandoned(base);
  for (const c of cases) assert.equal(fs.existsSync(path.join(base, c.name)), !c.removed, c.why);
  assert.deepEqual(removed, [cases[0].name]);

  // The real leftover, once it is as old as an abandoned one.
  fs.utimesSync(leftover, old, old);
  const next = browserTempFolder(long);
  next.release();
  assert.equal(fs.existsSync(leftover), false, "the killed runner's folder is taken away");
  assert.equal(fs.existsSync(next.folder), false);
});
