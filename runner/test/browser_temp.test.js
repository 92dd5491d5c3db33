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
const net = require('node:net');
const { spawn } = require('node:child_process');
const {
  browserTempFolder,
  socketFits,
  sweepAbandoned,
  ownedBrowserFolder,
  sweepOwnedFolders,
  ABANDONED_AFTER_MS,
} = require('../lib/browser_temp');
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

// The folder a browser process was given as its profile.
function profileOf(pids) {
  for (const pid of pids) {
    let argv;
    try {
      argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    const flag = argv.find((arg) => arg.startsWith('--user-data-dir='));
    if (flag) return flag.slice('--user-data-dir='.length);
  }
  return null;
}

// A runner killed outright removes nothing: the browser's profile (which may
// hold a signed-in account's cookies) and Playwright's artifacts folder stay,
// but inside a folder of the runner's own in its TMPDIR, never in /tmp, and
// the next runner's start takes that folder away. While its runner runs, no
// sweep touches it. With a TMPDIR that Chromium's socket fits under inside
// that folder, one where it fits only in TMPDIR itself, and one of 150
// characters, which gets a short socket folder in /tmp.
test("a killed runner's browser folders stay in its TMPDIR until the next runner's start removes them", { timeout: 180000 }, async (t) => {
  const shortTmp = fs.mkdtempSync(path.join('/tmp', 'qorva-bt-'));
  const { folder: middleTmp } = folderOfLength(shortTmp, 55);
  const { folder: longTmp, top } = folderOfLength(os.tmpdir(), 150);
  t.after(() => {
    fs.rmSync(shortTmp, { recursive: true, force: true });
    fs.rmSync(top, { recursive: true, force: true });
  });
  const cases = [
    { tmpdir: shortTmp, socketInTmp: false },
    { tmpdir: middleTmp, socketInTmp: false },
    { tmpdir: longTmp, socketInTmp: true },
  ];
  for (const { tmpdir, socketInTmp } of cases) {
    const first = startRunner({ TMPDIR: tmpdir });
    t.after(() => {
      first.child.kill('SIGKILL');
      // The empty short socket folder of the long case, taken away here
      // rather than 30 s later by another browser.
      for (const name of fs.readdirSync('/tmp')) {
        if (name.startsWith(`qorva-browser-${first.child.pid}-`)) fs.rmSync(path.join('/tmp', name), { recursive: true, force: true });
      }
    });
    const launched = await first.send('browser', 'launch', { browserExecutable: CHROMIUM, incognito: true });
    assert.equal(launched.ok, true, JSON.stringify(launched));
    const browsers = descendants(first.child.pid);
    const profile = profileOf(browsers);
    assert.ok(profile, 'the browser was given a profile folder');
    const owned = path.dirname(profile);
    assert.equal(path.dirname(owned), tmpdir, `the profile ${profile} lies in a folder in TMPDIR`);
    assert.match(path.basename(owned), /^qorva-runner-[A-Za-z0-9]{6}$/);
    assert.match(path.basename(profile), /^playwright_chromiumdev_profile-/);
    assert.ok(fs.readdirSync(owned).some((name) => name.startsWith('playwright-artifacts-')), 'the artifacts folder lies beside it');
    assert.equal(fs.statSync(owned).mode & 0o777, 0o700, 'private to the runner');
    const socketFolders = fs.readdirSync('/tmp').filter((name) => name.startsWith(`qorva-browser-${first.child.pid}-`));
    assert.equal(socketFolders.length, socketInTmp ? 1 : 0, `TMPDIR of ${tmpdir.length} characters: ${socketFolders}`);

    assert.deepEqual(await sweepOwnedFolders(tmpdir), [], 'a running browser keeps its folder');
    assert.ok(fs.existsSync(profile));

    first.child.kill('SIGKILL');
    await first.exited;
    assert.ok(await waitFor(() => browsers.every((pid) => !alive(pid))), 'browser processes left behind');
    assert.ok(fs.existsSync(profile), 'a runner killed outright removes nothing itself');

    const next = startRunner({ TMPDIR: tmpdir });
    assert.ok(await waitFor(() => !fs.existsSync(owned)), "the next runner's start removes the killed runner's folder");
    next.child.stdin.end();
    assert.deepEqual(await next.exited, { code: 0, signal: null });
    assert.deepEqual(
      fs.readdirSync(tmpdir).filter((name) => /^(qorva-runner-|playwright)/.test(name)),
      [],
      'nothing of either runner is left in TMPDIR',
    );
  }
});

// Listening sockets at `paths`, left by a process that is then killed: the
// locks of runners that are gone.
async function staleLocks(paths) {
  const script = `
    const fs = require('fs');
    const net = require('net');
    let left = process.argv.length - 1;
    for (const file of process.argv.slice(1)) {
      const fd = fs.openSync(require('path').dirname(file), 'r');
      net.createServer().listen('/proc/self/fd/' + fd + '/' + require('path').basename(file), () => {
        if (--left === 0) process.stdout.write('listening');
      });
    }`;
  const child = spawn(process.execPath, ['-e', script, ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error('the lock holder ended early')));
  });
  child.removeAllListeners('exit');
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await exited;
}

