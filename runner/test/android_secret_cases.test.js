'use strict';
// The one table of cases (tests/fixtures/secret_cases.json) on an Android
// screen, through the real adb and the stand-in device: each shown form of
// a known secret is in no text of a snapshot and painted, each writer's
// word is kept and left unpainted; two halves of a password in two
// containers of one row and a code in six boxes each in a layout of its
// own are read together; a button named like a username is found by its
// words; 200 ordinary secrets leave a settings screen as it is. And what
// the window listing cannot say: a bottom sheet at the runner's first look,
// a listing that fails and one that is slow.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { PNG } = require('pngjs');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { FILL } = require('../lib/android/png');
const { ORDINARY, SETTINGS_LINES } = require('./secret_team');
const support = require('./android_support');

const CASES = require(path.resolve(__dirname, '../../tests/fixtures/secret_cases.json'));

const adb = useAdb();
let device;
let runner;
const ok = (command, params) => support.ok(runner, command, params);
// The picture is a tenth of the screen's size.
const PICTURE = makePng(108, 240);

support.useSignInPhone(adb, PICTURE, (started) => ({ device, runner } = started));

function pixel(image, x, y) {
  const at = (y * image.width + x) * 4;
  return [...image.data.subarray(at, at + 4)];
}

// The middle of bounds [x1,y1][x2,y2] on the picture.
const middle = ([x1, y1, x2, y2]) => [Math.floor((x1 + x2) / 20), Math.floor((y1 + y2) / 20)];
const textsOf = (nodes) => nodes.flatMap((n) => [n.label, n.value]).filter(Boolean);

async function picture(name, on = runner) {
  const file = path.join(adb.folder, `${name}.png`);
  const result = await support.ok(on, 'capture.screenshot', { path: file });
  return { result, image: PNG.sync.read(fs.readFileSync(file)) };
}

