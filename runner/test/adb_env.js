'use strict';
// A private adb for tests: its own server port (never the shared 5037), no
// emulator port scan, its log and key in a temporary folder, and stand-in
// devices on loopback. `after` ends the adb server on its port and checks
// that no adb process of the test is left, waiting up to `serverGoneMs` for
// it to go (longer where the test shares a loaded machine with browsers).
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startAdbDevice } = require(path.resolve(__dirname, '../../tests/fakes/adb_device.js'));
const { waitFor } = require('./helpers');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A port for the adb server: free now and outside the ports adb treats specially.
async function serverPort() {
  for (;;) {
    const port = await freePort();
    if (port !== 5037 && (port < 5555 || port > 5585)) return port;
  }
}

// The adb server processes listening on `port`, read from /proc.
function adbServersOn(port) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (path.basename(argv[0]) === 'adb' && argv.includes(`tcp:${port}`)) found.push(Number(entry));
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}

function useAdb({ serverGoneMs = 10000 } = {}) {
  const env = { folder: null, vars: null, port: null, devices: [] };
  env.adb = (...args) =>
    new Promise((resolve) => {
      execFile('adb', args, { env: { ...process.env, ...env.vars }, timeout: 30000, encoding: 'utf8' }, (error, stdout, stderr) =>
        resolve({ status: error ? error.code : 0, stdout, stderr }),
      );
    });
  env.device = async (options = {}) => {
    const device = await startAdbDevice(options);
    env.devices.push(device);
    return device;
  };
  env.connect = async (device) => {
    const said = await env.adb('connect', device.serial);
    assert.match(said.stdout, /connected to/);
  };
  let sharedBefore = [];
  let prepared = null;
  // The folder, port and variables, chosen once. A file's before-hooks do not
  // wait for one another: another hook that needs `vars` (a server started
  // with them) awaits this first.
  env.ready = () =>
    (prepared ??= (async () => {
      // The user's own adb server may run on the shared port; the test must not start one there.
      sharedBefore = adbServersOn(5037);
      env.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qorva-adb-'));
      // The server is started here, before anything asks it: a port free
      // when chosen may be taken before adb binds it (or adb may give up its
      // start on a loaded machine), and the first command would then fail.
      for (let attempt = 1; ; attempt += 1) {
        env.port = await serverPort();
        env.vars = {
          ANDROID_ADB_SERVER_PORT: String(env.port),
          ADB_LOCAL_TRANSPORT_MAX_PORT: '5553',
          ANDROID_ADB_LOG_PATH: path.join(env.folder, 'adb.log'),
          HOME: env.folder,
        };
        const started = await env.adb('start-server');
        if (started.status === 0) break;
        await env.adb('kill-server');
        if (attempt === 3) {
          throw new Error(`the test's adb server did not start on three ports; the last said: ${started.stderr.trim()}`);
        }
      }
    })());
  test.before(() => env.ready());
  test.after(async () => {
    await env.adb('kill-server');
    for (const device of env.devices) await device.close();
    const gone = await waitFor(() => adbServersOn(env.port).length === 0, serverGoneMs);
    assert.ok(gone, 'the adb server of the test is still running');
    if (sharedBefore.length === 0) assert.deepEqual(adbServersOn(5037), [], 'an adb server was started on the shared port');
    fs.rmSync(env.folder, { recursive: true, force: true });
  });
  return env;
}

module.exports = { useAdb, adbServersOn, serverPort };