// A lock whose runner is stopped (SIGSTOP, a debugger) with its queue of
// connections full: a connection to it is neither taken nor refused but
// turned away at once (EAGAIN), as a runner that is slow, not gone, turns
// it away. Held until `release`.
async function stoppedLock(file) {
  const script = `
    const fs = require('fs');
    const path = require('path');
    const fd = fs.openSync(path.dirname(process.argv[1]), 'r');
    require('net').createServer().listen({ path: '/proc/self/fd/' + fd + '/' + path.basename(process.argv[1]), backlog: 1 },
      () => process.stdout.write('listening'));`;
  const child = spawn(process.execPath, ['-e', script, file], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error('the lock holder ended early')));
  });
  child.removeAllListeners('exit');
  child.kill('SIGSTOP');
  // The kernel queues what the backlog holds; then the queue is full.
  const folder = fs.openSync(path.dirname(file), 'r');
  const queued = [];
  for (;;) {
    const answer = await new Promise((resolve) => {
      const socket = net.connect(`/proc/self/fd/${folder}/${path.basename(file)}`);
      socket.once('connect', () => { queued.push(socket); resolve('queued'); });
      socket.once('error', (error) => resolve(error.code));
    });
    if (answer !== 'queued') {
      assert.equal(answer, 'EAGAIN', 'a stopped listener with a full queue turns a connection away');
      break;
    }
  }
  fs.closeSync(folder);
  return {
    async release() {
      for (const socket of queued) socket.destroy();
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await exited;
    },
  };
}

