'use strict';
// What an Android screen's fields hold, told by what they are: a field for
// a one-time code by its shape (digits, short, a send-code action or a
// countdown beside it) in any language, a field that shows a password by
// the names it has; and the digit fields that are no code (a year, a
// quantity) left as they are. Then the pictures of a device whose window
// listing fails now and then, and of a sheet that dims a screen the
// runner has not read.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { PNG } = require('pngjs');
const { readDump } = require('../lib/android/dump');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { FILL } = require('../lib/android/png');
const support = require('./android_support');

const EDIT = 'android.widget.EditText';
const TEXT = 'android.widget.TextView';
const BUTTON = 'android.widget.Button';
const at = (x1, y1, x2, y2) => `[${x1},${y1}][${x2},${y2}]`;
const row = (y, children) => node({ class: 'android.widget.LinearLayout', bounds: at(0, y, 1080, y + 120) },
  children.map((child, index) => node({ index, ...child })));
const field = (y, extra = {}) => ({ class: EDIT, text: '', bounds: at(300, y, 700, y + 120), ...extra });
const label = (y, text) => ({ class: TEXT, text, bounds: at(0, y, 300, y + 120) });
const action = (y, extra) => ({ class: BUTTON, clickable: true, bounds: at(700, y, 1080, y + 120), ...extra });

// Each case: the views of one screen, and whether the field (the first
// EditText) holds a secret. The screen is its own: nothing of another
// case stands beside it.
const CASES = [
  { name: 'a code in Arabic beside a countdown', secret: true, views: [row(200, [label(200, 'الرمز'), field(200), { class: TEXT, text: '00:59', bounds: at(700, 200, 1080, 320) }])] },
  { name: 'a code field that shows its hint as its text, beside a countdown', secret: true, views: [row(200, [field(200, { text: 'أدخل الرقم', hint: 'أدخل الرقم' }), { class: TEXT, text: '01:30', bounds: at(700, 200, 1080, 320) }])] },
  { name: 'an e-mail beside a resend action is no code', secret: false, views: [row(200, [label(200, 'E-mail'), field(200, { text: 'ann@acme.com' }), action(200, { text: 'Resend' })])] },
  { name: 'a code in Georgian, which no list knows, beside a countdown of seconds', secret: true, views: [row(200, [label(200, 'კოდი'), field(200, { text: '4821' }), { class: TEXT, text: '30 წმ · 30s', bounds: at(700, 200, 1080, 320) }])] },
  { name: 'a code beside a resend action in Hindi', secret: true, views: [row(200, [label(200, 'ओटीपी दर्ज करें'), field(200), action(200, { text: 'पुनः भेजें' })])] },
  { name: 'a code beside a resend action in Thai', secret: true, views: [row(200, [label(200, 'ใส่ตัวเลข'), field(200), action(200, { text: 'ส่งรหัสอีกครั้ง' })])] },
  { name: 'a code whose resend action is in the row below, not its own', secret: true, views: [
    node({ class: 'android.widget.LinearLayout', bounds: at(0, 200, 1080, 440) }, [
      row(200, [label(200, 'ንኮድ'), field(200)]),
      node({ index: 1, class: 'android.widget.LinearLayout', bounds: at(0, 320, 1080, 440) }, [node({ index: 0, ...action(320, { text: 'Resend' }) })]),
    ])] },
  { name: 'a code whose resend action is an icon named by its description only', secret: true, views: [row(200, [label(200, 'ንኮድ'), field(200), action(200, { class: 'android.widget.ImageButton', 'content-desc': 'Resend code' })])] },
  { name: 'a code in four one-character boxes', secret: true, views: [row(200, [0, 1, 2, 3].map((i) => ({ class: EDIT, text: String(i + 4), bounds: at(100 + i * 150, 200, 220 + i * 150, 320) })))] },
  { name: 'three one-character boxes are no code', secret: false, views: [row(200, [0, 1, 2].map((i) => ({ class: EDIT, text: String(i + 4), bounds: at(100 + i * 150, 200, 220 + i * 150, 320) })))] },
  { name: 'a password shown in clear, by its id and hint', secret: true, views: [row(200, [label(200, 'Wi-Fi'), field(200, { 'resource-id': 'com.example.notes:id/wifi_password', hint: 'Password', text: 'hunter2-Kq' })])] },
  { name: 'a password shown in clear, by the label before it', secret: true, views: [row(200, [label(200, 'Contraseña'), field(200, { text: 'hunter2-Kq' })])] },
  { name: 'a year beside "Next" is no code', secret: false, views: [row(200, [label(200, 'ბეჭდვის წელი'), field(200, { text: '2024' }), action(200, { text: 'Next' })])] },
  { name: 'a quantity beside "Add to cart" is no code', secret: false, views: [row(200, [label(200, 'Qty'), field(200, { text: '12' }), action(200, { text: 'Add to cart' })])] },
  { name: 'a year with a countdown far down the screen is no code', secret: false, views: [row(200, [label(200, 'Year'), field(200, { text: '2024' })]), row(1600, [{ class: TEXT, text: 'Sale ends in 09:59', bounds: at(0, 1600, 1080, 1720) }])] },
  { name: 'a password field that shows its hint as its text, before anything is typed', secret: true, views: [row(200, [field(200, { 'resource-id': 'com.example.notes:id/net_key', text: 'Password' })])] },
  { name: 'a search for "reset password" is no password', secret: false, views: [row(200, [field(200, { 'resource-id': 'com.example.notes:id/search', text: 'reset password' })])] },
  { name: 'a postal code in Persian is no code', secret: false, views: [row(200, [label(200, 'کد پستی'), field(200, { text: '1234567890' })])] },
];

