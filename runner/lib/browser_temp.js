'use strict';
// Chromium puts the socket that keeps one browser a profile in a folder it
// makes under TMPDIR (".org.chromium.Chromium.XXXXXX/SingletonSocket"), and a
// Unix socket's path may not pass 107 bytes: under a temporary folder of
// more than about 60 characters (a user's, or a test's nested one) the
// browser ends at its start with nothing said but "browser has been closed".
// Such a browser gets a short private temporary folder of its own instead,
// removed when it closes; the runner's own files stay where TMPDIR says.
const fs = require('fs');
const os = require('os');
const path = require('path');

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
  const uid = typeof process.getuid === 'function' ? process.getuid() : null;
  for (const name of names) {
    const match = /^qorva-browser-(\d+)-[A-Za-z0-9]{6}$/.exec(name);
    if (!match) continue;
    const pid = Number(match[1]);
    if (pid === process.pid || !processGone(pid)) continue;
    const folder = path.join(shortBase, name);
    try {
      const stat = fs.lstatSync(folder);
      if (!stat.isDirectory() || (uid !== null && stat.uid !== uid)) continue;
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

module.exports = { browserTempFolder, socketFits, sweepAbandoned, SOCKET_PATH_LIMIT, ABANDONED_AFTER_MS, PREFIX };
