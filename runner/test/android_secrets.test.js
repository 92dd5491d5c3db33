'use strict';
// Secrets on every screen of an Android device, through the real adb and
// the stand-in device: a PIN pad whose digits are child views of a secure
// view, screens turned from their natural orientation (a phone in
// landscape, a tablet in portrait, upside down), a dialog over a shown
// password, hundreds of known secrets, and what a fill and a selector
// tell and choose.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { PNG } = require('pngjs');
const { startRunner } = require('./helpers');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node, turnedBounds, pinKeyBounds } = require('../../tests/fakes/adb_device.js');
const { FILL } = require('../lib/android/png');
const { KnownSecrets } = require('../lib/android/secrets');
const { screenFrame, readDump, findBySelector } = require('../lib/android/dump');
const support = require('./android_support');
const { send, stop, inside } = support;

const adb = useAdb();
let device;
let runner;

const ok = (command, params) => support.ok(runner, command, params);
const refused = (command, params, code) => support.refused(runner, command, params, code);
const SECRET = 'Tr0ub4dor-x9';
const PICTURE = makePng(108, 240);

support.useSignInPhone(adb, PICTURE, (started) => ({ device, runner } = started));

test.beforeEach(() => {
  if (!device) return;
  device.screen = 'eyeSignIn';
  device.log.length = 0;
  device.fields = {};
  device.focus = null;
  device.passwordShown = false;
  device.listOffset = 0;
});

function pixel(image, x, y) {
  const at = (y * image.width + x) * 4;
  return [...image.data.subarray(at, at + 4)];
}

const centre = ([x1, y1, x2, y2]) => ({ x: Math.floor((x1 + x2) / 2), y: Math.floor((y1 + y2) / 2) });

// Every text a snapshot node carries.
const textsOf = (nodes) => nodes.flatMap((n) => [n.label, n.value]).filter(Boolean);

test('a PIN pad\'s digits in child views of a secure view are secure: no text, no name, no selector, painted', async () => {
  device.screen = 'pin';
  for (const key of ['4', '7', '1', '9']) await ok('interactions.click', { selector: `text=${key}` });
  assert.equal(device.fields.pin, '4719');
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const pad = snapshot.nodes.find((n) => n.identifier.endsWith('id/pin_pad'));
  const digits = snapshot.nodes.filter((n) => n.ref.startsWith(`${pad.ref}.`));
  assert.equal(digits.length, 4);
  assert.deepEqual([pad.password, pad.label, pad.value], [true, '', '']);
  for (const digit of digits) assert.deepEqual([digit.password, digit.label, digit.value], [true, '', ''], digit.ref);
  // The keypad's own labels stay: they are no secret, and each appears once.
  assert.deepEqual(textsOf(snapshot.nodes), ['Enter your PIN', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'Unlock']);
  // A selector finds the keypad's "4", never the pad's digit.
  device.log.length = 0;
  await ok('interactions.click', { selector: "//node[@text='4']" });
  assert.ok(inside(device.inputs()[0], pinKeyBounds(3)), JSON.stringify(device.inputs()));
  await refused('interactions.click', { selector: "//node[@class='com.example.notes.PinView']/node[@text!='']" }, 'elementNotFound');
  assert.ok(!runner.stderr().includes('4719'));
  // The picture paints the pad with its digits.
  const file = path.join(adb.folder, 'pin.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, true);
  const image = PNG.sync.read(fs.readFileSync(file));
  for (const [x, y] of [[5, 41], [50, 50], [103, 59], [30, 50]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
  assert.notDeepEqual(pixel(image, 50, 25), FILL, 'the title is left');
});

test('a secure view anywhere below a clickable row stays out of the row\'s name, however deep its texts lie', async () => {
  device.screens.deepSecureRow = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ class: 'android.widget.LinearLayout', clickable: true, bounds: '[0,0][1080,200]' }, [
        node({ text: 'Card', class: 'android.widget.TextView', bounds: '[0,0][300,200]' }),
        node({ class: 'com.example.notes.MaskedGroup', password: true, bounds: '[300,0][1080,200]' }, [
          node({ class: 'android.widget.LinearLayout', bounds: '[300,0][1080,200]' }, [
            node({ text: '4111', class: 'android.widget.TextView', bounds: '[300,0][600,200]' }),
            node({ 'content-desc': 'ends 1111', class: 'android.widget.ImageView', bounds: '[600,0][1080,200]' }),
          ]),
        ]),
      ]),
    ]),
  ]);
  device.screen = 'deepSecureRow';
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  assert.equal(snapshot.nodes[1].label, 'Card');
  assert.deepEqual(textsOf(snapshot.nodes), ['Card', 'Card']);
  await refused('interactions.click', { selector: 'label=ends 1111' }, 'elementNotFound');
});

