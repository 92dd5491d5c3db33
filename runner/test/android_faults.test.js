'use strict';
// The Android layer's failures, each with its own code, and the checks
// that hold its time-outs, its reuse of dumps, its foreground check and
// its selectors to what they must be: hung, unbooted, misbehaving and
// forbidden devices through the real adb, and a stand-in `adb` program
// for a USB state no loopback device can reach.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { startRunner, waitFor, descendants, alive } = require('./helpers');
const { useAdb } = require('./adb_env');
const adbCalls = require('../lib/android/adb');
const { AndroidDevice, boundedTimeout } = require('../lib/android/device');
const support = require('./android_support');
const { send, stop, ok, refused, inside } = support;

const adb = useAdb();
// Waits for a device are cut short so a hung or unbooted device fails in seconds.
const QUICK = () => ({ ...adb.vars, AGENT_QORVA_DEVICE_WAIT_CAP_MS: '1500' });

// A runner configured on a new stand-in device, ended after `body`.
async function withDevice(options, body, env = adb.vars) {
  const device = await adb.device(options);
  const runner = startRunner(env);
  try {
    await ok(runner, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' });
    await body(runner, device);
  } finally {
    await stop(runner);
    await adb.adb('disconnect', device.serial);
  }
}

test('selectors: id= takes the whole id or its ":id/" end, label= takes content-desc only, text= takes text or content-desc', async () => {
  await withDevice({}, async (runner, device) => {
    await ok(runner, 'capture.snapshot', { forceFull: true });
    const cases = [
      ['id=mail', null],
      ['id=example.notes:id/email', null],
      ['id=email', [40, 200, 1040, 300]],
      ['label=Sign in', null],
      ['label=Remember me', [40, 600, 400, 680]],
      ['text=Remember me', [40, 600, 400, 680]],
      ['text=Sign', null],
    ];
    for (const [selector, bounds] of cases) {
      device.screen = 'signIn';
      device.log.length = 0;
      const answer = await send(runner, 'interactions.click', { selector });
      if (bounds) {
        assert.equal(answer.ok, true, `${selector}: ${answer.error}`);
        assert.ok(inside(device.inputs()[0], bounds), selector);
      } else {
        assert.equal(answer.code, 'elementNotFound', selector);
        assert.deepEqual(device.inputs(), [], selector);
      }
    }
  });
});

test('a dump answers again without forceFull only for a moment', async () => {
  await withDevice({}, async (runner, device) => {
    const dumps = () => device.log.filter((e) => e.kind === 'dump').length;
    await ok(runner, 'capture.snapshot', { forceFull: true });
    await ok(runner, 'capture.snapshot', { forceFull: false });
    assert.equal(dumps(), 1);
    await new Promise((resolve) => setTimeout(resolve, 1300));
    await ok(runner, 'capture.snapshot', { forceFull: false });
    assert.equal(dumps(), 2);
  });
});

test('an app that does not come to the front fails the open with its code', async () => {
  await withDevice({ launchForeground: 'com.android.launcher3' }, async (runner, device) => {
    await refused(runner, 'apps.open', { timeoutMs: 1500 }, 'appNotForeground');
    assert.equal(device.log.filter((e) => e.kind === 'launch').length, 1);
  });
});

test('a hung device call ends with adbTimeout and leaves no adb call running', async () => {
  await withDevice({ hang: ['screencap', 'uiautomator'] }, async (runner, device) => {
    for (const command of ['capture.snapshot', 'capture.screenshot']) {
      const started = Date.now();
      const params = command === 'capture.snapshot' ? { forceFull: true } : { path: path.join(adb.folder, 'hung.png') };
      const answer = await refused(runner, command, params, 'adbTimeout');
      assert.ok(Date.now() - started < 20000);
      assert.doesNotMatch(answer.error, /127\.0\.0\.1|exec-out|uiautomator/);
    }
    device.hang = new Set(['screencap']);
    await refused(runner, 'capture.screenshot', { path: path.join(adb.folder, 'hung.png') }, 'adbTimeout');
    const calls = () => descendants(runner.child.pid).filter((pid) => {
      try {
        return alive(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes('exec-out');
      } catch {
        return false;
      }
    });
    assert.ok(await waitFor(() => calls().length === 0, 5000), `adb calls left: ${calls()}`);
  }, QUICK());
});

test('a device that never finishes booting fails the configure with deviceNotBooted', async () => {
  const device = await adb.device({ booted: false });
  const runner = startRunner(QUICK());
  try {
    await refused(runner, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' }, 'deviceNotBooted');
  } finally {
    await stop(runner);
    await adb.adb('disconnect', device.serial);
  }
});

test('a device whose screen size cannot be read fails with adbFailed', async () => {
  const device = await adb.device({ size: 'unknown' });
  const runner = startRunner(adb.vars);
  try {
    await refused(runner, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' }, 'adbFailed');
  } finally {
    await stop(runner);
    await adb.adb('disconnect', device.serial);
  }
});

test('a failed device call names neither the device, adb\'s arguments nor the typed text', async () => {
  await withDevice({ broken: ['input'] }, async (runner, device) => {
    await ok(runner, 'capture.snapshot', { forceFull: true });
    const typed = 'hunter2-secret';
    for (const [command, params] of [['interactions.fill', { selector: 'id=email', value: typed }],
      ['interactions.click', { selector: 'text=Sign in' }], ['interactions.press', { key: 'Back' }]]) {
      const answer = await refused(runner, command, params, 'adbFailed');
      for (const word of [device.serial, String(device.port), 'shell', 'input', typed, '-s']) {
        assert.ok(!answer.error.includes(word), `${command}: "${answer.error}" names ${word}`);
      }
    }
    assert.ok(!runner.stderr().includes(typed));
  });
});

test('an unknown command is refused with its code', async () => {
  await withDevice({}, async (runner) => {
    await refused(runner, 'apps.uninstall', {}, 'unsupportedCommand');
  });
});

test('apps.install waits minutes for a slow device; an open never waits beyond two minutes', async () => {
  // The adb calls an install makes, watched in this process.
  const calls = [];
  const original = adbCalls.runAdb;
  adbCalls.runAdb = async (args, options = {}) => {
    calls.push({ args, timeoutMs: options.timeoutMs });
    return { stdout: Buffer.from('Success\n'), stderr: '', status: 0 };
  };
  try {
    const device = new AndroidDevice();
    device.serial = '127.0.0.1:1';
    const apk = path.join(adb.folder, 'slow.apk');
    fs.writeFileSync(apk, 'PK\x03\x04');
    await device.install({ appPath: apk });
  } finally {
    adbCalls.runAdb = original;
  }
  const install = calls.find((call) => call.args.includes('install'));
  assert.ok(install && install.timeoutMs >= 240000, JSON.stringify(calls));
  for (const [asked, used] of [[5000, 5000], [600000, 120000], [Infinity, 30000], [-1, 30000], [undefined, 30000]]) {
    assert.equal(boundedTimeout(asked), used, String(asked));
  }
});

// A stand-in `adb` program that lists one USB phone in the state adb
// gives when the user may not open it (no udev rule).
function fakeAdbFolder() {
  const folder = fs.mkdtempSync(path.join(adb.folder, 'fake-adb-'));
  const script = path.join(folder, 'adb');
  fs.writeFileSync(script, [
    '#!/bin/sh',
    'echo "List of devices attached"',
    'echo "0A1B2C3D4E       no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html] usb:1-1 transport_id:2"',
    'echo "R58N123ABC       device usb:2-1 product:a52 model:SM_A525F device:a52q transport_id:6"',
    '',
  ].join('\n'));
  fs.chmodSync(script, 0o755);
  return folder;
}

test('a USB phone adb may not open is listed in its state and fails the configure with deviceNoPermissions', async () => {
  const runner = startRunner({ ...adb.vars, PATH: `${fakeAdbFolder()}:${process.env.PATH}` });
  try {
    const listed = await ok(runner, 'devices.list', { platform: 'android' });
    assert.deepEqual(listed.map(({ id, state, booted, kind }) => [id, state, booted, kind]), [
      ['0A1B2C3D4E', 'no permissions', false, 'device'],
      ['R58N123ABC', 'device', true, 'device'],
    ]);
    const answer = await refused(runner, 'configure', { platform: 'android', deviceId: '0A1B2C3D4E', appId: 'com.example.notes' },
      'deviceNoPermissions');
    assert.match(answer.error, /udev/);
  } finally {
    await stop(runner);
  }
});

// A phone lost in the middle of a run (its connection gone) fails the next
// command with the device's own code, never a generic failure, so the
// server can tell the writer the device went away.
test('a phone lost mid-run fails the next command with the device\'s own code', async () => {
  await withDevice({ screen: 'home' }, async (runner, device) => {
    await ok(runner, 'capture.snapshot', { forceFull: true });
    await device.close();
    const answer = await send(runner, 'capture.snapshot', { forceFull: true });
    assert.equal(answer.ok, false);
    assert.ok(['deviceOffline', 'deviceNotFound'].includes(answer.code), `${answer.code}: ${answer.error}`);
  }, QUICK());
});
