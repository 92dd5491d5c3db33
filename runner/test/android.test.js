'use strict';
// The runner's mobile commands on Android, through the real adb, against a
// stand-in device on loopback: what reached the device (taps, typed text,
// keys, swipes, installs, launches) is read from the stand-in's log.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { startRunner, waitFor, descendants, alive } = require('./helpers');
const { useAdb } = require('./adb_env');
const { parseDevices } = require('../lib/android/device');
const { keyCode } = require('../lib/android/keys');
const support = require('./android_support');
const { within, send, stop, inside, EXIT_LIMIT_MS } = support;

const adb = useAdb();
let device;
let runner;

const ok = (command, params) => support.ok(runner, command, params);
const refused = (command, params, code) => support.refused(runner, command, params, code);

test.before(async () => {
  device = await adb.device();
  runner = startRunner(adb.vars);
});

test.after(async () => {
  await stop(runner);
});

test.beforeEach(() => {
  if (!device) return;
  device.screen = 'signIn';
  device.log.length = 0;
  device.fields = {};
  device.focus = null;
  device.passwordShown = false;
  device.listOffset = 0;
});

test('adb devices -l is read into device records', () => {
  const listed = parseDevices(
    [
      'List of devices attached',
      'emulator-5554          device product:sdk_gphone64 model:sdk_gphone64_x86_64 device:emu64x transport_id:3',
      '0A1B2C3D               unauthorized usb:1-1 transport_id:4',
      '192.168.1.20:5555      offline transport_id:5',
      'R58N123ABC             device usb:2-1 product:a52 model:SM_A525F device:a52q transport_id:6',
      '9B8A7C6D               no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html] usb:1-2 transport_id:7',
      '',
    ].join('\n'),
  );
  assert.deepEqual(
    listed.map(({ id, name, kind, booted, state }) => [id, name, kind, booted, state]),
    [
      ['emulator-5554', 'sdk gphone64 x86 64', 'emulator', true, 'device'],
      ['0A1B2C3D', '0A1B2C3D', 'device', false, 'unauthorized'],
      ['192.168.1.20:5555', '192.168.1.20:5555', 'network', false, 'offline'],
      ['R58N123ABC', 'SM A525F', 'device', true, 'device'],
      ['9B8A7C6D', '9B8A7C6D', 'device', false, 'no permissions'],
    ],
  );
});

test('key names map to Android key codes; other keys are refused', () => {
  for (const [name, code] of [['Enter', 'KEYCODE_ENTER'], ['Backspace', 'KEYCODE_DEL'], ['ArrowDown', 'KEYCODE_DPAD_DOWN'],
    ['Back', 'KEYCODE_BACK'], ['home', 'KEYCODE_HOME'], ['KEYCODE_VOLUME_UP', 'KEYCODE_VOLUME_UP']]) {
    assert.equal(keyCode(name), code, name);
  }
  for (const name of ['F13', 'Control+A', 'keycode_back; reboot']) assert.throws(() => keyCode(name), { code: 'keyUnsupported' });
});

test('commands before a configure are refused; other platforms say why', async () => {
  await refused('capture.snapshot', { forceFull: true }, 'notConfigured');
  const harmony = await refused('devices.list', { platform: 'harmonyos' }, 'platformUnsupported');
  assert.match(harmony.error, /hdc/);
  const ios = await refused('configure', { platform: 'ios', deviceId: 'x', appId: 'com.a.b' }, 'platformUnsupported');
  assert.match(ios.error, /macOS/);
});

test('configure connects a network device that is not listed, waits for its boot and reads the screen', async () => {
  const before = await ok('devices.list', { platform: 'android' });
  assert.equal(before.find((entry) => entry.id === device.serial), undefined);
  const result = await ok('configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes', session: 'qorva-1' });
  assert.deepEqual(result.screen, { width: 1080, height: 1920 });
  const listed = await ok('devices.list', { platform: 'android' });
  assert.deepEqual(listed.find((entry) => entry.id === device.serial), {
    id: device.serial, name: 'Pixel 7', platform: 'android', kind: 'network', booted: true, state: 'device',
  });
});

