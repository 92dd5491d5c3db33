'use strict';
// The runner on screens shaped like a real app's, through the real adb and
// the stand-in device: a sign-in screen with a "show password" eye and
// views of other classes flagged as passwords, a list whose rows have no
// text of their own, views outside the screen, a WebView with Chinese
// labels, pictures of secure screens, broken pictures and huge dumps.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { PNG } = require('pngjs');
const { descendants } = require('./helpers');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node, turnedBounds } = require('../../tests/fakes/adb_device.js');
const { FILL } = require('../lib/android/png');
const support = require('./android_support');
const { send, inside } = support;

const adb = useAdb();
let device;
let runner;

const ok = (command, params) => support.ok(runner, command, params);
const refused = (command, params, code) => support.refused(runner, command, params, code);
const SECRET = '100%sure pass';
const PICTURE = makePng(108, 240);

support.useSignInPhone(adb, PICTURE, (started) => ({ device, runner } = started));

test.beforeEach(() => {
  if (!device) return;
  device.screen = 'eyeSignIn';
  device.log.length = 0;
  device.png = PICTURE;
  device.pngQueue = [];
  device.afterScreencap = null;
  device.dumpFailures = 0;
  device.listOffset = 0;
});

// Signs in afresh: an empty form, the password typed, the eye toggled open.
async function typeAndShowPassword() {
  device.fields = {};
  device.focus = null;
  device.passwordShown = false;
  await ok('capture.snapshot', { forceFull: true });
  await ok('interactions.fill', { selector: 'id=password', value: SECRET });
  await ok('interactions.click', { selector: 'label=Show password' });
  assert.equal(device.passwordShown, true);
  assert.equal(device.fields.password, SECRET, 'the field holds the typed password');
}

test('a view flagged as a password drops its text whatever its class, and a field showing a typed password after the eye does too', async () => {
  await typeAndShowPassword();
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const byId = (id) => snapshot.nodes.find((n) => n.identifier === `com.example.notes:id/${id}`);
  const secure = snapshot.nodes.filter((n) => n.password).map((n) => n.type);
  assert.deepEqual(secure, ['androidx.appcompat.widget.AppCompatEditText', 'android.widget.TextView', 'android.view.View',
    'com.example.notes.SecretBadge']);
  const text = JSON.stringify(snapshot);
  for (const secret of [SECRET, '4711-2207', 'token-b7c1', 'recovery-9931', '100%sure']) assert.ok(!text.includes(secret), secret);
  assert.deepEqual([byId('password').label, byId('password').value, byId('pin').label], ['', '', '']);
  assert.ok(!runner.stderr().includes('100%sure'), 'the password reached the log');
});

test('a secret sent beside a request makes any view that shows it secure', async () => {
  device.fields = { email: 'ann@example.com' };
  const before = await ok('capture.snapshot', { forceFull: true });
  assert.equal(before.nodes.find((n) => n.identifier.endsWith('id/email')).value, 'ann@example.com');
  const answer = await send(runner, 'capture.snapshot', { forceFull: true, secrets: ['ann@example.com'] });
  assert.equal(answer.ok, true, answer.error);
  const email = answer.result.nodes.find((n) => n.identifier.endsWith('id/email'));
  assert.deepEqual([email.password, email.value], [true, '']);
  assert.ok(!JSON.stringify(answer).includes('ann@example.com'));
  assert.ok(!runner.stderr().includes('ann@example.com'), 'a secret reached the log');
  await refused('capture.snapshot', { secrets: 'ann' }, 'invalidRequest');
});

test('selectors never match on a secure view\'s text', async () => {
  await typeAndShowPassword();
  device.log.length = 0;
  for (const selector of [`text=${SECRET}`, 'text=4711-2207', 'label=4711-2207', 'text=', 'label=',
    "//node[starts-with(@text, '1')]", "//node[starts-with(@text, '4')]", "//node[contains(@text, 'token')]",
    "//node[.//node[starts-with(@text, 'recovery')]]", `//node[@text="${SECRET}"]`]) {
    await refused('interactions.click', { selector }, 'elementNotFound');
  }
  assert.deepEqual(device.inputs().filter((e) => e.kind === 'tap').length, 0);
});

