'use strict';
// What no window dump describes is not shown: a dump holds the active
// window only, and the device lists the others (`dumpsys window windows`).
// Through the real adb and the stand-in device: split screen with the other
// half showing a secret (also once a dialog came up over the app before the
// split moved it), a notification and the keyboard over the app, a
// notification outside the dumped window on a device that lists no
// windows, a bottom sheet that dims a shown password. Each is painted in
// the picture (pixels measured); the plain text of the dumped window is kept.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { PNG } = require('pngjs');
const { startRunner } = require('./helpers');
const { useAdb } = require('./adb_env');
const { makePng, hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { FILL } = require('../lib/android/png');
const { parseWindows } = require('../lib/android/windows');
const support = require('./android_support');
const { stop } = support;

const adb = useAdb();
let device;
let runner;
const ok = (command, params) => support.ok(runner, command, params);
// The picture is a tenth of the screen's size.
const PICTURE = makePng(108, 240);
const SECRET = 'Vault-Pass-2026!';

support.useSignInPhone(adb, PICTURE, (started) => ({ device, runner } = started));

function pixel(image, x, y) {
  const at = (y * image.width + x) * 4;
  return [...image.data.subarray(at, at + 4)];
}

const APP = 'com.example.notes/com.example.notes.MainActivity';
const STATUS_BAR = { name: 'StatusBar', package: 'com.android.systemui', type: 'STATUS_BAR', frame: [0, 0, 1080, 63] };
const app = (frame, more = {}) => ({ name: APP, frame, ...more });
const DIALOG = { name: 'com.example.notes/com.example.notes.Dialog', type: 'APPLICATION', frame: [0, 300, 1080, 1000] };

// An app screen of one window: a title and a line of plain text.
function appScreen(bounds, y) {
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds }, [
      node({ index: 0, text: 'Shopping list', class: 'android.widget.TextView', bounds: `[40,${y}][1040,${y + 100}]` }),
      node({ index: 1, text: 'Milk, eggs', class: 'android.widget.TextView', bounds: `[40,${y + 400}][1040,${y + 500}]` }),
    ]),
  ]);
}

async function picture(name, on = runner) {
  const file = path.join(adb.folder, `${name}.png`);
  const result = await support.ok(on, 'capture.screenshot', { path: file });
  return { result, image: PNG.sync.read(fs.readFileSync(file)) };
}