test('a screen turned from its natural orientation is the dump\'s and the picture\'s: views beyond the natural sides are reached and painted', async () => {
  const cases = [
    ['a phone in landscape', '1080x2400', 1],
    ['a phone turned the other way', '1080x2400', 3],
    ['a phone upside down', '1080x2400', 2],
    ['a tablet in portrait', '2560x1600', 1],
  ];
  for (const [what, size, rotation] of cases) {
    const [w, h] = size.split('x').map(Number);
    const frame = rotation % 2 ? { width: h, height: w } : { width: w, height: h };
    const png = makePng(frame.width / 10, frame.height / 10);
    const turned = await adb.device({ screen: 'turnedSignIn', size, rotation, png });
    const other = startRunner(adb.vars);
    try {
      await support.ok(other, 'configure', { platform: 'android', deviceId: turned.serial, appId: 'com.example.notes' });
      const snapshot = await support.ok(other, 'capture.snapshot', { forceFull: true });
      assert.deepEqual(snapshot.screen, frame, what);
      assert.ok(snapshot.nodes.every((n) => n.visibleToUser), `${what}: every view is on the screen`);
      const typed = await support.ok(other, 'interactions.fill', { selector: 'id=password', value: SECRET });
      assert.equal(typed.secure, true, what);
      await support.ok(other, 'interactions.click', { selector: 'label=Show password' });
      assert.equal(turned.passwordShown, true, what);
      assert.equal(turned.fields.password, SECRET, what);
      const file = path.join(adb.folder, `turned-${rotation}-${size}.png`);
      const shot = await support.ok(other, 'capture.screenshot', { path: file });
      assert.equal(shot.redacted, true, what);
      const image = PNG.sync.read(fs.readFileSync(file));
      const scaled = (point) => [Math.floor(point.x / 10), Math.floor(point.y / 10)];
      assert.deepEqual(pixel(image, ...scaled(centre(turnedBounds(turned, 'password')))), FILL, `${what}: the shown password is painted`);
      assert.notDeepEqual(pixel(image, ...scaled(centre(turnedBounds(turned, 'email')))), FILL, `${what}: the e-mail is left`);
      turned.log.length = 0;
      await support.ok(other, 'interactions.click', { selector: 'text=Sign in' });
      assert.ok(inside(turned.inputs()[0], turnedBounds(turned, 'signIn')), `${what}: ${JSON.stringify(turned.inputs())}`);
      assert.equal(turned.screen, 'notes', what);
    } finally {
      await stop(other);
      await adb.adb('disconnect', turned.serial);
    }
  }
});