test('a typed text reaches the device on the shell\'s input, never in an argument vector, and "%s" arrives as written', async () => {
  device.fields = {};
  device.focus = null;
  await ok('capture.snapshot', { forceFull: true });
  const typed = "100%sure it's 50%s off";
  // The adb calls' argument vectors, sampled while the text is typed.
  const seen = [];
  let sampling = true;
  const sample = (async () => {
    while (sampling) {
      for (const pid of descendants(runner.child.pid)) {
        try {
          seen.push(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
        } catch {
          // Ended meanwhile.
        }
      }
      await new Promise((resolve) => setImmediate(resolve));
    }
  })();
  try {
    for (let i = 0; i < 5; i++) await ok('interactions.fill', { selector: 'id=email', value: typed });
  } finally {
    // A failed fill must not leave the sampler running: the test would never end.
    sampling = false;
    await sample;
  }
  assert.equal(device.fields.email, typed);
  const texts = device.log.filter((e) => e.kind === 'text');
  assert.ok(texts.length > 0 && texts.every((e) => e.via === 'stdin'), JSON.stringify(texts));
  assert.ok(seen.some((line) => line.split('\0').includes('shell')), 'no adb call was seen');
  for (const line of seen) assert.ok(!line.includes('sure') && !line.includes('off'), line);
});

test('a text-less clickable row is named by its texts, so every row of a list is its own element', async () => {
  device.screen = 'notes';
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  const rows = snapshot.nodes.filter((n) => n.identifier.endsWith('id/note_row'));
  const onScreen = rows.filter((n) => n.visibleToUser);
  assert.equal(rows.length, 12, 'the twelfth row is laid out below the edge');
  assert.deepEqual(onScreen.map((n) => n.label), Array.from({ length: 11 }, (_, i) => `Note ${i + 1}, Dec ${i + 1}`));
  // Row 5 is tapped by its own name.
  device.log.length = 0;
  await ok('interactions.click', { ref: onScreen[4].ref });
  assert.ok(inside(device.inputs()[0], [0, 1000, 1080, 1200]), JSON.stringify(device.inputs()));
  // A secure view below a row stays out of its name.
  device.screens.secureRow = hierarchy([
    node({ class: 'android.widget.LinearLayout', clickable: true, bounds: '[0,0][1080,200]' }, [
      node({ text: 'Account', class: 'android.widget.TextView', bounds: '[0,0][500,200]' }),
      node({ text: 'hunter22', class: 'android.widget.TextView', password: true, bounds: '[500,0][1080,200]' }),
    ]),
  ]);
  device.screen = 'secureRow';
  const row = (await ok('capture.snapshot', { forceFull: true })).nodes[0];
  assert.equal(row.label, 'Account');
});

test('a view outside the screen is scrolled into view inside its list, or refused, never tapped where nothing is', async () => {
  device.screen = 'notes';
  let snapshot = await ok('capture.snapshot', { forceFull: true });
  const below = snapshot.nodes.find((n) => n.label === 'Note 12, Dec 12');
  assert.ok(below.bounds.y >= 2400 && !below.visibleToUser, 'the twelfth row lies below the screen');
  const clicked = await ok('interactions.click', { ref: below.ref });
  const taps = device.inputs().filter((e) => e.kind === 'tap');
  assert.equal(device.inputs().filter((e) => e.kind === 'swipe').length, 1);
  assert.equal(taps.length, 1);
  assert.ok(taps[0].y < 2400 && taps[0].y >= 200, JSON.stringify(taps));
  snapshot = await ok('capture.snapshot', { forceFull: true });
  const row = snapshot.nodes.find((n) => n.ref === clicked.clicked);
  assert.equal(row.label, 'Note 12, Dec 12');
  assert.ok(inside(taps[0], [row.bounds.x, row.bounds.y, row.bounds.x + row.bounds.width, row.bounds.y + row.bounds.height]));
  // Outside the screen and in no list; of no size at all.
  device.screen = 'eyeSignIn';
  device.log.length = 0;
  await ok('capture.snapshot', { forceFull: true });
  await refused('interactions.click', { selector: 'text=Terms of use' }, 'elementOffScreen');
  await refused('interactions.click', { ref: 'e0.8' }, 'elementNotVisible');
  assert.deepEqual(device.inputs(), []);
});

test('a WebView\'s views and Chinese labels come through; a Chinese text cannot be typed', async () => {
  device.screen = 'web';
  const snapshot = await ok('capture.snapshot', { forceFull: true });
  assert.equal(snapshot.nodes.find((n) => n.type === 'android.webkit.WebView').role, 'webview');
  assert.deepEqual(snapshot.nodes.filter((n) => n.label).map((n) => n.label), ['帮助中心', '常见问题', '联系我们', '搜索']);
  await ok('interactions.click', { selector: 'text=联系我们' });
  assert.ok(inside(device.inputs()[0], [40, 360, 540, 460]));
  await refused('interactions.fill', { selector: 'label=搜索', value: '笔记' }, 'textUnsupported');
});

function pixel(image, x, y) {
  const at = (y * image.width + x) * 4;
  return [...image.data.subarray(at, at + 4)];
}

test('a picture of a secure screen is taken with every secure view painted solid and marked redacted', async () => {
  await typeAndShowPassword();
  const file = path.join(adb.folder, 'secure.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, true);
  assert.equal(result.maskedAreas, 4);
  const image = PNG.sync.read(fs.readFileSync(file));
  const original = PNG.sync.read(PICTURE);
  assert.deepEqual([image.width, image.height], [108, 240]);
  // The picture is a tenth of the screen: the password field [40,320][900,420] is painted, the e-mail field is not.
  for (const [x, y] of [[4, 32], [50, 37], [89, 41], [50, 62]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
  for (const [x, y] of [[50, 25], [100, 37], [50, 100]]) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${x},${y}`);
});

test('a screen of countless secure views is painted over whole', async () => {
  device.screens.manySecure = hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' },
    Array.from({ length: 100 }, (_, i) =>
      node({ index: i, text: 'x', class: 'android.widget.EditText', password: true, bounds: `[0,${i * 20}][100,${i * 20 + 10}]` })))]);
  device.screen = 'manySecure';
  const file = path.join(adb.folder, 'many.png');
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.maskedAreas, 100);
  const image = PNG.sync.read(fs.readFileSync(file));
  for (const [x, y] of [[0, 0], [107, 239], [60, 120]]) assert.deepEqual(pixel(image, x, y), FILL, `${x},${y}`);
});

test('a screen whose secure views move while it is photographed is taken again once, then refused', async () => {
  device.fields = {};
  device.passwordShown = false;
  const moved = hierarchy([node({ text: 'x', class: 'android.widget.EditText', password: true, bounds: '[0,1000][1080,1100]' })]);
  device.screens.moved = moved;
  // Each picture moves the screen on: the dump after it never matches the one before.
  device.afterScreencap = () => {
    device.screen = device.screen === 'eyeSignIn' ? 'moved' : 'eyeSignIn';
  };
  const file = path.join(adb.folder, 'moving.png');
  await refused('capture.screenshot', { path: file }, 'screenshotSensitive');
  assert.equal(device.log.filter((e) => e.kind === 'screencap').length, 2);
  assert.equal(fs.existsSync(file), false);
  // It settles after the first picture: the second one is kept.
  device.log.length = 0;
  device.screen = 'eyeSignIn';
  device.afterScreencap = () => {
    device.screen = 'moved';
    device.afterScreencap = null;
  };
  const result = await ok('capture.screenshot', { path: file });
  assert.equal(result.redacted, true);
  assert.equal(device.log.filter((e) => e.kind === 'screencap').length, 2);
});

test('a screen that cannot be dumped before a picture fails the sensitivity check, not as a secure screen', async () => {
  device.dumpFailures = 2;
  await refused('capture.screenshot', { path: path.join(adb.folder, 'unchecked.png') }, 'sensitivityCheckFailed');
  assert.equal(device.log.filter((e) => e.kind === 'screencap').length, 0);
});

test('a picture that is not a whole PNG is refused and never written', async () => {
  device.screen = 'web';
  const whole = makePng(8, 8);
  const withHeader = (width, height) => {
    const copy = Buffer.from(whole);
    copy.writeUInt32BE(width, 16);
    copy.writeUInt32BE(height, 20);
    return copy;
  };
  const cases = [
    ['cut after 100 bytes', makePng(64, 64).subarray(0, 100)],
    ['cut before its end', whole.subarray(0, whole.length - 12)],
    ['garbage after the signature', Buffer.concat([whole.subarray(0, 8), Buffer.alloc(2 * 1024 * 1024, 0x5a)])],
    ['60 MB of zeros', Buffer.alloc(60 * 1024 * 1024)],
    ['bytes after its end', Buffer.concat([whole, Buffer.from('trailing')])],
    ['no header first', Buffer.concat([whole.subarray(0, 8), whole.subarray(33)])],
    ['a zero width', withHeader(0, 8)],
    ['a million pixels wide', withHeader(1000000, 8)],
    ['text', Buffer.from('error: closed\n')],
  ];
  for (const [what, bytes] of cases) {
    device.png = bytes;
    const file = path.join(adb.folder, 'broken.png');
    const answer = await refused('capture.screenshot', { path: file }, 'screenshotFailed');
    assert.ok(!fs.existsSync(file), what);
    assert.ok(answer.error.length < 200, what);
  }
  assert.deepEqual(fs.readdirSync(adb.folder).filter((name) => name.endsWith('.part')), []);
});

test('a dump thousands of levels deep is read without exhausting the stack and answered bounded', async () => {
  const deep = (levels, text) =>
    `<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="0">${
      `<node text="${text}" class="android.widget.FrameLayout" clickable="true" bounds="[0,0][1080,2400]">`.repeat(levels)
    }${'</node>'.repeat(levels)}</hierarchy>`;
  for (const [levels, text] of [[10000, ''], [8000, 'x'], [2000, 'level']]) {
    device.screens.deep = deep(levels, text);
    device.screen = 'deep';
    const answer = await send(runner, 'capture.snapshot', { forceFull: true });
    assert.equal(answer.ok, true, `${levels}: ${answer.error}`);
    assert.equal(answer.result.truncated, true, `${levels}`);
    const size = JSON.stringify(answer).length;
    assert.ok(size < 512 * 1024, `${levels} levels gave ${size} bytes`);
    assert.ok(answer.result.nodes.every((n) => n.ref.length < 200));
  }
  // A selector still works on such a dump, and a text-less row's name stays short.
  device.screens.deep = deep(8000, '');
  await refused('interactions.click', { selector: "//node[@text='nothing']" }, 'elementNotFound');
});

// The phone turns between the observation and the tap, within the moment a
// dump is reused: the view lies elsewhere on the turned screen, and the
// old place is off it. The tap goes where the turned screen shows the
// view, and says the screen turned, whichever of its two lines (the
// internal viewport's, the touch screen's) the device tells the turn by; a
// view the turned screen lacks is refused with nothing tapped.
test('a tap right after the phone turned lands on the view on the turned screen, or is refused', async () => {
  device.screens.portraitOnly = (current) => (current.rotation % 2
    ? hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][2400,1080]' }, [
      node({ index: 0, text: 'Landscape is not supported', class: 'android.widget.TextView', bounds: '[100,100][2300,200]' }),
    ])], current.rotation)
    : hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'Sign in', class: 'android.widget.Button', clickable: true, bounds: '[100,2000][500,2100]' }),
    ])], current.rotation));
  // A ref names a view of the last dump however old it is, so the tap
  // meets the turn whatever the machine's load; a selector does within
  // the moment a dump is reused, else it reads the turned screen afresh:
  // either way the tap lands on the view.
  const cases = [
    { what: 'by ref', screen: 'turnedSignIn', locator: (ref) => ({ ref }), turn: true, lands: true, told: true },
    { what: 'by selector', screen: 'turnedSignIn', locator: () => ({ selector: 'text=Sign in' }), turn: true, lands: true, told: null },
    // A device tells the turn by one of the two lines only.
    { what: 'by ref, the viewport\'s line only', screen: 'turnedSignIn', locator: (ref) => ({ ref }), turn: true, lands: true, told: true, lines: 'viewport' },
    { what: 'by ref, the touch screen\'s line only', screen: 'turnedSignIn', locator: (ref) => ({ ref }), turn: true, lands: true, told: true, lines: 'surface' },
    { what: 'no turn', screen: 'turnedSignIn', locator: (ref) => ({ ref }), turn: false, lands: true, told: false },
    { what: 'a view the turned screen lacks', screen: 'portraitOnly', locator: (ref) => ({ ref }), turn: true, lands: false },
  ];
  try {
    for (const { what, screen, locator, turn, lands, told, lines } of cases) {
      device.rotation = 0;
      device.rotationLines = lines || 'both';
      device.screen = screen;
      device.fields = {};
      const snapshot = await ok('capture.snapshot', { forceFull: true });
      const ref = snapshot.nodes.find((n) => n.label === 'Sign in').ref;
      if (turn) device.rotation = 1;
      device.log.length = 0;
      if (!lands) {
        const answer = await refused('interactions.click', locator(ref), 'elementNotFound');
        assert.match(answer.error, /screen turned/, what);
        assert.deepEqual(device.inputs(), [], what);
        continue;
      }
      const answer = await ok('interactions.click', locator(ref));
      if (told !== null) assert.equal(answer.turned, told ? true : undefined, what);
      assert.equal(device.inputs().length, 1, what);
      assert.ok(inside(device.inputs()[0], turnedBounds(device, 'signIn')), `${what}: ${JSON.stringify(device.inputs())}`);
      assert.equal(device.screen, 'notes', what);
    }
  } finally {
    device.rotation = 0;
    device.rotationLines = 'both';
  }
});