test('windows the dump does not hold are painted: the other half of a split screen, a notification, the keyboard', async () => {
  const original = PNG.sync.read(PICTURE);
  // Points on the picture (a tenth of the screen) painted, and kept as they were.
  const cases = [
    {
      // The app showed the whole screen before: what it showed is no longer there.
      what: 'split screen, a password manager in the other half',
      before: { screen: appScreen('[0,0][1080,2400]', 300), windows: [STATUS_BAR, app([0, 0, 1080, 2400])] },
      screen: appScreen('[0,0][1080,1180]', 300),
      windows: [STATUS_BAR, app([0, 0, 1080, 1180]), { name: 'DockedStackDivider', type: 'DOCK_DIVIDER', frame: [0, 1180, 1080, 1220] },
        { name: 'com.example.vault/com.example.vault.Main', package: 'com.example.vault', frame: [0, 1220, 1080, 2400] }],
      painted: [[50, 150], [5, 230], [50, 120], [50, 3]],
      kept: [[50, 35], [50, 75]],
    },
    {
      // A dialog came up over the app, then the split screen moved the app
      // beneath it: the screen remembered beneath the dialog no longer lies
      // where it was, so only the dialog's own window is described.
      what: 'split screen after a dialog came up over the app',
      before: [
        { screen: appScreen('[0,0][1080,2400]', 1300), windows: [STATUS_BAR, app([0, 0, 1080, 2400])] },
        { screen: appScreen('[0,300][1080,1000]', 350), windows: [DIALOG, STATUS_BAR, app([0, 0, 1080, 2400])] },
      ],
      screen: appScreen('[0,300][1080,1000]', 350),
      windows: [DIALOG, STATUS_BAR, app([0, 0, 1080, 1180]), { name: 'DockedStackDivider', type: 'DOCK_DIVIDER', frame: [0, 1180, 1080, 1220] },
        { name: 'com.example.vault/com.example.vault.Main', package: 'com.example.vault', frame: [0, 1220, 1080, 2400] }],
      painted: [[50, 20], [50, 110], [50, 150], [50, 230], [50, 3]],
      kept: [[50, 40], [50, 80]],
    },
    {
      // The same dialog while the app beneath stays where it was: the
      // screen remembered beneath it is described, and nothing is painted.
      what: 'a dialog over the app that stays in place',
      before: [{ screen: appScreen('[0,0][1080,2400]', 1300), windows: [STATUS_BAR, app([0, 0, 1080, 2400])] }],
      screen: appScreen('[0,300][1080,1000]', 350),
      windows: [DIALOG, STATUS_BAR, app([0, 0, 1080, 2400])],
      painted: [],
      kept: [[50, 20], [50, 40], [50, 80], [50, 110], [50, 230], [50, 3]],
    },
    {
      what: 'a heads-up notification over the app',
      screen: appScreen('[0,0][1080,2400]', 600),
      windows: [{ ...STATUS_BAR, frame: [0, 0, 1080, 420], frameStyle: 'frames' }, app([0, 0, 1080, 2400], { frameStyle: 'frames' })],
      painted: [[50, 20], [100, 41]],
      kept: [[50, 65], [50, 105], [50, 200]],
    },
    {
      what: 'the keyboard over the app',
      screen: appScreen('[0,0][1080,2400]', 600),
      windows: [{ name: 'InputMethod', package: 'com.android.inputmethod.latin', type: 'INPUT_METHOD', frame: [0, 1500, 1080, 2400] },
        STATUS_BAR, app([0, 0, 1080, 2400])],
      painted: [[50, 150], [50, 239], [50, 3]],
      kept: [[50, 65], [50, 105]],
    },
    {
      // The dump holds the app's window, not the overlay of the same size above it.
      what: 'an other app\'s overlay over the whole screen',
      screen: appScreen('[0,0][1080,2400]', 600),
      windows: [{ name: 'com.example.bubbles', package: 'com.example.bubbles', type: 'APPLICATION_OVERLAY', frame: [0, 0, 1080, 2400] },
        app([0, 0, 1080, 2400])],
      painted: [[50, 65], [50, 105], [5, 5]],
      kept: [],
    },
    {
      what: 'a window the list shows hidden is not painted',
      screen: appScreen('[0,0][1080,2400]', 600),
      windows: [{ name: 'NotificationShade', type: 'NOTIFICATION_SHADE', frame: [0, 0, 1080, 2400], shown: false }, app([0, 0, 1080, 2400])],
      painted: [],
      kept: [[50, 3], [50, 65], [50, 200]],
    },
    {
      // A runner of its own: no screen seen before is remembered beneath the
      // window. Any window may lie over the app: all of it is painted, and
      // the answer says why.
      what: 'a notification outside the dumped window, on a device that lists no windows',
      screen: appScreen('[0,420][1080,2400]', 600),
      windows: null,
      fresh: true,
      painted: [[50, 20], [5, 41], [50, 65], [50, 105]],
      kept: [],
      why: 'windowsUnknown',
    },
    {
      what: 'an other app\'s screen filter over the whole screen',
      screen: appScreen('[0,0][1080,2400]', 600),
      windows: [{ name: 'com.example.nightlight', package: 'com.example.nightlight', type: 'APPLICATION_OVERLAY', frame: [0, 0, 1080, 2400] },
        app([0, 0, 1080, 2400])],
      painted: [[50, 65], [50, 105], [5, 5]],
      kept: [],
      why: 'screenCovered',
    },
  ];
  for (const { what, before, screen, windows, painted, kept, fresh, why } of cases) {
    const on = fresh ? startRunner(adb.vars) : runner;
    try {
      if (fresh) await support.ok(on, 'configure', { platform: 'android', deviceId: device.serial, appId: 'com.example.notes' });
      for (const step of [].concat(before || [])) {
        device.screens.windowed = step.screen;
        device.screen = 'windowed';
        device.windows = step.windows;
        await support.ok(on, 'capture.snapshot', { forceFull: true });
      }
      device.screens.windowed = screen;
      device.screen = 'windowed';
      device.windows = windows;
      const snapshot = await support.ok(on, 'capture.snapshot', { forceFull: true });
      assert.deepEqual(snapshot.nodes.map((n) => n.label).filter(Boolean), ['Shopping list', 'Milk, eggs'], what);
      const { result, image } = await picture('windowed', on);
      assert.equal(result.redacted, painted.length > 0, what);
      for (const [x, y] of painted) assert.deepEqual(pixel(image, x, y), FILL, `${what}: ${x},${y} is painted`);
      for (const [x, y] of kept) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${what}: ${x},${y} is kept`);
      if (why) {
        assert.ok((result.why || []).some((reason) => reason.code === why && reason.message), `${what}: ${JSON.stringify(result.why)}`);
        if (why === 'screenCovered') assert.match(JSON.stringify(result.why), /com\.example\.nightlight/, what);
      }
    } finally {
      if (fresh) await stop(on);
    }
  }
});

// A bottom sheet's window covers the whole screen and dims what lies
// beneath it: the password shown beneath stays readable through the dim
// unless it is painted, as under a dialog.
test('a bottom sheet that dims a shown password is treated as a dialog over it; over a screen without secrets it is left alone', async () => {
  const original = PNG.sync.read(PICTURE);
  const sheet = hierarchy([
    node({ class: 'android.widget.FrameLayout', package: 'com.example.notes', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, class: 'android.view.View', 'resource-id': 'com.example.notes:id/touch_outside', clickable: true, bounds: '[0,0][1080,2400]' }),
      node({ index: 1, class: 'android.widget.FrameLayout', 'resource-id': 'com.example.notes:id/design_bottom_sheet', bounds: '[0,1400][1080,2400]' }, [
        node({ index: 0, text: 'Share note', class: 'android.widget.TextView', bounds: '[40,1450][1040,1550]' }),
      ]),
    ]),
  ]);
  device.screens.sheet = sheet;
  const windows = (dims) => (current) => [
    ...(current.screen === 'sheet' ? [{ name: 'com.example.notes', frame: [0, 0, 1080, 2400], dims, type: 'APPLICATION' }] : []),
    app([0, 0, 1080, 2400]),
  ];
  const cases = [
    { what: 'a sheet with a dim over a shown password', before: 'eyeSignIn', dims: true, secret: true, redacted: true },
    { what: 'a sheet with a dim over the list of notes', before: 'notes', dims: true, secret: false, redacted: false },
  ];
  for (const { what, before, dims, secret, redacted } of cases) {
    device.screen = before;
    device.fields = {};
    device.passwordShown = false;
    device.windows = windows(dims);
    await ok('capture.snapshot', { forceFull: true });
    if (secret) {
      await ok('interactions.fill', { selector: 'id=password', value: SECRET });
      await ok('interactions.click', { selector: 'label=Show password' });
      const shown = await ok('capture.snapshot', { forceFull: true });
      assert.ok(!JSON.stringify(shown).includes(SECRET), what);
    }
    device.screen = 'sheet';
    const snapshot = await ok('capture.snapshot', { forceFull: true });
    assert.deepEqual(snapshot.nodes.map((n) => n.label).filter(Boolean), ['Share note'], what);
    const { result, image } = await picture('sheet');
    assert.equal(result.redacted, redacted, what);
    // The password field [40,320][900,420], dimmed beneath the sheet.
    if (secret) assert.deepEqual(pixel(image, 47, 37), FILL, `${what}: the password beneath is painted`);
    else assert.deepEqual(pixel(image, 47, 37), pixel(original, 47, 37), what);
    for (const [x, y] of [[50, 150], [50, 100]]) assert.deepEqual(pixel(image, x, y), pixel(original, x, y), `${what}: ${x},${y} is kept`);
  }
});

test('the window list is read from either release\'s form, top first, without the other displays or what follows it', () => {
  const text = [
    'WINDOW MANAGER WINDOWS (dumpsys window windows)',
    '  Window #0 Window{7f1e2d u0 NavigationBar0}:',
    '    mDisplayId=0 rootTaskId=1',
    '    mAttrs={(0,0)(fillx132) ty=NAVIGATION_BAR fmt=TRANSLUCENT',
    '      fl=NOT_FOCUSABLE SPLIT_TOUCH}',
    '    Frames: parent=[0,2268][1080,2400] display=[0,2268][1080,2400] frame=[0,2268][1080,2400] last=[0,2268][1080,2400]',
    '    mViewVisibility=0x0 mHaveFrame=true',
    '  Window #1 Window{3c4d5e u0 Presentation}:',
    '    mDisplayId=2 rootTaskId=9',
    '    mFrame=[0,0][1920,1080] last=[0,0][1920,1080]',
    '  Window #2 Window{a1b2c3 u0 com.example.notes}:',
    '    mDisplayId=0',
    '    mAttrs={(0,0)(fillxfill) ty=APPLICATION fl=DIM_BEHIND SPLIT_TOUCH}',
    '    containing=[0,0][1080,2400] parent=[0,0][1080,2400]',
    '    mFrame=[0,0][1080,2400] last=[0,0][1080,2400]',
    '    mHasSurface=true',
    '  Window #3 Window{b2c3d4 u0 com.android.launcher3/.Launcher}:',
    '    mFrame=[0,0][1080,2400]',
    '    mViewVisibility=0x4 mHaveFrame=true',
    '  Window #4 Window{c3d4e5 u0 com.android.systemui.ImageWallpaper}:',
    '    mAttrs={(0,0)(2400x2400) ty=WALLPAPER}',
    '    mFrame=[-660,0][1740,2400]',
    '',
    '  mCurrentFocus=Window{a1b2c3 u0 com.example.notes} mFrame=[9,9][9,9]',
  ].join('\n');
  const windows = parseWindows(text);
  assert.deepEqual(windows.map((w) => [w.id, w.frame && [w.frame.x, w.frame.y, w.frame.width, w.frame.height], w.shown, w.dims, w.wallpaper]), [
    ['7f1e2d', [0, 2268, 1080, 132], true, false, false],
    ['a1b2c3', [0, 0, 1080, 2400], true, true, false],
    ['b2c3d4', [0, 0, 1080, 2400], false, false, false],
    ['c3d4e5', [-660, 0, 2400, 2400], true, false, true],
  ]);
  for (const told of ['', 'Can\'t find service: window', 'WINDOW MANAGER WINDOWS (dumpsys window windows)\n']) assert.equal(parseWindows(told), null, told);
});
