'use strict';
// Chromium puts the socket that keeps one browser a profile in a folder it
// makes under TMPDIR (".org.chromium.Chromium.XXXXXX/SingletonSocket"), and a
// Unix socket's path may not pass 107 bytes: under a temporary folder of
// more than about 60 characters (a user's, or a test's nested one) the
// browser ends at its start with nothing said but "browser has been closed".
// Such a browser gets a short private temporary folder of its own instead,
// removed when it closes; the runner's own files stay where TMPDIR says.
//
// Playwright makes the browser's profile ("playwright_chromiumdev_profile-",
// which may hold the cookies and storage of the account the product was
// signed in with) and its artifacts folder under the runner's TMPDIR, and
// removes them when the browser closes. A runner killed outright (SIGKILL,
// or its process group ended after a grace) removes nothing, so each browser
// has them made inside a folder of its own, "<TMPDIR>/qorva-runner-XXXXXX",
// which the next runner's start takes away once its owner is gone.
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { log } = require('./log');

// The longest path a Unix socket takes (sun_path less its closing NUL).
const SOCKET_PATH_LIMIT = 107;
// What Chromium adds to TMPDIR for its socket: "/.org.chromium.Chromium." and
// six random characters, then "/SingletonSocket".
const SINGLETON_SUFFIX = '/.org.chromium.Chromium.XXXXXX/SingletonSocket';
// Where a short folder is made: always there on Linux, and short.
const SHORT_BASE = '/tmp';
// A short folder's name: this prefix, the pid of the runner it is for, a
// dash and mkdtemp's six characters.
const PREFIX = 'qorva-browser-';
// A folder of a runner that is gone is taken away once it has been empty
// this long: as long as a browser's start may take (browser.js gives up on
// one after 30 s), so a runner that cannot be seen from here (another pid
// namespace sharing /tmp) never loses the folder of a browser starting.
const ABANDONED_AFTER_MS = 30000;

