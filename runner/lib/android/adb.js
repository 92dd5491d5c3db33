'use strict';
// Running the `adb` binary: argument vectors only (never a shell of ours),
// each call in its own process group, ended whole when it outlives its
// time-out, its output bounded. A failure names what went wrong by a code
// and never carries the call's arguments: a typed text, a path or a URL
// stays out of answers and logs.
const { spawn } = require('node:child_process');
const { RunnerError } = require('../errors');

const OUTPUT_LIMIT = 64 * 1024 * 1024;

// A cap on every wait for a device (each adb call, the boot and the
// reconnection waits), for tests that make a device hang.
function deviceWait(ms) {
  const cap = Number(process.env.AGENT_QORVA_DEVICE_WAIT_CAP_MS);
  return Number.isFinite(cap) && cap > 0 ? Math.min(ms, cap) : ms;
}

// The adb calls still running: a runner that ends takes them with it (the
// adb server they may have started is a daemon of its own and stays).
const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
});

// The device's side of a failure, read from what adb wrote.
function deviceErrorCode(text) {
  const lower = String(text).toLowerCase();
  if (lower.includes('unauthorized')) return 'deviceUnauthorized';
  if (lower.includes('no permissions')) return 'deviceNoPermissions';
  if (lower.includes('offline')) return 'deviceOffline';
  if (/device '.*' not found|no devices\/emulators found|device not found/.test(lower)) return 'deviceNotFound';
  return null;
}

// One adb call. Resolves {stdout (Buffer), stderr (text), status}; rejects
// only when adb cannot be run, runs out of time or writes more than
// `outputLimit`. `input` goes to its standard input: a device shell reads
// its command lines there, out of every process's argument vector.
function runAdb(args, { timeoutMs = 30000, input = null, outputLimit = OUTPUT_LIMIT, code = null } = {}) {
  timeoutMs = deviceWait(timeoutMs);
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn('adb', args, { stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'], detached: true });
    } catch (error) {
      reject(new RunnerError('adb could not be started', error.code === 'ENOENT' ? 'adbMissing' : 'adbFailed'));
      return;
    }
    running.add(child.pid);
    const out = [];
    let outSize = 0;
    let err = '';
    let settled = false;
    const finish = (action) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      running.delete(child.pid);
      action();
    };
    const killGroup = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    };
    const timer = setTimeout(() => {
      killGroup();
      finish(() => reject(new RunnerError(`adb gave no answer within ${timeoutMs} ms`, 'adbTimeout')));
    }, timeoutMs);
    child.on('error', (error) => {
      finish(() => reject(new RunnerError('adb could not be started', error.code === 'ENOENT' ? 'adbMissing' : 'adbFailed')));
    });
    child.stdout.on('data', (chunk) => {
      outSize += chunk.length;
      if (outSize > outputLimit) {
        killGroup();
        finish(() => reject(new RunnerError('adb wrote more than the runner reads', code || 'adbFailed')));
        return;
      }
      out.push(chunk);
    });
    child.stderr.on('data', (chunk) => {
      if (err.length < 64 * 1024) err += chunk.toString('utf8');
    });
    if (input) {
      child.stdin.on('error', () => {});
      child.stdin.end(input);
    }
    child.on('close', (status, signal) => {
      finish(() => resolve({ stdout: Buffer.concat(out), stderr: err, status: status === null ? 128 + (signal ? 9 : 0) : status }));
    });
  });
}

// An adb call that must succeed: a non-zero status becomes a RunnerError
// whose code tells the device's state apart when adb says so.
async function adbOk(args, options = {}) {
  const result = await module.exports.runAdb(args, options);
  if (result.status !== 0) {
    const said = `${result.stderr}\n${result.stdout.toString('utf8')}`;
    const code = deviceErrorCode(said) || options.code || 'adbFailed';
    throw new RunnerError(options.what ? `${options.what} failed (adb status ${result.status})` : `adb status ${result.status}`, code);
  }
  return result;
}

module.exports = { runAdb, adbOk, deviceErrorCode, deviceWait };