test('devices.list shows offline and unauthorized devices as not booted', async () => {
  const silent = await adb.device({ auth: 'silent' });
  const locked = await adb.device({ auth: 'refuse' });
  await Promise.all([adb.adb('connect', silent.serial), adb.adb('connect', locked.serial)]);
  let listed = [];
  for (let i = 0; i < 40; i++) {
    listed = await ok('devices.list', { platform: 'android' });
    if (listed.find((entry) => entry.id === locked.serial)?.booted === false) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.equal(listed.find((entry) => entry.id === silent.serial)?.booted, false);
  assert.equal(listed.find((entry) => entry.id === locked.serial)?.booted, false);
  const runner2 = startRunner(adb.vars);
  try {
    const answer = await send(runner2, 'configure', { platform: 'android', deviceId: locked.serial, appId: 'com.example.notes' });
    assert.equal(answer.code, 'deviceUnauthorized', answer.error);
    const offline = await send(runner2, 'configure', { platform: 'android', deviceId: silent.serial, appId: 'com.example.notes' });
    assert.equal(offline.code, 'deviceOffline', offline.error);
    const missing = await send(runner2, 'configure', { platform: 'android', deviceId: 'R58N000MISSING', appId: 'com.example.notes' });
    assert.equal(missing.code, 'deviceNotFound', missing.error);
    // A network device that nothing answers for.
    const closed = await adb.device();
    const address = closed.serial;
    await closed.close();
    const unreachable = await send(runner2, 'configure', { platform: 'android', deviceId: address, appId: 'com.example.notes' });
    assert.equal(unreachable.code, 'deviceNotFound', unreachable.error);
    // The log line of a failure carries its code.
    // The log line comes just after the answer.
    assert.ok(await waitFor(() => /command failed domain=mobile command=configure .*code=deviceUnauthorized/.test(runner2.stderr())),
      runner2.stderr());
  } finally {
    await stop(runner2);
  }
  await adb.adb('disconnect', silent.serial);
  await adb.adb('disconnect', locked.serial);
});

test('apps.install streams the package and checks for Success; a refused package fails with the reason', async () => {
  const folder = fs.mkdtempSync(path.join(adb.folder, 'apk-'));
  const good = path.join(folder, 'notes.apk');
  const bytes = Buffer.concat([Buffer.from('PK\x03\x04'), crypto.randomBytes(200000)]);
  fs.writeFileSync(good, bytes);
  const result = await ok('apps.install', { appPath: good });
  assert.equal(result.installed, true);
  const installs = device.log.filter((entry) => entry.kind === 'install');
  assert.equal(installs.length, 1);
  assert.equal(installs[0].sha256, crypto.createHash('sha256').update(bytes).digest('hex'));
  assert.ok(installs[0].flags.includes('-r'));

  const bad = path.join(folder, 'broken.apk');
  fs.writeFileSync(bad, 'not an archive');
  const failure = await refused('apps.install', { appPath: bad }, 'installFailed');
  assert.match(failure.error, /INSTALL_FAILED_INVALID_APK/);
  assert.doesNotMatch(failure.error, /broken\.apk/);
  await refused('apps.install', { appPath: 'relative.apk' }, 'invalidParams');
});

test('on a device without the v2 shell a typed text still goes through the shell\'s input', async () => {
  const older = await adb.device({ features: ['cmd'] });
  const other = startRunner(adb.vars);
  try {
    const configured = await send(other, 'configure', { platform: 'android', deviceId: older.serial, appId: 'com.example.notes' });
    assert.equal(configured.ok, true, configured.error);
    await support.ok(other, 'capture.snapshot', { forceFull: true });
    await support.ok(other, 'interactions.fill', { selector: 'id=email', value: '100%sure ok' });
    const texts = older.log.filter((entry) => entry.kind === 'text');
    assert.equal(texts.map((entry) => entry.text).join(''), '100%sure ok');
    assert.ok(texts.every((entry) => entry.via === 'stdin'));
  } finally {
    await stop(other);
  }
  await adb.adb('disconnect', older.serial);
});

test('on a device without streamed installs the package is pushed through sync and installed by pm', async () => {
  const older = await adb.device({ features: ['shell_v2', 'stat_v2'] });
  const other = startRunner(adb.vars);
  try {
    const configured = await send(other, 'configure', { platform: 'android', deviceId: older.serial, appId: 'com.example.notes' });
    assert.equal(configured.ok, true, configured.error);
    const file = path.join(adb.folder, 'pushed.apk');
    const bytes = Buffer.concat([Buffer.from('PK\x03\x04'), crypto.randomBytes(300000)]);
    fs.writeFileSync(file, bytes);
    const answer = await send(other, 'apps.install', { appPath: file });
    assert.equal(answer.ok, true, answer.error);
    const push = older.log.find((entry) => entry.kind === 'push');
    assert.equal(push.size, bytes.length);
    const install = older.log.find((entry) => entry.kind === 'install');
    assert.equal(install.sha256, crypto.createHash('sha256').update(bytes).digest('hex'));
  } finally {
    await stop(other);
  }
  await adb.adb('disconnect', older.serial);
});

test('apps.open restarts the app at its launcher activity and sees it in front; apps.openUrl sends a VIEW intent', async () => {
  device.foreground = 'com.android.launcher';
  await ok('apps.open', { timeoutMs: 5000 });
  assert.deepEqual(device.log.filter((e) => e.kind === 'force-stop' || e.kind === 'launch'), [
    { kind: 'force-stop', package: 'com.example.notes' },
    { kind: 'launch', component: 'com.example.notes/.MainActivity' },
  ]);
  assert.equal(device.foreground, 'com.example.notes');
  await ok('apps.openUrl', { url: "notes://open?id=7&name=it's", timeoutMs: 5000 });
  assert.deepEqual(device.log.filter((e) => e.kind === 'view'), [{ kind: 'view', url: "notes://open?id=7&name=it's" }]);
  await refused('apps.openUrl', { url: 'not a url', timeoutMs: 5000 }, 'invalidParams');
  await refused('apps.openUrl', { url: 'unhandled://x', timeoutMs: 5000 }, 'appStartFailed');
  // An app that is not on the device.
  const other = startRunner(adb.vars);
  try {
    const configured = await send(other, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.absent' });
    assert.equal(configured.ok, true, configured.error);
    const answer = await send(other, 'apps.open', { timeoutMs: 5000 });
    assert.equal(answer.code, 'appNotInstalled', answer.error);
  } finally {
    await stop(other);
  }
});

test('the snapshot reads the dump into nodes with stable refs, the password flag and no secret value', async () => {
  const first = await ok('capture.snapshot', { forceFull: true });
  const byRef = new Map(first.nodes.map((node) => [node.ref, node]));
  const email = byRef.get('e0.1');
  assert.equal(email.identifier, 'com.example.notes:id/email');
  assert.equal(email.editable, true);
  assert.equal(email.role, 'textfield');
  const password = byRef.get('e0.2');
  assert.equal(password.password, true);
  assert.equal(password.value, '');
  const signIn = byRef.get('e0.3');
  assert.deepEqual([signIn.label, signIn.role, signIn.enabled, signIn.actions], ['Sign in', 'button', true, ['click']]);
  assert.equal(byRef.get('e0.4').enabled, false);
  assert.deepEqual(byRef.get('e0.6').actions, ['scroll']);
  assert.equal(byRef.get('e0.6.2').label, 'Item 3');
  assert.equal(byRef.get('e0.5').checked, false);
  for (const node of first.nodes) assert.equal('hittable' in node, false);
  assert.ok(!JSON.stringify(first).includes('••••'));
  // The same screen dumped again gives the same refs.
  const second = await ok('capture.snapshot', { forceFull: true });
  assert.deepEqual(second.nodes.map((n) => n.ref), first.nodes.map((n) => n.ref));
  // Without forceFull the dump of a moment ago answers again, until an interaction.
  const dumps = () => device.log.filter((e) => e.kind === 'dump').length;
  const before = dumps();
  await ok('capture.snapshot', { forceFull: false });
  assert.equal(dumps(), before);
  await ok('interactions.press', { key: 'Back' });
  await ok('capture.snapshot', { forceFull: false });
  assert.equal(dumps(), before + 1);
});

test('a dump that fails once is retried; twice fails with its code', async () => {
  device.dumpFailures = 1;
  const answer = await ok('capture.snapshot', { forceFull: true });
  assert.ok(answer.nodes.length > 5);
  device.dumpFailures = 2;
  await refused('capture.snapshot', { forceFull: true }, 'dumpFailed');
  device.dumpFailures = 0;
});

test('a click taps inside the node by ref and by each selector kind; CSS and a disabled button are refused', async () => {
  const signInBounds = [100, 460, 500, 560];
  const cases = [
    { ref: 'e0.3' },
    { ref: '@e0.3' },
    { selector: 'text=Sign in' },
    { selector: 'id=sign_in' },
    { selector: 'id=com.example.notes:id/sign_in' },
    { selector: 'xpath=//node[@resource-id="com.example.notes:id/sign_in"]' },
    { selector: '//node[@class="android.widget.Button"][1]' },
  ];
  for (const locator of cases) {
    device.screen = 'signIn';
    device.log.length = 0;
    await ok('capture.snapshot', { forceFull: true });
    const result = await ok('interactions.click', locator);
    const taps = device.inputs();
    assert.equal(taps.length, 1, JSON.stringify(locator));
    assert.ok(inside(taps[0], signInBounds), `${JSON.stringify(locator)} tapped ${taps[0].x},${taps[0].y}`);
    assert.equal(result.clicked, 'e0.3');
  }
  device.screen = 'signIn';
  await ok('capture.snapshot', { forceFull: true });
  device.log.length = 0;
  await ok('interactions.click', { selector: 'label=Remember me' });
  assert.ok(inside(device.inputs()[0], [40, 600, 400, 680]));
  await refused('interactions.click', { selector: 'button.primary' }, 'selectorUnsupported');
  await refused('interactions.click', { selector: '//node[' }, 'selectorInvalid');
  await refused('interactions.click', { selector: 'text=Register' }, 'elementDisabled');
  await refused('interactions.click', { selector: 'text=Nowhere' }, 'elementNotFound');
  await refused('interactions.click', { ref: 'e9.9' }, 'elementNotFound');
  await refused('interactions.click', {}, 'locatorRequired');
  assert.equal(device.inputs().length, 1);
});

test('once the screen was touched a ref is looked up on a fresh dump: a ref of a screen that is gone taps nothing', async () => {
  await ok('capture.snapshot', { forceFull: true });
  await ok('interactions.click', { ref: 'e0.3' });
  assert.equal(device.screen, 'home');
  await refused('interactions.click', { ref: 'e0.3' }, 'elementNotFound');
  await ok('interactions.click', { ref: 'e0.1' });
  const taps = device.inputs();
  assert.equal(taps.length, 2);
  assert.ok(inside(taps[1], [40, 200, 540, 300]), 'the home screen\'s button');
});

test('a fill taps the field, clears it and types the text; other than ASCII is refused; the text is never logged', async () => {
  await ok('capture.snapshot', { forceFull: true });
  const typed = "it's a \"quoted\" $HOME & `x` 100%";
  await ok('interactions.fill', { selector: 'id=email', value: typed });
  const inputs = device.inputs();
  assert.equal(inputs[0].kind, 'tap');
  assert.ok(inside(inputs[0], [40, 200, 1040, 300]));
  assert.deepEqual(inputs[1], { kind: 'key', key: 'KEYCODE_MOVE_END' });
  assert.equal(inputs.filter((e) => e.kind === 'key' && e.key === 'KEYCODE_DEL').length, 'Email'.length);
  assert.deepEqual(inputs.filter((e) => e.kind === 'text').map((e) => e.text).join(''), typed);
  device.log.length = 0;
  const secret = 'pässwörd';
  const answer = await refused('interactions.fill', { ref: 'e0.2', value: secret }, 'textUnsupported');
  assert.match(answer.error, /ASCII/);
  assert.equal(device.inputs().length, 0);
  // The log line comes just after the answer.
  assert.ok(await waitFor(() => /command failed domain=mobile command=interactions\.fill .*code=textUnsupported/.test(runner.stderr())),
    runner.stderr());
  assert.ok(!runner.stderr().includes(secret) && !runner.stderr().includes(typed), 'a typed text reached the log');
});

test('a screenshot of a screen without secure views is the device picture byte for byte', async () => {
  device.screen = 'home';
  const file = path.join(adb.folder, 'shot.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, false);
  assert.deepEqual(fs.readFileSync(file), device.png);
  assert.equal(result.bytes, device.png.length);
  assert.deepEqual(fs.readdirSync(adb.folder).filter((name) => name.endsWith('.part')), []);
  await refused('capture.screenshot', { path: 'shot.png' }, 'invalidParams');
});

test('a press sends its key, taps an element first when one is named, and refuses unknown keys', async () => {
  await ok('interactions.press', { key: 'Back' });
  assert.deepEqual(device.inputs(), [{ kind: 'key', key: 'KEYCODE_BACK' }]);
  device.log.length = 0;
  await ok('capture.snapshot', { forceFull: true });
  await ok('interactions.press', { selector: 'id=email', key: 'Enter' });
  const [tap, key] = device.inputs();
  assert.ok(inside(tap, [40, 200, 1040, 300]));
  assert.deepEqual(key, { kind: 'key', key: 'KEYCODE_ENTER' });
  device.log.length = 0;
  await ok('interactions.press', { ref: 'e0.3' });
  assert.deepEqual(device.inputs().map((e) => e.kind), ['tap']);
  device.log.length = 0;
  await refused('interactions.press', { key: 'F13' }, 'keyUnsupported');
  await refused('interactions.press', {}, 'locatorRequired');
  assert.equal(device.inputs().length, 0);
});

test('a scroll swipes, and with a target swipes until the target is on screen', async () => {
  await ok('scroll', { direction: 'down', amount: 1, settle: true });
  const [swipe] = device.inputs();
  assert.equal(swipe.kind, 'swipe');
  assert.ok(swipe.y2 < swipe.y1, 'scrolling down moves the finger up');
  device.screen = 'signIn';
  device.log.length = 0;
  const found = await ok('scroll', { direction: 'down', amount: 1, settle: true, until: 'text=Item 20' });
  assert.deepEqual(found, { swipes: 1, found: true });
  device.screen = 'signIn';
  await refused('scroll', { direction: 'down', amount: 1, settle: true, until: 'text=Item 99' }, 'elementNotFound');
  assert.equal(device.inputs().filter((e) => e.kind === 'swipe').length, 1 + 10);
});

test('without adb on the path the commands fail with the code for a missing adb', async () => {
  const empty = fs.mkdtempSync(path.join(adb.folder, 'path-'));
  const bare = startRunner({ ...adb.vars, PATH: empty });
  try {
    const answer = await send(bare, 'devices.list', { platform: 'android' });
    assert.equal(answer.code, 'adbMissing', answer.error);
  } finally {
    await stop(bare);
  }
});

test('a runner that ends takes its running adb calls with it', async () => {
  // A device that never answers keeps `adb connect` waiting for seconds.
  const silent = await adb.device({ auth: 'silent' });
  const ending = startRunner(adb.vars);
  const pending = ending.send('mobile', 'configure', { platform: 'android', deviceId: silent.serial, appId: 'com.example.notes' });
  let calls = [];
  const connecting = () => descendants(ending.child.pid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes('connect');
    } catch {
      return false;
    }
  });
  assert.ok(await waitFor(() => (calls = connecting()).length > 0), 'no adb connect started');
  ending.child.kill('SIGTERM');
  await within(ending.exited, EXIT_LIMIT_MS, 'the runner\'s exit');
  assert.ok(await waitFor(() => calls.every((pid) => !alive(pid)), 5000), `adb calls left: ${calls.filter(alive)}`);
  pending.catch(() => {});
  await adb.adb('disconnect', silent.serial);
});