function socketFits(folder) {
  return Buffer.byteLength(folder + SINGLETON_SUFFIX) <= SOCKET_PATH_LIMIT;
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

function ownUid() {
  return typeof process.getuid === 'function' ? process.getuid() : null;
}

function ours(stat) {
  const uid = ownUid();
  return uid === null || stat.uid === uid;
}

// A runner killed outright (SIGKILL) runs no exit handler: its browser goes
// with it and removes its own socket, and the runner's empty short folder
// stays. Each start and end of a browser's folder removes such folders of
// this user: only empty real folders named for a process that is gone, and
// older than any start. A folder that is not empty, or whose process may
// still run, is left: a leftover costs a name in /tmp, a wrong removal a
// browser. Returns the names removed.
function sweepAbandoned(shortBase = SHORT_BASE, now = Date.now()) {
  const removed = [];
  let names;
  try {
    names = fs.readdirSync(shortBase);
  } catch {
    return removed;
  }
  for (const name of names) {
    const match = /^qorva-browser-(\d+)-[A-Za-z0-9]{6}$/.exec(name);
    if (!match) continue;
    const pid = Number(match[1]);
    if (pid === process.pid || !processGone(pid)) continue;
    const folder = path.join(shortBase, name);
    try {
      const stat = fs.lstatSync(folder);
      if (!stat.isDirectory() || !ours(stat)) continue;
      if (now - stat.mtimeMs < ABANDONED_AFTER_MS) continue;
      // Empty only: rmdir refuses a folder with anything in it.
      fs.rmdirSync(folder);
      removed.push(name);
    } catch {
      // Gone meanwhile, not empty, or not ours: left as it is.
    }
  }
  return removed;
}

// The environment to start the browser with and what to call once it is
// gone. Null as the environment: the runner's own serves.
function browserTempFolder(tmpdir = os.tmpdir(), shortBase = SHORT_BASE) {
  if (socketFits(tmpdir)) return { env: null, folder: null, release() {} };
  sweepAbandoned(shortBase);
  const folder = fs.mkdtempSync(path.join(shortBase, `${PREFIX}${process.pid}-`));
  if (!socketFits(folder)) {
    fs.rmSync(folder, { recursive: true, force: true });
    return { env: null, folder: null, release() {} };
  }
  let released = false;
  // A runner that exits without closing its browser still takes it away.
  const release = () => {
    if (released) return;
    released = true;
    process.removeListener('exit', release);
    fs.rmSync(folder, { recursive: true, force: true });
    sweepAbandoned(shortBase);
  };
  process.on('exit', release);
  return { env: { ...process.env, TMPDIR: folder }, folder, release };
}

// A browser's own folder: "qorva-runner-" and mkdtemp's six characters.
const OWNED_PREFIX = 'qorva-runner-';
const OWNED_NAME = /^qorva-runner-[A-Za-z0-9]{6}$/;
// The proof that the folder's runner still runs: a Unix socket it listens on
// for as long as the folder is its own. The kernel closes it when the process
// ends, however it ends, and a connection is then refused: a fact read from
// the folder itself, true across pid namespaces sharing TMPDIR, where a pid
// names another process or none. The socket listens under another name first
// and gets this one only once it listens, so a "lock" that refuses is never
// one still being set up.
const LOCK = 'lock';
const LOCK_STARTING = 'lock.new';
// A connection to a live lock is answered at once (the kernel queues it);
// one that is neither answered nor refused within this says nothing.
const PROBE_LIMIT_MS = 2000;
// How often, and how far apart, a browser's folder is tried again when its
// browser still wrote in it as it was removed.
const REMOVE_TRIES = 10;
const REMOVE_RETRY_MS = 500;
// File systems that only this kernel's processes use: there a refused socket
// proves its process gone. On a network or shared file system (NFS, CIFS,
// FUSE, 9p) the socket may be another machine's, whose connections this
// kernel never sees; its folders are left.
const LOCAL_FILE_SYSTEMS = new Set([
  0x01021994, // tmpfs
  0xef53, // ext2, ext3, ext4
  0x58465342, // xfs
  0x9123683e, // btrfs
  0x794c7630, // overlayfs
  0x2fc12fc1, // zfs
  0xf2f52010, // f2fs
  0xca451a4e, // bcachefs
]);

// The folder opened without following a link, read from here on through its
// descriptor: a path under /proc/self/fd names that very folder however deep
// it lies (a socket's path may not pass 107 bytes) and wherever its name is
// moved or swapped meanwhile.
function openFolder(folder) {
  return fs.openSync(folder, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY | fs.constants.O_NOFOLLOW);
}

function through(fd, name) {
  return name ? `/proc/self/fd/${fd}/${name}` : `/proc/self/fd/${fd}`;
}

// Removes what the folder behind `fd` holds but `keep`, never following a
// link (a link is removed, not what it names). False when something stayed.
function removeInside(fd, keep) {
  let whole = true;
  for (const name of fs.readdirSync(through(fd))) {
    if (name === keep) continue;
    try {
      fs.rmSync(through(fd, name), { recursive: true, force: true });
    } catch {
      whole = false;
    }
  }
  return whole;
}

// Removes the folder's name once it is empty, if the name still is the
// folder behind `fd`.
function removeEmptyFolder(folder, fd) {
  const opened = fs.fstatSync(fd);
  const named = fs.lstatSync(folder);
  if (named.ino !== opened.ino || named.dev !== opened.dev) return false;
  fs.rmdirSync(folder);
  return true;
}

// What the lock of the folder behind `fd` says: "held" (its runner listens),
// "gone" (a socket nobody listens on: its runner ended), "missing" (no lock:
// a runner that is starting, or one that died before it listened), or
// "unknown" (anything else: not a socket, not ours, no answer).
function lockState(fd) {
  let lock;
  try {
    lock = fs.lstatSync(through(fd, LOCK));
  } catch (error) {
    return Promise.resolve(error.code === 'ENOENT' ? 'missing' : 'unknown');
  }
  if (!lock.isSocket() || !ours(lock)) return Promise.resolve('unknown');
  return new Promise((resolve) => {
    const socket = net.connect(through(fd, LOCK));
    const timer = setTimeout(() => done('unknown'), PROBE_LIMIT_MS);
    function done(state) {
      clearTimeout(timer);
      socket.destroy();
      resolve(state);
    }
    socket.once('connect', () => done('held'));
    socket.once('error', (error) => done(error.code === 'ECONNREFUSED' ? 'gone' : 'unknown'));
  });
}

// The folders of browsers whose runner is gone, in `tmpdir`: a runner's start
// takes them away. Removed is only a real folder of this user with our name,
// on a local file system, and then only when its lock is a socket of ours
// that refuses connections, or when it has no lock, holds nothing but an
// unfinished one and is older than any start. A folder whose lock answers,
// is anything else or says nothing stays: a wrong guess costs a name in
// TMPDIR, never a running browser's profile. Nothing inside is followed.
// The signs read, and what else each can mean: a refused connection means
// a runner gone only on a file system of this kernel's own (on a share the
// listener may be another machine's), and only for a socket of this user
// (another user's may refuse us and serve its own); a lock that does not
// answer at once (a runner stopped, its queue full, or a slow disk) says
// nothing, and its folder stays. `fileSystemOf` tells the type of the file
// system at a path (statfs); a test gives another. Returns the names removed.
async function sweepOwnedFolders(tmpdir = os.tmpdir(), now = Date.now(), fileSystemOf = (at) => fs.statfsSync(at).type) {
  const removed = [];
  let names;
  try {
    names = fs.readdirSync(tmpdir);
  } catch {
    return removed;
  }
  for (const name of names) {
    if (!OWNED_NAME.test(name)) continue;
    const folder = path.join(tmpdir, name);
    let fd = null;
    try {
      const stat = fs.lstatSync(folder);
      if (!stat.isDirectory() || !ours(stat)) continue;
      fd = openFolder(folder);
      const opened = fs.fstatSync(fd);
      if (opened.ino !== stat.ino || opened.dev !== stat.dev) continue;
      if (!LOCAL_FILE_SYSTEMS.has(fileSystemOf(through(fd)))) continue;
      const state = await lockState(fd);
      if (state === 'gone') {
        if (removeInside(fd, LOCK)) {
          fs.rmSync(through(fd, LOCK), { force: true });
          if (removeEmptyFolder(folder, fd)) removed.push(name);
        }
      } else if (state === 'missing' && now - stat.mtimeMs >= ABANDONED_AFTER_MS) {
        const inside = fs.readdirSync(through(fd));
        if (inside.every((entry) => entry === LOCK_STARTING)) {
          fs.rmSync(through(fd, LOCK_STARTING), { force: true });
          if (removeEmptyFolder(folder, fd)) removed.push(name);
        }
      }
    } catch {
      // Gone meanwhile, swapped, or not ours: left as it is.
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  }
  return removed;
}

// Makes a browser's own folder in `tmpdir` and holds its lock until
// `release`, which removes the folder (tried again a few times while a
// closing browser still writes in it, and once more as the runner exits).
// Null when no such folder can be made: Playwright's folders then go into
// TMPDIR itself, as they would without one.
async function ownedBrowserFolder(tmpdir = os.tmpdir()) {
  let folder = null;
  let fd = null;
  let server = null;
  try {
    folder = fs.mkdtempSync(path.join(tmpdir, OWNED_PREFIX));
    fd = openFolder(folder);
    server = net.createServer((connection) => connection.destroy());
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(through(fd, LOCK_STARTING), resolve);
    });
    fs.renameSync(through(fd, LOCK_STARTING), through(fd, LOCK));
    server.on('error', () => {});
    // The lock never keeps the runner running.
    server.unref();
  } catch (error) {
    log('the browser gets no folder of its own', { error: error.code || error.name });
    if (server) server.close();
    if (fd !== null) {
      try {
        removeInside(fd, null);
        removeEmptyFolder(folder, fd);
      } catch {
        // Left for a later start's sweep.
      }
      fs.closeSync(fd);
    }
    return null;
  }
  let released = false;
  let tries = 0;
  // Everything but the lock first: the lock goes last, so a folder that is
  // left says to the next sweep, through its lock, whether its owner runs.
  const remove = () => {
    if (released) return true;
    if (!removeInside(fd, LOCK)) return false;
    released = true;
    process.removeListener('exit', remove);
    server.close();
    try {
      fs.rmSync(through(fd, LOCK), { force: true });
      removeEmptyFolder(folder, fd);
    } catch {
      // Emptied and unlocked: a later start's sweep takes the name away.
    }
    fs.closeSync(fd);
    return true;
  };
  const release = () => {
    if (remove() || ++tries >= REMOVE_TRIES) return;
    setTimeout(release, REMOVE_RETRY_MS).unref();
  };
  process.on('exit', remove);
  return { folder, release };
}

// Runs `start` with TMPDIR at `folder` for this process, where Playwright
// makes a browser's folders as it launches it; TMPDIR is as before once the
// launch has ended, unless something else changed it meanwhile.
async function whileTmpdirIs(folder, start) {
  if (!folder) return start();
  const before = process.env.TMPDIR;
  process.env.TMPDIR = folder;
  try {
    return await start();
  } finally {
    if (process.env.TMPDIR === folder) {
      if (before === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = before;
    }
  }
}

module.exports = {
  browserTempFolder,
  socketFits,
  sweepAbandoned,
  ownedBrowserFolder,
  sweepOwnedFolders,
  whileTmpdirIs,
  SOCKET_PATH_LIMIT,
  ABANDONED_AFTER_MS,
  PREFIX,
  OWNED_PREFIX,
};