test('on a device: every shown form is in no text and painted, every writer\'s word is kept, parts on one line are read together', async () => {
  // The table's cases fill two screens, each row alone on its line; the
  // first screen holds the writer's button and the lines of parts too.
  const halves = (list, shown) => {
    const half = Math.ceil(list.length / 2);
    return [list.slice(0, half), list.slice(half)].map((part) => part.map((c) => ({ ...c, shown })));
  };
  const [shownHalves, keptHalves] = [halves(CASES.shown, true), halves(CASES.kept, false)];
  // Each screen: its shown cases, then its kept ones, as the whole table once stood.
  for (const [page, chunk] of [0, 1].map((i) => [i, [...shownHalves[i], ...keptHalves[i]]])) {
    const rows = [];
    const row = (text, extra = {}) => {
      const i = rows.length;
      // Rows of 20 px (two pixels of the picture; the middle one, which the
      // checks below read, is the row's alone, whichever way a paint rounds): the
      // table's cases all stand above the two lines of parts below (from y
      // 2000), none on a line of theirs.
      const bounds = [0, 40 + i * 20, 1080, 60 + i * 20];
      assert.ok(bounds[3] < 2000, 'the table has outgrown the screen above the lines of parts');
      // A line break in a view's text is written as the device writes it.
      const xml = node({ index: i, text, class: 'android.widget.TextView', ...extra, bounds: `[${bounds[0]},${bounds[1]}][${bounds[2]},${bounds[3]}]` }).replace(/\n/g, '&#10;');
      rows.push({ text, bounds, xml });
      return rows[i];
    };
    const placed = chunk.map((c) => ({ c, r: row(c.text) }));
    const shown = placed.filter(({ c }) => c.shown);
    const kept = placed.filter(({ c }) => !c.shown).map(({ r }) => r);
    const first = page === 0;
    const button = first ? [row('Admin settings', { class: 'android.widget.Button', clickable: true })] : [];
    // Two halves of a password in two containers of one row, and a code in
    // six boxes each in a layout of its own, on the lines below.
    const parts = node({ index: rows.length, class: 'android.widget.LinearLayout', bounds: '[0,2000][1080,2100]' }, [
      node({ index: 0, class: 'android.widget.FrameLayout', bounds: '[0,2000][540,2100]' }, [
        node({ index: 0, text: 'Xq7v', class: 'android.widget.TextView', bounds: '[300,2000][540,2100]' })]),
      node({ index: 1, class: 'android.widget.LinearLayout', bounds: '[540,2000][1080,2100]' }, [
        node({ index: 0, class: 'android.widget.FrameLayout', bounds: '[540,2000][1080,2100]' }, [
          node({ index: 0, text: 'Lm93-Tz', class: 'android.widget.TextView', bounds: '[540,2000][800,2100]' })])]),
    ]);
    const boxes = node({ index: rows.length + 1, class: 'android.widget.LinearLayout', bounds: '[0,2200][1080,2350]' },
      '735194'.split('').map((digit, i) => node({ index: i, class: 'android.widget.FrameLayout', bounds: `[${i * 180},2200][${i * 180 + 160},2350]` }, [
        node({ index: 0, text: digit, class: 'android.widget.TextView', bounds: `[${i * 180 + 20},2220][${i * 180 + 140},2330]` })])));
    const screen = `cases${page}`;
    device.screens[screen] = hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' },
      [...rows.map((r) => r.xml), ...(first ? [parts, boxes] : [])])]);
    device.screen = screen;
    const secrets = [...new Set([...CASES.shown, ...CASES.kept].map((c) => c.secret)), 'Xq7vLm93Tz', '735194'];
    // With the server's verdicts, as the server sends its secrets.
    const snapshot = await ok('capture.snapshot', { forceFull: true, secrets, verdicts: CASES.verdicts });
    const texts = textsOf(snapshot.nodes);
    const all = JSON.stringify(snapshot);
    for (const { c } of shown) {
      // A secret that is the whole text of its view: no view reads as it
      // (another case's view may hold the same word in a sentence).
      if (c.hidden === c.text) {
        assert.ok(!texts.includes(c.hidden), c.name);
        continue;
      }
      const at = c.text.indexOf(c.hidden);
      // With a few characters of its own text around it: another case's view
      // may hold the same characters as words of its own.
      const own = c.text.slice(Math.max(0, at - 4), at) + c.hidden + c.text.slice(at + c.hidden.length, at + c.hidden.length + 4);
      assert.ok(!all.includes(own), c.name);
    }
    for (const r of [...kept, ...button]) assert.ok(texts.includes(r.text), `${r.text} is kept: ${JSON.stringify(texts)}`);
    if (first) {
      for (const part of ['Xq7v', 'Lm93-Tz']) assert.ok(!texts.includes(part), part);
      for (const digit of '735194') assert.ok(!texts.includes(digit), `the box with ${digit}`);
      // The writer's button is found by its words, and so is a line that holds
      // a username after an ordinary noun.
      await ok('interactions.click', { selector: 'text=Admin settings' });
    }
    if (kept.some((r) => r.text === 'Account info')) await ok('interactions.click', { selector: 'text=Account info' });

    const { image } = await picture(screen);
    const original = PNG.sync.read(PICTURE);
    for (const { c, r } of shown) assert.deepEqual(pixel(image, ...middle(r.bounds)), FILL, `${c.name} is painted`);
    for (const r of [...kept, ...button]) assert.deepEqual(pixel(image, ...middle(r.bounds)), pixel(original, ...middle(r.bounds)), `${r.text} is left`);
    if (first) {
      for (const bounds of [[300, 2000, 540, 2100], [540, 2000, 800, 2100], ...[0, 1, 2, 3, 4, 5].map((i) => [i * 180 + 20, 2220, i * 180 + 140, 2330])]) {
        assert.deepEqual(pixel(image, ...middle(bounds)), FILL, `${bounds} is painted`);
      }
    }
  }
});

test('200 ordinary secrets of a test team leave a settings screen as it is', async () => {
  device.screens.settings = hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' },
    SETTINGS_LINES.map((line, i) => node({ index: i, text: line, class: 'android.widget.TextView', clickable: true, bounds: `[0,${100 + i * 120}][1080,${200 + i * 120}]` })))]);
  device.screen = 'settings';
  const snapshot = await ok('capture.snapshot', { forceFull: true, secrets: ORDINARY });
  assert.deepEqual(textsOf(snapshot.nodes), SETTINGS_LINES);
  const { result, image } = await picture('settings');
  assert.equal(result.redacted, false, JSON.stringify(result));
  const original = PNG.sync.read(PICTURE);
  SETTINGS_LINES.forEach((line, i) => assert.deepEqual(pixel(image, 50, 15 + i * 12), pixel(original, 50, 15 + i * 12), `${line} is left`));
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
const APP = 'com.example.notes/com.example.notes.MainActivity';

