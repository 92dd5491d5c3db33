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

function socketFits(folder) {
  return Buffer.byteLength(folder + SINGLETON_SUFFIX) <= SOCKET_PATH_LIMIT;
}

// The environment to start the browser with and what to call once it is
// gone. Null as the environment: the runner's own serves.
function browserTempFolder(tmpdir = os.tmpdir(), shortBase = SHORT_BASE) {
  if (socketFits(tmpdir)) return { env: null, folder: null, release() {} };
  const folder = fs.mkdtempSync(path.join(shortBase, 'qorva-browser-'));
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
  };
  process.on('exit', release);
  return { env: { ...process.env, TMPDIR: folder }, folder, release };
}

module.exports = { browserTempFolder, socketFits, SOCKET_PATH_LIMIT };