test('the screen\'s frame comes from the natural size, the dump\'s rotation and its window', () => {
  const phone = { width: 1080, height: 2400 };
  const tablet = { width: 2560, height: 1600 };
  const window = (width, height, x = 0, y = 0) => ({ x, y, width, height });
  const cases = [
    ['upright', phone, 0, window(1080, 2400), { width: 1080, height: 2400 }],
    ['landscape', phone, 1, window(2400, 1080), { width: 2400, height: 1080 }],
    ['the other landscape', phone, 3, window(2400, 1080), { width: 2400, height: 1080 }],
    ['upside down', phone, 2, window(1080, 2400), { width: 1080, height: 2400 }],
    ['a tablet in portrait', tablet, 1, window(1600, 2560), { width: 1600, height: 2560 }],
    ['a dialog in landscape', phone, 1, window(800, 500, 800, 300), { width: 2400, height: 1080 }],
    ['no rotation told, a landscape window', phone, null, window(2400, 1080), { width: 2400, height: 1080 }],
    ['a rotation the window contradicts', phone, 0, window(2400, 1080), { width: 2400, height: 1080 }],
    ['a window larger than either', phone, 0, window(1200, 2600), { width: 1200, height: 2600 }],
    ['no size known', null, 1, window(2400, 1080), { width: 2400, height: 1080 }],
  ];
  for (const [what, natural, rotation, shown, frame] of cases) assert.deepEqual(screenFrame(natural, rotation, shown), frame, what);
});