// A runner of its own on a device of its own, so that no screen was read before its first look.
function freshLook(options, look) {
  return support.withOwnPhone(adb, { png: PICTURE, screens: { sheet: SHEET }, ...options }, look);
}

// A dialog of the app, smaller than the screen.
const DIALOG = hierarchy([
  node({ class: 'android.widget.FrameLayout', package: 'com.example.notes', bounds: '[0,300][1080,1000]' }, [
    node({ index: 0, text: 'Delete note?', class: 'android.widget.TextView', bounds: '[40,350][1040,450]' }),
  ]),
]);

// The first look is at a sheet that dims a screen nobody read: what it dims
// stays unknown for every later look until the screen itself is read, so a
// dialog that opens over the sheet is no reason to leave the dimmed screen
// unpainted (the sheet is never remembered as the screen beneath).
test('a bottom sheet at the runner\'s first look: what it dims is painted, its own content is kept, and the answer says why', async () => {
  const SHEET_WINDOW = { name: 'com.example.notes', frame: [0, 0, 1080, 2400], dims: true, type: 'APPLICATION' };
  const APP_WINDOW = { name: APP, frame: [0, 0, 1080, 2400] };
  const DIALOG_WINDOW = { name: 'com.example.notes/com.example.notes.Dialog', frame: [0, 300, 1080, 1000], type: 'APPLICATION' };
  const windows = (phone) => (phone.screen === 'dialog' ? [DIALOG_WINDOW, SHEET_WINDOW, APP_WINDOW] : [SHEET_WINDOW, APP_WINDOW]);
  const original = PNG.sync.read(PICTURE);
  const looks = [
    { what: 'the sheet', screen: 'sheet', texts: ['Share note'], kept: [[50, 150], [50, 200]], painted: [[47, 37], [5, 5], [50, 120]], why: 'dimmedUnknown' },
    { what: 'the sheet, looked at again', screen: 'sheet', texts: ['Share note'], kept: [[50, 150], [50, 200]], painted: [[47, 37], [5, 5], [50, 120]], why: 'dimmedUnknown' },
    { what: 'a dialog over the sheet', screen: 'dialog', texts: ['Delete note?'], kept: [[50, 40]], painted: [[5, 5], [50, 120], [50, 150], [50, 200]] },
  ];
  await freshLook({ screen: 'sheet', screens: { sheet: SHEET, dialog: DIALOG }, windows }, async (own, phone) => {
    for (const look of looks) {
      phone.screen = look.screen;
      const snapshot = await support.ok(own, 'capture.snapshot', { forceFull: true });
      assert.deepEqual(textsOf(snapshot.nodes), look.texts, look.what);
      const { result, image } = await picture(`first-${look.screen}`, own);
      assert.equal(result.redacted, true, look.what);
      if (look.why) assert.ok((result.why || []).some((reason) => reason.code === look.why), `${look.what}: ${JSON.stringify(result.why)}`);
      // Beneath the dim: a password field may be there ([40,320][900,420]).
      for (const [x, y] of look.painted) assert.deepEqual(pixel(image, x, y), FILL, `${look.what}: ${x},${y} beneath the dim`);
      for (const [x, y] of look.kept) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${look.what}: ${x},${y} is its own`);
    }
  });
});

test('a window listing that fails or is slow: the picture is painted whole, the answer says why, and the listing\'s wait is bounded', async () => {
  // What the right wait costs: the picture's two looks, each waiting at
  // most 3 s for the listing, and a few seconds for all else; a wait of
  // 5 s a look or more does not pass.
  const OLD_COST_MS = 2 * 3000 + 3500;
  for (const [what, options] of [['fails', { broken: ['dumpsys'] }], ['is slow', { hang: ['dumpsys'] }]]) {
    await freshLook({ screen: 'home', ...options }, async (own) => {
      await support.ok(own, 'capture.snapshot', { forceFull: true });
      const started = Date.now();
      const { result, image } = await picture(`listing-${what}`, own);
      const took = Date.now() - started;
      assert.equal(result.redacted, true, what);
      assert.ok((result.why || []).some((reason) => reason.code === 'windowsUnknown' && /windows/.test(reason.message)), `${what}: ${JSON.stringify(result.why)}`);
      for (const [x, y] of [[5, 5], [50, 120], [100, 235]]) assert.deepEqual(pixel(image, x, y), FILL, `${what}: ${x},${y}`);
      assert.ok(took < OLD_COST_MS, `${what}: the picture took ${took} ms`);
    });
  }
});