test('a field holds a secret by what it is and by the names it has, and a field of digits that is no code keeps its value', () => {
  for (const c of CASES) {
    const dump = readDump(hierarchy([node({ class: 'android.widget.FrameLayout', bounds: at(0, 0, 1080, 2400) }, c.views)]));
    const fields = dump.nodes.filter((n) => n.role === 'textfield');
    assert.ok(fields.length > 0, c.name);
    for (const f of fields) {
      assert.equal(f.password, c.secret, `${c.name}: ${JSON.stringify(f)}`);
      if (!c.secret) assert.notEqual(f.value, '', `${c.name}: the value is kept`);
    }
  }
});

const adb = useAdb();
const PICTURE = makePng(108, 240);
const APP = 'com.example.notes/com.example.notes.MainActivity';
const pixel = (image, x, y) => [...image.data.subarray((y * image.width + x) * 4, (y * image.width + x) * 4 + 4)];

function look(options, body) {
  return support.withOwnPhone(adb, { png: PICTURE, ...options }, body);
}

async function picture(own, name) {
  const file = path.join(adb.folder, `${name}.png`);
  const result = await support.ok(own, 'capture.screenshot', { path: file });
  return { result, image: PNG.sync.read(fs.readFileSync(file)) };
}

test('a window listing that fails every other call: every picture is taken, painted whole, and says why', async () => {
  let calls = 0;
  const windows = () => (calls++ % 2 === 0 ? null : [{ name: APP, frame: [0, 0, 1080, 2400] }]);
  await look({ screen: 'home', windows }, async (own) => {
    for (let n = 0; n < 3; n++) {
      const { result, image } = await picture(own, `alternate-${n}`);
      assert.equal(result.redacted, true, `picture ${n}`);
      assert.ok((result.why || []).some((reason) => reason.code === 'windowsUnknown'), `picture ${n}: ${JSON.stringify(result.why)}`);
      for (const [x, y] of [[5, 5], [50, 120], [100, 235]]) assert.deepEqual(pixel(image, x, y), FILL, `picture ${n}: ${x},${y}`);
    }
  });
});

// A bottom sheet's window spans the screen and dims what lies beneath it.
const SHEET = hierarchy([
  node({ class: 'android.widget.FrameLayout', package: 'com.example.notes', bounds: '[0,0][1080,2400]' }, [
    node({ index: 0, class: 'android.view.View', 'resource-id': 'com.example.notes:id/touch_outside', clickable: true, bounds: '[0,0][1080,2400]' }),
    node({ index: 1, class: 'android.widget.FrameLayout', 'resource-id': 'com.example.notes:id/design_bottom_sheet', bounds: '[0,1400][1080,2400]' }, [
      node({ index: 0, text: 'Share note', class: 'android.widget.TextView', bounds: '[40,1450][1040,1550]' }),
    ]),
  ]),
]);

test('a sheet that dims a screen other than the one last read: what it dims is painted; over the screen last read, that screen is left', async () => {
  for (const [what, beneath, painted] of [['another screen', 'com.example.notes/com.example.notes.SignInActivity', true], ['the screen last read', APP, false]]) {
    const windows = (device) => (device.screen === 'sheet'
      ? [{ name: 'com.example.notes', frame: [0, 0, 1080, 2400], dims: true, type: 'APPLICATION' }, { name: beneath, frame: [0, 0, 1080, 2400] }]
      : [{ name: APP, frame: [0, 0, 1080, 2400] }]);
    await look({ screen: 'home', screens: { sheet: SHEET }, windows }, async (own, phone) => {
      await support.ok(own, 'capture.snapshot', { forceFull: true });
      // The app went on to its sign-in screen and opened a sheet over it; the runner read neither.
      phone.screen = 'sheet';
      const { result, image } = await picture(own, `sheet-${painted}`);
      const original = PNG.sync.read(PICTURE);
      const unknown = (result.why || []).some((reason) => reason.code === 'dimmedUnknown');
      assert.equal(unknown, painted, `${what}: ${JSON.stringify(result.why)}`);
      // Beneath the dim, where a password field of the unread screen may be.
      for (const [x, y] of [[47, 37], [5, 5], [50, 120]]) {
        assert.deepEqual(pixel(image, x, y), painted ? FILL : pixel(original, x, y), `${what}: ${x},${y} beneath the dim`);
      }
      for (const [x, y] of [[50, 150], [50, 200]]) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${what}: ${x},${y} of the sheet`);
    });
  }
});