test('a dialog over a shown password leaves nothing outside its window on the picture; over a screen without secrets it is left alone', async () => {
  await ok('capture.snapshot', { forceFull: true });
  await ok('interactions.fill', { selector: 'id=password', value: SECRET });
  await ok('interactions.click', { selector: 'label=Show password' });
  await ok('capture.snapshot', { forceFull: true });
  device.screen = 'dialog';
  const file = path.join(adb.folder, 'dialog.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, true);
  let image = PNG.sync.read(fs.readFileSync(file));
  const original = PNG.sync.read(PICTURE);
  // The password field [40,320][900,420] lies outside the dialog [100,900][980,1500]; all around it is painted.
  for (const [x, y] of [[47, 37], [5, 5], [5, 120], [100, 120], [50, 200]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
  for (const [x, y] of [[50, 100], [30, 140]]) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${x},${y}`);
  // A dialog over the list of notes, which shows no secret.
  device.screen = 'notes';
  await ok('capture.snapshot', { forceFull: true });
  device.screen = 'dialog';
  const plain = await ok('capture.screenshot', { path: file });
  assert.equal(plain.redacted, false);
  image = PNG.sync.read(fs.readFileSync(file));
  assert.deepEqual(pixel(image, 47, 37), pixel(original, 47, 37));
});

test('a secure view is painted wherever it meets the picture, whatever its visibility says', async () => {
  device.screens.hiddenSecret = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'hunter22', class: 'android.widget.EditText', password: true, 'visible-to-user': false, bounds: '[0,500][1080,700]' }),
      // Reaching beyond the screen's bottom edge: the part on the picture is painted.
      node({ index: 1, text: 'hunter23', class: 'android.widget.EditText', password: true, bounds: '[0,2300][1080,2600]' }),
    ]),
  ]);
  device.screen = 'hiddenSecret';
  const file = path.join(adb.folder, 'hidden.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.maskedAreas, 2);
  const image = PNG.sync.read(fs.readFileSync(file));
  for (const [x, y] of [[50, 60], [0, 50], [107, 69], [50, 235], [107, 239]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
  assert.notDeepEqual(pixel(image, 50, 100), FILL);
});

test('a secure view deeper or further down than a snapshot reads is painted all the same', async () => {
  const deep = `<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">${
    '<node class="android.widget.FrameLayout" bounds="[0,0][1080,2400]">'.repeat(100)
  }<node text="hunter24" class="android.widget.EditText" password="true" bounds="[0,1000][1080,1200]" />${'</node>'.repeat(100)}</hierarchy>`;
  const far = hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
    ...Array.from({ length: 2100 }, (_, i) => node({ index: i, text: `row ${i}`, class: 'android.widget.TextView', bounds: '[0,0][1,1]' })),
    node({ index: 2100, text: 'hunter25', class: 'android.widget.EditText', password: true, bounds: '[0,1800][1080,2000]' }),
  ])]);
  for (const [what, xml, y] of [['100 levels deep', deep, 110], ['after 2100 other views', far, 190]]) {
    device.screens.beyondReach = xml;
    device.screen = 'beyondReach';
    const snapshot = await ok('capture.snapshot', { forceFull: true });
    assert.equal(snapshot.truncated, true, what);
    const file = path.join(adb.folder, 'beyond.png');
    const result = await ok('capture.screenshot', { path: file });
    assert.equal(result.redacted, true, what);
    const image = PNG.sync.read(fs.readFileSync(file));
    assert.deepEqual(pixel(image, 50, y), FILL, what);
    assert.notDeepEqual(pixel(image, 50, 50), FILL, what);
  }
});

test('300 known secrets are all held: every view that holds one, in its text or its content-desc, is secure', async () => {
  const secrets = Array.from({ length: 300 }, (_, i) => (i % 2 ? `user${i}@example.com` : `tok-${i}-9f3a`));
  device.screens.many = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      ...secrets.map((secret, i) =>
        node({ index: i, class: i % 2 ? 'android.widget.TextView' : 'android.widget.ImageButton',
          [i % 2 ? 'text' : 'content-desc']: i % 2 ? `Signed in as ${secret}` : `Copy ${secret}`, bounds: `[0,${i * 7}][1080,${i * 7 + 6}]` })),
      node({ index: 300, text: 'Signed in as you', class: 'android.widget.TextView', bounds: '[0,2200][1080,2300]' }),
    ]),
  ]);
  device.screen = 'many';
  // The server sends them in parts; each part beside a request.
  for (const part of [secrets.slice(0, 256), secrets.slice(256)]) {
    const answer = await send(runner, 'capture.snapshot', { forceFull: true, secrets: part });
    assert.equal(answer.ok, true, answer.error);
  }
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const text = JSON.stringify(snapshot);
  const left = secrets.filter((secret) => text.includes(secret));
  assert.deepEqual(left, [], `${left.length} secrets are in the snapshot`);
  assert.equal(snapshot.nodes.filter((n) => n.password).length, 300);
  assert.deepEqual(textsOf(snapshot.nodes), ['Signed in as you']);
  assert.ok(!runner.stderr().includes('example.com') && !runner.stderr().includes('9f3a'), 'a secret reached the log');
});

test('secrets past what a runner holds refuse every command from then on, never drop one silently', () => {
  const known = new KnownSecrets();
  known.add(Array.from({ length: 100000 }, (_, i) => `secret-${i}`));
  assert.equal(known.size, 100000);
  assert.ok(known.shows('xx secret-99999 yy') && known.shows('Password: secret-0') && !known.shows('secre') && !known.shows('abc'));
  assert.throws(() => known.add(['one-more']), { code: 'tooManySecrets' });
  assert.throws(() => known.check(), { code: 'tooManySecrets' });
  // Too short to be looked for anywhere: a word, not a secret.
  const fresh = new KnownSecrets();
  fresh.add(['abc', 'ab', '', null, 7]);
  assert.equal(fresh.size, 0);
});

test('a secure view that is no field keeps no text of any kind; a secure field keeps the description that names it', () => {
  const xml = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ class: 'com.example.notes.PinView', password: true, 'content-desc': 'PIN 4 7 1 9', 'tooltip-text': '4719',
        'resource-id': 'com.example.notes:id/pin_pad', bounds: '[0,400][1080,600]' }),
      node({ class: 'android.widget.EditText', password: true, text: 'hunter2-x', 'content-desc': 'Password',
        hint: 'At least 8 characters', 'resource-id': 'com.example.notes:id/password', bounds: '[0,700][1080,800]' }),
    ]),
  ]);
  const dump = readDump(xml, new KnownSecrets());
  const [pad, field] = dump.nodes.slice(1);
  assert.deepEqual([pad.password, pad.label, pad.value, pad.identifier], [true, '', '', 'com.example.notes:id/pin_pad']);
  assert.deepEqual([field.password, field.label, field.value], [true, 'Password', '']);
  const text = JSON.stringify(dump.nodes);
  for (const shown of ['4 7 1 9', '4719', 'hunter2-x']) assert.ok(!text.includes(shown), shown);
  assert.deepEqual(findBySelector(dump, 'label=PIN 4 7 1 9'), []);
  assert.deepEqual(findBySelector(dump, "//node[contains(@content-desc, '4')]"), []);
});

test('a known secret shown in parts by views side by side makes each part secure', () => {
  const cases = [
    ['a recovery code in groups', 'K7QP W2ZD 9XMV', ['K7QP', 'W2ZD', '9XMV'], 'android.widget.TextView'],
    ['groups written together', 'K7QPW2ZD9XMV', ['K7QP', 'W2ZD', '9XMV'], 'android.widget.TextView'],
    ['a code a digit a box', '481592', ['4', '8', '1', '5', '9', '2'], 'android.widget.EditText'],
  ];
  for (const [what, secret, parts, className] of cases) {
    const xml = hierarchy([
      node({ class: 'android.widget.LinearLayout', bounds: '[0,0][1080,400]' }, [
        node({ index: 0, text: 'Your code', class: 'android.widget.TextView', bounds: '[0,0][1080,100]' }),
        ...parts.map((part, i) => node({ index: i + 1, text: part, class: className, bounds: `[${i * 150},200][${i * 150 + 140},300]` })),
        node({ index: 9, text: 'Copy', class: 'android.widget.Button', clickable: true, bounds: '[0,300][1080,400]' }),
      ]),
    ]);
    const known = new KnownSecrets();
    known.add([secret]);
    const dump = readDump(xml, known);
    assert.deepEqual(textsOf(dump.nodes), ['Your code', 'Copy'], what);
    assert.equal(dump.nodes.filter((n) => n.password).length, parts.length, what);
    assert.equal(dump.secureAreas.length, parts.length, what);
  }
});

test('a known secret is found in either Unicode normalisation, as the screen shows it either way', () => {
  const composed = 'P\u00e4ssw\u00f6rt-2026';
  const cases = [
    ['composed known, decomposed shown', composed, `Saved ${composed.normalize('NFD')}`],
    ['decomposed known, composed shown', composed.normalize('NFD'), `Saved ${composed}`],
    ['as known', composed, composed],
  ];
  for (const [what, secret, shown] of cases) {
    const known = new KnownSecrets();
    known.add([secret]);
    assert.equal(known.size, 1, what);
    assert.ok(known.shows(shown), what);
    assert.ok(!known.shows('Passwort-2026'), what);
  }
});

test('a row is chosen by the name the snapshot gives it from its texts', async () => {
  device.screen = 'notes';
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const row = snapshot.nodes.find((n) => n.label === 'Note 5, Dec 5');
  assert.ok(row);
  device.log.length = 0;
  const answer = await ok('interactions.click', { selector: 'text=Note 5, Dec 5' });
  assert.equal(answer.clicked, row.ref);
  assert.ok(inside(device.inputs()[0], [0, 1000, 1080, 1200]), JSON.stringify(device.inputs()));
  // A field without a label is shown by its id.
  device.screen = 'eyeSignIn';
  await ok('capture.snapshot', { forceFull: true });
  device.log.length = 0;
  await ok('interactions.fill', { selector: 'text=com.example.notes:id/email', value: 'ann@example.com' });
  assert.ok(inside(device.inputs()[0], [40, 200, 1040, 300]), JSON.stringify(device.inputs()));
  assert.equal(device.fields.email, 'ann@example.com');
});

test('a text that cannot be typed on Android is refused before anything reaches the device, and says nothing was typed', async () => {
  await ok('capture.snapshot', { forceFull: true });
  for (const value of ['笔记', 'ok 😀', 'line\nbreak', 'tab\there', 'é']) {
    device.log.length = 0;
    const answer = await refused('interactions.fill', { selector: 'id=email', value }, 'textUnsupported');
    assert.match(answer.error, /nothing was typed/, JSON.stringify(value));
    assert.deepEqual(device.inputs(), [], JSON.stringify(value));
  }
});

test('a fill into a secure field answers secure, and clears what the field held, not what it shows', async () => {
  await ok('capture.snapshot', { forceFull: true });
  const first = await ok('interactions.fill', { selector: 'id=password', value: SECRET });
  assert.equal(first.secure, true);
  // The field shows dots now; the fill deletes as many characters as it held.
  device.log.length = 0;
  const second = await ok('interactions.fill', { selector: 'id=password', value: 'second-pass' });
  assert.equal(second.secure, true);
  assert.equal(device.inputs().filter((e) => e.kind === 'key' && e.key === 'KEYCODE_DEL').length, SECRET.length);
  assert.equal(device.fields.password, 'second-pass');
  // The eye opened: the field is no password any more, but it shows a secret.
  await ok('interactions.click', { selector: 'label=Show password' });
  device.log.length = 0;
  const third = await ok('interactions.fill', { selector: 'id=password', value: SECRET });
  assert.equal(third.secure, true);
  assert.equal(device.inputs().filter((e) => e.kind === 'key' && e.key === 'KEYCODE_DEL').length, 'second-pass'.length);
  assert.equal(device.fields.password, SECRET);
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  assert.ok(!JSON.stringify(snapshot).includes('second-pass') && !JSON.stringify(snapshot).includes(SECRET));
});

test('a view of no size is not shown as on the screen, and a selector takes the match on the screen before one beyond it', async () => {
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  assert.equal(snapshot.nodes.find((n) => n.identifier.endsWith('id/hidden')).visibleToUser, false);
  assert.equal(snapshot.nodes.find((n) => n.identifier.endsWith('id/terms')).visibleToUser, false);
  device.screens.twice = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'Details', class: 'android.widget.Button', clickable: true, bounds: '[40,2500][540,2600]' }),
      node({ index: 1, text: 'Details', class: 'android.widget.Button', clickable: true, bounds: '[40,1000][540,1100]' }),
      node({ index: 2, text: 'Details', class: 'android.widget.Button', clickable: true, bounds: '[40,1200][40,1300]' }),
    ]),
  ]);
  device.screen = 'twice';
  await ok('capture.snapshot', { forceFull: true });
  device.log.length = 0;
  await ok('interactions.click', { selector: 'text=Details' });
  assert.equal(device.inputs().length, 1);
  assert.ok(inside(device.inputs()[0], [40, 1000, 540, 1100]), JSON.stringify(device.inputs()));
});

test('a device that comes back within the offline wait is waited for, not answered offline', async () => {
  await ok('capture.snapshot', { forceFull: true });
  device.dropConnections();
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  assert.ok(snapshot.nodes.length > 5);
  assert.match(runner.stderr(), /device back/, 'the device was not seen going away');
});

// What a screen shows of a password once typed: a keyboard's suggestion
// strip with three quarters of it, a search list in lower case. Neither is
// in any text of a snapshot, and both are painted; the plain words beside
// them stay.
test('a known secret in part or in another case is secure wherever a view shows it, and painted', async () => {
  const secret = 'Tr0ub4dor&3-x';
  await ok('capture.snapshot', { forceFull: true });
  await ok('interactions.fill', { selector: 'id=password', value: secret });
  const strip = [secret.slice(0, 11), 'the', 'and'];
  device.screens.suggested = hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'Search history', class: 'android.widget.TextView', bounds: '[40,100][1040,200]' }),
      node({ index: 1, class: 'androidx.recyclerview.widget.RecyclerView', scrollable: true, bounds: '[0,300][1080,700]' }, [
        node({ index: 0, text: secret.toLowerCase(), class: 'android.widget.TextView', clickable: true, bounds: '[0,300][1080,500]' }),
        node({ index: 1, text: 'groceries', class: 'android.widget.TextView', clickable: true, bounds: '[0,500][1080,700]' }),
      ]),
      node({ index: 2, class: 'android.widget.LinearLayout', 'resource-id': 'com.example.notes:id/suggestions', bounds: '[0,2000][1080,2100]' },
        strip.map((word, i) => node({ index: i, text: word, 'content-desc': word, class: 'android.widget.TextView', clickable: true, bounds: `[${i * 360},2000][${i * 360 + 350},2100]` }))),
    ]),
  ]);
  device.screen = 'suggested';
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const text = JSON.stringify(snapshot).toLowerCase();
  for (const part of [secret.toLowerCase(), secret.toLowerCase().slice(0, 10), 'r0ub4dor&3']) assert.ok(!text.includes(part), `${part} in ${text}`);
  assert.deepEqual(textsOf(snapshot.nodes), ['Search history', 'groceries', 'the', 'the', 'and', 'and']);
  const file = path.join(adb.folder, 'suggested.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, true);
  const image = PNG.sync.read(fs.readFileSync(file));
  // The list's row [0,300][1080,500] and the strip's first word [0,2000][350,2100], at a tenth of the size.
  for (const [x, y] of [[50, 40], [5, 31], [17, 205]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
  for (const [x, y] of [[50, 15], [50, 60], [54, 205], [90, 205]]) assert.notDeepEqual(pixel(image, x, y), FILL, `${x},${y} is left`);
});

// A one-time code is a secret like a password: a text field named for one
// by its id, its hint, its description, the label before it or the layout
// that holds it. What goes into it is answered as secure, kept out of every
// text, painted; a postal code is no secret.
test('a value typed into a field for a one-time code is a secret like a password; a postal code is not', async () => {
  const fields = [
    // [name, resource id, attributes, label before it, layout around it, typed, secret]
    ['otp', 'com.example.notes:id/otp', {}, null, null, '918273', true],
    ['cn', 'com.example.notes:id/field_2', {}, '验证码', null, '564738', true],
    ['verify', 'com.example.notes:id/field_3', {}, null, 'Verification code', '730142', true],
    ['pin', 'com.example.notes:id/field_4', { 'content-desc': 'PIN' }, null, null, '4719', true],
    ['postal', 'com.example.notes:id/postcode', { hint: 'Postal code' }, null, null, '10115', false],
  ];
  const top = (i) => 200 + i * 300;
  device.screens.codes = (current) => hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      ...fields.flatMap(([name, id, attributes, label, layout], i) => {
        const field = node({ index: label ? 1 : 0, class: 'android.widget.EditText', 'resource-id': id, text: current.fields[name] || '',
          clickable: true, ...attributes, bounds: `[40,${top(i)}][1040,${top(i) + 100}]` });
        const own = label ? [node({ index: 0, text: label, class: 'android.widget.TextView', bounds: `[40,${top(i) - 80}][1040,${top(i)}]` }), field] : [field];
        return [layout
          ? node({ index: i, class: 'com.google.android.material.textfield.TextInputLayout', hint: layout, bounds: `[40,${top(i) - 80}][1040,${top(i) + 100}]` }, own)
          : node({ index: i, class: 'android.widget.LinearLayout', bounds: `[40,${top(i) - 80}][1040,${top(i) + 100}]` }, own)];
      }),
      node({ index: 9, text: current.fields.otp ? `Your code ${current.fields.otp} was sent` : 'Code sent', class: 'android.widget.TextView', bounds: '[40,1800][1040,1900]' }),
    ]),
  ]);
  device.onTap = (current, x, y) => {
    const i = fields.findIndex((_, n) => y >= top(n) && y <= top(n) + 100);
    if (i >= 0) current.focus = fields[i][0];
  };
  try {
    device.screen = 'codes';
    await ok('capture.snapshot', { forceFull: true });
    for (const [name, , , , , typed, secret] of fields) {
      const answer = await ok('interactions.fill', { selector: `id=${fields.find((f) => f[0] === name)[1]}`, value: typed });
      assert.equal(answer.secure, secret ? true : undefined, name);
      assert.equal(device.fields[name], typed, name);
    }
    const snapshot = await ok('capture.snapshot', { forceFull: true });
    const text = JSON.stringify(snapshot);
    for (const [name, , , , , typed, secret] of fields) assert.equal(text.includes(typed), !secret, `${name}: ${text}`);
    assert.ok(text.includes('"label":"PIN"') && text.includes('"label":"验证码"'), `what names the fields stays: ${text}`);
    const file = path.join(adb.folder, 'codes.png');
    await ok('capture.screenshot', { path: file });
    const image = PNG.sync.read(fs.readFileSync(file));
    fields.forEach(([name, , , , , , secret], i) => {
      const at = pixel(image, 50, Math.floor((top(i) + 50) / 10));
      if (secret) assert.deepEqual(at, FILL, `${name} is painted`);
      else assert.notDeepEqual(at, FILL, `${name} is left`);
    });
    assert.deepEqual(pixel(image, 50, 185), FILL, 'the text that echoes the code is painted');
  } finally {
    device.onTap = null;
  }
});

test('a text field is one for a code by what names it, not by what was written into it', () => {
  const field = (attributes) => ({ class: 'android.widget.EditText', bounds: '[0,100][1080,200]', ...attributes });
  const cases = [
    ['its id', field({ 'resource-id': 'com.example.notes:id/otp_input', text: '918273' }), true],
    ['its hint', field({ hint: 'One-time code', text: '918273' }), true],
    ['its hint shown as its text', field({ text: 'Enter the code we sent' }), true],
    ['its description', field({ 'content-desc': '动态码', text: '918273' }), true],
    ['a long text that speaks of code', field({ text: 'Remember to review the code of the release before Friday, then pin the build' }), false],
    ['a postal code', field({ hint: 'Postal code', text: '10115' }), false],
    ['a label that is no field', { class: 'android.widget.TextView', text: 'Verification code', bounds: '[0,100][1080,200]' }, false],
  ];
  for (const [what, attributes, secure] of cases) {
    const dump = readDump(hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [node(attributes)])]), new KnownSecrets());
    assert.equal(dump.nodes[1].password, secure, what);
    assert.equal(dump.secureAreas.length, secure ? 1 : 0, what);
  }
});

test('a text field is one for a code by what it is: its autofill hints, a row of one-character boxes, a short numeric field beside a send-code action', () => {
  const frame = (children) => hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, children)]);
  const box = (i, text, y = 300) => node({ index: 0, class: 'android.widget.EditText', text, bounds: `[${i * 180 + 20},${y}][${i * 180 + 140},${y + 120}]` });
  const wrapped = (y, texts) => node({ index: 0, class: 'android.widget.LinearLayout', bounds: `[0,${y}][1080,${y + 120}]` },
    texts.map((text, i) => node({ index: i, class: 'android.widget.FrameLayout', bounds: `[${i * 180},${y}][${i * 180 + 160},${y + 120}]` }, [box(i, text, y)])));
  const field = (attributes) => node({ index: 0, class: 'android.widget.EditText', bounds: '[40,300][700,400]', ...attributes });
  const button = (text) => node({ index: 1, class: 'android.widget.Button', text, clickable: true, bounds: '[720,300][1040,400]' });
  const row = (children) => node({ index: 0, class: 'android.widget.LinearLayout', bounds: '[0,300][1080,400]' }, children);
  const cases = [
    ['its autofill hints', frame([field({ 'autofill-hints': 'smsOTPCode' })]), [1]],
    ['six boxes, each in a layout of its own', frame([wrapped(300, ['7', '3', '5', '', '', ''])]), [3, 5, 7, 9, 11, 13]],
    ['beside "Reenviar código"', frame([row([field({ text: '' }), button('Reenviar código')])]), [2]],
    ['beside "获取验证码"', frame([row([field({ text: '7351' }), button('获取验证码')])]), [2]],
    ['a name field beside a send-code action', frame([row([field({ text: 'Ann Example' }), button('Send code')])]), []],
    ['a short field beside a plain button', frame([row([field({ text: '' }), button('Save')])]), []],
    ['two wide fields of one character on a line', frame([row([field({ text: 'a' }), field({ text: 'b', bounds: '[720,300][1040,400]' })])]), []],
  ];
  for (const [what, xml, secure] of cases) {
    const dump = readDump(xml, new KnownSecrets());
    assert.deepEqual(dump.nodes.flatMap((n, i) => (n.password ? [i] : [])), secure, what);
  }
});