// The sweep's rule, folder by folder: removed only a real folder of ours,
// named as ours, whose lock is a socket nobody listens on, or one without a
// lock that holds nothing (an unfinished lock at most) and is older than a
// start. A folder whose lock is held, is no socket or is a link, a folder of
// another user, a young one and a link to a folder all stay, and no link
// inside is followed. What a dead lock's sign can also mean stays too: a
// lock that turns a connection away at once (its runner stopped, not gone),
// a folder on a share (the lock may listen on another machine), and a lock
// that is another user's socket (it may refuse us and serve its own).
test('the sweep removes only folders whose lock is provably dead, and follows no link', async (t) => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sweep-'));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'outside-'));
  t.after(() => {
    fs.rmSync(base, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  });
  const victimFile = path.join(outside, 'cookies');
  const victimFolder = path.join(outside, 'profile');
  fs.writeFileSync(victimFile, 'session=1');
  fs.mkdirSync(victimFolder);
  fs.writeFileSync(path.join(victimFolder, 'Cookies'), 'session=1');

  const old = (Date.now() - ABANDONED_AFTER_MS - 1000) / 1000;
  const stale = [];
  const stopped = [];
  const made = (name, { lock = null, profile = false, age = old, owner = null, lockOwner = null } = {}) => {
    const folder = path.join(base, name);
    fs.mkdirSync(folder, { mode: 0o700 });
    if (profile) {
      const inner = path.join(folder, 'playwright_chromiumdev_profile-abcdef');
      fs.mkdirSync(path.join(inner, 'Default'), { recursive: true });
      fs.writeFileSync(path.join(inner, 'Default', 'Cookies'), 'session=1');
      fs.symlinkSync(victimFile, path.join(inner, 'Default', 'Cookies-link'));
      fs.symlinkSync(victimFolder, path.join(inner, 'profile-link'));
      fs.symlinkSync(victimFolder, path.join(folder, 'playwright-artifacts-link'));
    }
    if (lock === 'stale') stale.push(path.join(folder, 'lock'));
    if (lock === 'stopped') stopped.push(path.join(folder, 'lock'));
    if (lock === 'unfinished') stale.push(path.join(folder, 'lock.new'));
    if (lock === 'file') fs.writeFileSync(path.join(folder, 'lock'), '');
    if (lock === 'link') {
      stale.push(path.join(outside, 'other-lock'));
      fs.symlinkSync(path.join(outside, 'other-lock'), path.join(folder, 'lock'));
    }
    return { name, folder, age, owner, lockOwner };
  };
  const held = await ownedBrowserFolder(base);
  t.after(() => held.release());
  fs.mkdirSync(path.join(held.folder, 'playwright_chromiumdev_profile-ghijkl'));
  const cases = [
    { ...made('qorva-runner-aaaaaa', { lock: 'stale', profile: true }), removed: true, why: 'its lock refuses: its runner is gone' },
    { name: path.basename(held.folder), folder: held.folder, removed: false, why: 'its lock is held' },
    { ...made('qorva-runner-bbbbbb', { lock: 'stale', profile: true, age: Date.now() / 1000 }), removed: true, why: 'a dead lock, however young' },
    { ...made('qorva-runner-cccccc'), removed: true, why: 'no lock, empty and old' },
    { ...made('qorva-runner-dddddd', { lock: 'unfinished' }), removed: true, why: 'an unfinished lock only, old' },
    { ...made('qorva-runner-eeeeee', { age: Date.now() / 1000 }), removed: false, why: 'no lock yet: may be starting' },
    { ...made('qorva-runner-ffffff', { profile: true }), removed: false, why: 'no lock, and something inside' },
    { ...made('qorva-runner-gggggg', { lock: 'file', profile: true }), removed: false, why: 'the lock is no socket' },
    { ...made('qorva-runner-hhhhhh', { lock: 'link', profile: true }), removed: false, why: 'the lock is a link' },
    { ...made('qorva-runner-nnnnnn', { lock: 'stopped', profile: true }), removed: false, why: 'its runner is stopped, its queue full: slow, not gone' },
    { ...made('qorva-runner-oooooo', { lock: 'stale', profile: true }), removed: false, share: true, why: "on a share: the lock may be another machine's" },
    { ...made('qorva-runner-iii', { lock: 'stale' }), removed: false, why: 'not a name of ours' },
    { ...made('other-jjjjjj', { lock: 'stale' }), removed: false, why: 'not a name of ours' },
  ];
  if (process.getuid() === 0) {
    cases.push({ ...made('qorva-runner-kkkkkk', { lock: 'stale', owner: 65534 }), removed: false, why: "another user's" });
    cases.push({ ...made('qorva-runner-pppppp', { lock: 'stale', profile: true, lockOwner: 65534 }), removed: false, why: "the lock is another user's socket" });
  }
  // A link named as ours, to a folder whose lock is dead.
  const target = made('target-llllll', { lock: 'stale', profile: true });
  fs.symlinkSync(target.folder, path.join(base, 'qorva-runner-mmmmmm'));
  cases.push({ name: 'qorva-runner-mmmmmm', folder: path.join(base, 'qorva-runner-mmmmmm'), removed: false, why: 'a link, not a folder' });
  await staleLocks(stale);
  const holders = [];
  t.after(() => Promise.all(holders.map((lock) => lock.release())));
  for (const file of stopped) holders.push(await stoppedLock(file));
  for (const c of cases) {
    if (c.lockOwner !== null && c.lockOwner !== undefined) fs.lchownSync(path.join(c.folder, 'lock'), c.lockOwner, c.lockOwner);
    if (c.owner !== null && c.owner !== undefined) fs.chownSync(c.folder, c.owner, c.owner);
    if (c.age !== undefined) fs.utimesSync(c.folder, c.age, c.age);
  }

  // The share's folder as NFS tells its type; every other folder as its own file system does.
  const shares = new Set(cases.filter((c) => c.share).map((c) => c.folder));
  const NFS = 0x6969;
  const fileSystemOf = (at) => (shares.has(fs.readlinkSync(at)) ? NFS : fs.statfsSync(at).type);
  const removed = await sweepOwnedFolders(base, Date.now(), fileSystemOf);
  for (const c of cases) assert.equal(fs.existsSync(c.folder), !c.removed, `${c.name}: ${c.why}`);
  assert.deepEqual(removed.sort(), cases.filter((c) => c.removed).map((c) => c.name).sort());
  assert.equal(fs.readFileSync(victimFile, 'utf8'), 'session=1', 'a link inside was never followed');
  assert.deepEqual(fs.readdirSync(victimFolder), ['Cookies'], 'a linked folder was never emptied');
  assert.ok(fs.existsSync(path.join(target.folder, 'playwright_chromiumdev_profile-abcdef')), "a link's target stays");
  assert.ok(fs.existsSync(path.join(held.folder, 'playwright_chromiumdev_profile-ghijkl')), 'a held folder keeps its content');

  // Released by its runner, a folder is gone with all it holds.
  held.release();
  assert.equal(fs.existsSync(held.folder), false);
});
