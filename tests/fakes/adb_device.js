'use strict';
// A stand-in Android device for tests: an adbd on 127.0.0.1 that the real
// `adb` reaches with `adb connect 127.0.0.1:PORT`. It speaks the adb
// transport (CNXN without AUTH, OPEN/OKAY/WRTE/CLSE) and serves the
// services the runner uses: "shell,v2" (exit codes), legacy "shell:",
// "exec:" (binary output) and "sync:" (pushes for installs). Its screen is a
// canned window dump and a canned PNG, with the windows `dumpsys window
// windows` lists (a phone's unless given) and the rotation `dumpsys input`
// tells; every input, install and launch is written to `log` so a test can
// check what reached the device.
//
//   node tests/fakes/adb_device.js [--port N] [--log FILE] [--screen NAME] [--size WxH] [--windows JSON]
//     prints "PORT\n", serves until stdin ends, then writes its log to FILE;
//     with --size the screen and its picture have that size; with --windows
//     (a JSON list, see windowListing) `dumpsys window windows` lists them
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const zlib = require('node:zlib');

const A_CNXN = 0x4e584e43;
const A_OPEN = 0x4e45504f;
const A_OKAY = 0x59414b4f;
const A_CLSE = 0x45534c43;
const A_WRTE = 0x45545257;
const A_AUTH = 0x48545541;
const AUTH_TOKEN = 1;
const AUTH_SIGNATURE = 2;
const VERSION = 0x01000001;
const MAX_DATA = 256 * 1024;

// The emulator ports the adb server adopts by itself; a stand-in there would
// be listed twice.
const EMULATOR_PORTS = [5555, 5585];

// A small but real PNG (4x2, RGB): the picture a screenshot must return byte for byte.
function makePng(width = 4, height = 2) {
  const crcTable = [];
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable.push(c >>> 0);
  }
  const crc = (buffer) => {
    let c = 0xffffffff;
    for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(0);
    for (let x = 0; x < width; x++) rows.push((x * 60) & 0xff, (y * 120) & 0xff, 200);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.from(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function xmlEscape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// One uiautomator <node>; `children` nest inside it.
function node(attrs, children = []) {
  const defaults = {
    index: 0, text: '', 'resource-id': '', class: 'android.view.View', package: 'com.example.notes', 'content-desc': '',
    checkable: false, checked: false, clickable: false, enabled: true, focusable: false, focused: false,
    scrollable: false, 'long-clickable': false, password: false, selected: false, bounds: '[0,0][0,0]',
  };
  const all = { ...defaults, ...attrs };
  const text = Object.entries(all).map(([k, v]) => `${k}="${xmlEscape(v)}"`).join(' ');
  return children.length ? `<node ${text}>${children.join('')}</node>` : `<node ${text} />`;
}

function hierarchy(children, rotation = 0) {
  return `<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation="${rotation}">${children.join('')}</hierarchy>`;
}

// Where the views of the turned sign-in screen lie, as fractions of the screen.
const TURNED_LAYOUT = {
  email: [0.05, 0.1, 0.5, 0.2],
  password: [0.55, 0.7, 0.9, 0.8],
  eye: [0.91, 0.7, 0.99, 0.8],
  signIn: [0.55, 0.85, 0.8, 0.95],
};

function turnedBounds(device, name) {
  const { width, height } = device.frame();
  const [x1, y1, x2, y2] = TURNED_LAYOUT[name];
  return [Math.round(x1 * width), Math.round(y1 * height), Math.round(x2 * width), Math.round(y2 * height)];
}

const boundsText = ([x1, y1, x2, y2]) => `[${x1},${y1}][${x2},${y2}]`;

// The sign-in screen of a device turned from its natural orientation (a
// phone in landscape, a tablet in portrait): its password field, its eye
// and its button lie where the natural orientation has no screen.
function turnedSignInScreen(device) {
  const { width, height } = device.frame();
  const typed = device.fields.password || '';
  const shown = device.passwordShown;
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: `[0,0][${width},${height}]` }, [
      node({ index: 0, text: device.fields.email || '', class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/email', clickable: true, bounds: boundsText(turnedBounds(device, 'email')) }),
      node({ index: 1, text: shown ? typed : '•'.repeat(typed.length), class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/password', clickable: true, password: !shown, bounds: boundsText(turnedBounds(device, 'password')) }),
      node({ index: 2, 'content-desc': shown ? 'Hide password' : 'Show password', class: 'android.widget.ImageButton', 'resource-id': 'com.example.notes:id/eye', clickable: true, bounds: boundsText(turnedBounds(device, 'eye')) }),
      node({ index: 3, text: 'Sign in', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/sign_in', clickable: true, bounds: boundsText(turnedBounds(device, 'signIn')) }),
    ]),
  ], device.rotation);
}

// A PIN pad: a custom view flagged as a password whose child TextViews
// show each digit entered, over a keypad of plain buttons.
const PIN_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'];
function pinKeyBounds(i) {
  const x = 40 + (i % 3) * 340;
  const y = 800 + Math.floor(i / 3) * 220;
  return [x, y, x + 320, y + 200];
}

function pinScreen(device) {
  const pin = device.fields.pin || '';
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'Enter your PIN', class: 'android.widget.TextView', bounds: '[40,200][1040,300]' }),
      node({ index: 1, class: 'com.example.notes.PinView', 'resource-id': 'com.example.notes:id/pin_pad', clickable: true, password: true, bounds: '[40,400][1040,600]' },
        [...pin].map((digit, i) => node({ index: i, text: digit, class: 'android.widget.TextView', bounds: `[${60 + i * 240},420][${260 + i * 240},580]` }))),
      ...PIN_KEYS.map((key, i) => node({ index: 2 + i, text: key, class: 'android.widget.Button', clickable: true, bounds: boundsText(pinKeyBounds(i)) })),
      node({ index: 12, text: 'Unlock', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/unlock', clickable: true, bounds: '[40,1800][1040,1900]' }),
    ]),
  ]);
}

// A sign-in code's screen: the code arrives in a heads-up notification laid
// over the app's own window (both in the dump), and goes into a code field
// that shows what was typed; "Verify" leads home.
function codeSignInScreen(device) {
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'Enter the code we sent you', class: 'android.widget.TextView', bounds: '[40,300][1040,400]' }),
      node({ index: 1, text: device.fields.otp || '', hint: 'Verification code', class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/otp', clickable: true, focusable: true, bounds: '[40,500][1040,620]' }),
      node({ index: 2, text: 'Verify', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/verify', clickable: true, bounds: '[100,700][500,800]' }),
      node({ index: 3, class: 'android.widget.LinearLayout', 'resource-id': 'com.android.systemui:id/heads_up', bounds: '[0,0][1080,180]' }, [
        node({ index: 0, text: `Notes: your sign-in code is ${CODE_SENT}`, class: 'android.widget.TextView', bounds: '[40,30][1040,150]' }),
      ]),
    ]),
  ]);
}
const CODE_SENT = '482913';

// A dialog: a window smaller than the screen, over whatever the screen showed.
function dialogScreen() {
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[100,900][980,1500]' }, [
      node({ index: 0, text: 'Stay signed in?', class: 'android.widget.TextView', bounds: '[140,940][940,1040]' }),
      node({ index: 1, text: 'OK', class: 'android.widget.Button', clickable: true, bounds: '[600,1350][940,1450]' }),
    ]),
  ]);
}

// The sign-in screen of the canned notes app, before and after one swipe up.
function signInScreen(scrolled) {
  const items = scrolled ? ['Item 18', 'Item 19', 'Item 20'] : ['Item 1', 'Item 2', 'Item 3'];
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,1920]' }, [
      node({ index: 0, text: 'Welcome back', class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/title', bounds: '[40,80][1040,160]' }),
      node({ index: 1, text: 'Email', class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/email', clickable: true, focusable: true, bounds: '[40,200][1040,300]' }),
      node({ index: 2, text: '••••', class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/password', clickable: true, focusable: true, password: true, bounds: '[40,320][1040,420]' }),
      node({ index: 3, text: 'Sign in', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/sign_in', clickable: true, focusable: true, bounds: '[100,460][500,560]' }),
      node({ index: 4, text: 'Register', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/register', clickable: true, enabled: false, bounds: '[580,460][980,560]' }),
      node({ index: 5, 'content-desc': 'Remember me', class: 'android.widget.CheckBox', checkable: true, clickable: true, bounds: '[40,600][400,680]' }),
      node({ index: 6, class: 'androidx.recyclerview.widget.RecyclerView', 'resource-id': 'com.example.notes:id/list', scrollable: true, bounds: '[0,720][1080,1900]' },
        items.map((label, i) => node({ index: i, text: label, class: 'android.widget.TextView', clickable: true, bounds: `[0,${720 + i * 200}][1080,${900 + i * 200}]` }))),
    ]),
  ]);
}

// A home screen without any secure field: the one a screenshot may be taken of.
function homeScreen() {
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,1920]' }, [
      node({ index: 0, text: 'My notes', class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/heading', bounds: '[40,80][1040,160]' }),
      node({ index: 1, text: 'New note', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/new_note', clickable: true, bounds: '[40,200][540,300]' }),
    ]),
  ]);
}

// The sign-in screen of a real app: a password field with a "show
// password" eye, which drops the field's password flag and shows what was
// typed, and views of other classes flagged as passwords (a TextView, a
// plain View and a custom view) that report their text all the same.
function eyeSignInScreen(device) {
  const typed = device.fields.password || '';
  const shown = device.passwordShown;
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: device.fields.email || '', class: 'android.widget.EditText', 'resource-id': 'com.example.notes:id/email', clickable: true, focusable: true, bounds: '[40,200][1040,300]' }),
      node({ index: 1, text: shown ? typed : '•'.repeat(typed.length), class: 'androidx.appcompat.widget.AppCompatEditText', 'resource-id': 'com.example.notes:id/password', clickable: true, focusable: true, password: !shown, bounds: '[40,320][900,420]' }),
      node({ index: 2, 'content-desc': shown ? 'Hide password' : 'Show password', class: 'android.widget.ImageButton', 'resource-id': 'com.example.notes:id/eye', clickable: true, bounds: '[920,320][1040,420]' }),
      node({ index: 3, text: 'Sign in', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/sign_in', clickable: true, bounds: '[100,460][500,560]' }),
      node({ index: 4, text: '4711-2207', class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/pin', password: true, bounds: '[40,600][1040,680]' }),
      node({ index: 5, text: 'token-b7c1', class: 'android.view.View', password: true, bounds: '[40,700][1040,780]' }),
      node({ index: 6, text: 'recovery-9931', class: 'com.example.notes.SecretBadge', password: true, bounds: '[40,800][1040,880]' }),
      // Below the screen's edge, in no scroll container.
      node({ index: 7, text: 'Terms of use', class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/terms', clickable: true, bounds: '[40,2450][1040,2530]' }),
      node({ index: 8, text: 'Hidden', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/hidden', clickable: true, bounds: '[40,900][40,900]' }),
    ]),
  ]);
}

const NOTE_COUNT = 30;
const ROW_HEIGHT = 200;

// A list of notes whose rows have no text of their own: each is a
// clickable group with its title and date in child TextViews. Eleven rows
// fit the screen; the twelfth is laid out below its edge.
function notesScreen(device) {
  const rows = [];
  for (let i = 0; i < 12 && device.listOffset + i < NOTE_COUNT; i++) {
    const n = device.listOffset + i + 1;
    const top = 200 + i * ROW_HEIGHT;
    rows.push(node({ index: i, class: 'android.widget.LinearLayout', 'resource-id': 'com.example.notes:id/note_row', clickable: true, bounds: `[0,${top}][1080,${top + ROW_HEIGHT}]` }, [
      node({ index: 0, text: `Note ${n}`, class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/note_title', bounds: `[40,${top + 20}][1040,${top + 100}]` }),
      node({ index: 1, text: `Dec ${n}`, class: 'android.widget.TextView', 'resource-id': 'com.example.notes:id/note_date', bounds: `[40,${top + 110}][1040,${top + 180}]` }),
    ]));
  }
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: 'My notes', class: 'android.widget.TextView', bounds: '[40,60][700,160]' }),
      node({ index: 1, class: 'androidx.recyclerview.widget.RecyclerView', 'resource-id': 'com.example.notes:id/notes', scrollable: true, bounds: '[0,200][1080,2400]' }, rows),
      node({ index: 2, text: 'Help', class: 'android.widget.Button', 'resource-id': 'com.example.notes:id/help', clickable: true, bounds: '[800,60][1040,160]' }),
    ]),
  ]);
}

// A web page inside the app, with Chinese labels.
function webScreen() {
  return hierarchy([
    node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, [
      node({ index: 0, text: '帮助中心', class: 'android.widget.TextView', bounds: '[40,60][1040,160]' }),
      node({ index: 1, class: 'android.webkit.WebView', 'resource-id': 'com.example.notes:id/web', scrollable: true, bounds: '[0,200][1080,2400]' }, [
        node({ index: 0, text: '常见问题', class: 'android.view.View', bounds: '[40,240][1040,320]' }),
        node({ index: 1, text: '联系我们', class: 'android.widget.Button', clickable: true, bounds: '[40,360][540,460]' }),
        node({ index: 2, 'content-desc': '搜索', class: 'android.widget.EditText', clickable: true, bounds: '[40,500][1040,600]' }),
      ]),
    ]),
  ]);
}

// The windows a phone lists, as every real one does: the app in front
// over the whole screen, and a dialog the screen shows (a dump smaller
// than the screen) as a window of its own above it.
function phoneWindows(device) {
  const { width, height } = device.frame();
  const app = device.foreground || 'com.example.notes';
  const windows = [{ name: `${app}/${app}.MainActivity`, package: app, frame: [0, 0, width, height] }];
  const screen = device.screens[device.screen];
  const xml = typeof screen === 'function' ? screen(device) : screen;
  const bounds = /<node\b[^>]*\bbounds="\[(-?\d+),(-?\d+)\]\[(-?\d+),(-?\d+)\]"/.exec(String(xml || ''));
  const frame = bounds ? bounds.slice(1).map(Number) : null;
  if (frame && (frame[0] > 0 || frame[1] > 0 || frame[2] < width || frame[3] < height)) {
    windows.unshift({ name: `${app}/${app}.Dialog`, package: app, type: 'APPLICATION', frame });
  }
  return windows;
}

// The window manager's list of the screen's windows, top first, as
// `dumpsys window windows` prints it: each window's frame (as "mFrame=" or,
// with `frameStyle` 'frames', inside a newer release's "Frames:" line), its
// flags (a dim behind it), whether it is shown. Entries: { name, package,
// type, frame: [x1, y1, x2, y2], dims, shown, frameStyle }.
function windowListing(windows) {
  const lines = ['WINDOW MANAGER WINDOWS (dumpsys window windows)'];
  windows.forEach((window, i) => {
    const [x1, y1, x2, y2] = window.frame;
    // The same window keeps its id from one listing to the next, whatever its place.
    const id = crypto.createHash('sha256').update(window.name).digest('hex').slice(0, 7);
    const rect = `[${x1},${y1}][${x2},${y2}]`;
    const flags = ['LAYOUT_IN_SCREEN', ...(window.dims ? ['DIM_BEHIND'] : []), 'SPLIT_TOUCH', 'HARDWARE_ACCELERATED'];
    const shown = window.shown !== false;
    lines.push(
      `  Window #${i} Window{${id} u0 ${window.name}}:`,
      `    mDisplayId=0 rootTaskId=${i + 1} mSession=Session{${id} 1234:u0a10123} mClient=android.os.BinderProxy@${id}`,
      `    mOwnerUid=10123 showForAllUsers=false package=${window.package || 'com.example.notes'} appop=NONE`,
      `    mAttrs={(0,0)(fillxfill) sim={adjust=pan} ty=${window.type || 'BASE_APPLICATION'} fmt=TRANSLUCENT${window.dims ? ' dim=0.6' : ''}`,
      `      fl=${flags.join(' ')}}`,
      `    Requested w=${x2 - x1} h=${y2 - y1} mLayoutSeq=42`,
      `    mHasSurface=${shown} isReadyForDisplay()=${shown} mWindowRemovalAllowed=false`,
      window.frameStyle === 'frames'
        ? `    Frames: parent=${rect} display=${rect} frame=${rect} last=${rect} insetsHint=[0,0][0,0]`
        : `    Frames: containing=${rect} parent=${rect}\n    mFrame=${rect} last=${rect}`,
      `    mViewVisibility=${shown ? '0x0' : '0x8'} mHaveFrame=true mObscured=false`,
      `    isOnScreen=${shown}`,
      `    isVisible=${shown}`,
    );
  });
  lines.push('', '  mCurrentFocus=null', '  mFocusedApp=null');
  return lines.join('\n').replace(/\\n/g, '\n') + '\n';
}

// A shell's word splitting: quotes and backslashes, no expansions.
function splitWords(line) {
  const words = [];
  let word = null;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      if (end < 0) throw new Error('unterminated quote');
      word = (word ?? '') + line.slice(i + 1, end);
      i = end + 1;
    } else if (c === '"') {
      let j = i + 1;
      let text = '';
      while (j < line.length && line[j] !== '"') {
        if (line[j] === '\\' && '"\\$`'.includes(line[j + 1])) j++;
        text += line[j++];
      }
      if (j >= line.length) throw new Error('unterminated quote');
      word = (word ?? '') + text;
      i = j + 1;
    } else if (c === '\\') {
      word = (word ?? '') + (line[i + 1] ?? '');
      i += 2;
    } else if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
      i++;
    } else {
      word = (word ?? '') + c;
      i++;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

// One shell protocol v2 packet: its stream id (0 stdin, 1 stdout, 2 stderr,
// 3 exit status, 4 close stdin), its length and its bytes.
function shellPacket(id, bytes) {
  const head = Buffer.alloc(5);
  head[0] = id;
  head.writeUInt32LE(bytes.length, 1);
  return Buffer.concat([head, bytes]);
}

class AdbDevice {
  constructor(options = {}) {
    this.model = options.model || 'Pixel_7';
    this.product = options.product || 'panther';
    this.features = options.features || ['shell_v2', 'cmd', 'stat_v2'];
    this.screens = {
      signIn: signInScreen(false), signInScrolled: signInScreen(true), home: homeScreen(),
      eyeSignIn: eyeSignInScreen, notes: notesScreen, web: webScreen, turnedSignIn: turnedSignInScreen, pin: pinScreen,
      dialog: dialogScreen, ...(options.screens || {}),
    };
    this.screens.codeSignIn = codeSignInScreen;
    this.screen = options.screen || 'signIn';
    this.png = options.png || makePng();
    this.packages = new Set(options.packages || ['com.example.notes']);
    this.foreground = null;
    this.booted = options.booted !== false;
    this.size = options.size || '1080x1920';
    // The screen's turn from its natural orientation (`wm size` tells the natural one), as uiautomator gives it.
    this.rotation = options.rotation || 0;
    // Which lines of `dumpsys input` tell it: 'both' (the internal viewport's
    // orientation and the touch screen's SurfaceOrientation, alike),
    // 'viewport' (a device without a touch screen lists no touch mapper),
    // 'surface' (a release that names no internal viewport).
    this.rotationLines = options.rotationLines || 'both';
    // What the fields of the sign-in screen with the eye hold, the focused one, the eye's state.
    this.fields = {};
    this.focus = null;
    this.passwordShown = false;
    // The first note the list shows.
    this.listOffset = 0;
    // The package that comes to the front when an app is launched (a crash leaves the launcher).
    this.launchForeground = options.launchForeground || null;
    // The screen the PIN pad's "Unlock" leads to.
    this.afterPin = options.afterPin || null;
    // Tools that never answer, as on a hung device ("screencap", "uiautomator").
    this.hang = new Set(options.hang || []);
    // Tools that fail, echoing their arguments as a shell's error would.
    this.broken = new Set(options.broken || []);
    // Screenshots to answer in turn before the canned PNG, and a hook run after each one.
    this.pngQueue = [];
    this.afterScreencap = null;
    // Window dumps that fail before one succeeds, as on a screen that never settles.
    this.dumpFailures = options.dumpFailures || 0;
    // The windows `dumpsys window windows` lists, top first (see
    // windowListing), or a function of the device giving them; by default
    // those a phone lists (phoneWindows); null for none, as on a device
    // whose listing fails.
    this.windows = options.windows === undefined ? phoneWindows : options.windows;
    // A test's own screen may say what a tap on it does: onTap(device, x, y).
    this.onTap = options.onTap || null;
    // 'refuse': asks the host to sign in and never accepts its key, as a
    // phone whose user has not allowed debugging; 'silent': never answers.
    this.auth = options.auth || null;
    this.log = [];
    this.files = new Map();
    this.sockets = new Set();
    this.server = net.createServer((socket) => this.accept(socket));
  }

  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => {
        this.port = this.server.address().port;
        if (this.port >= EMULATOR_PORTS[0] && this.port <= EMULATOR_PORTS[1]) {
          this.server.close();
          reject(new Error(`port ${this.port} is one the adb server scans for emulators`));
          return;
        }
        resolve(this);
      });
    });
  }

  get serial() {
    return `127.0.0.1:${this.port}`;
  }

  close() {
    for (const socket of this.sockets) socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Drops every connection: the host sees the device go offline.
  dropConnections() {
    for (const socket of this.sockets) socket.destroy();
  }

  // The screen as the dumps and pictures show it: the natural size, its sides swapped by a quarter turn.
  frame() {
    const [width, height] = this.size.split('x').map(Number);
    return this.rotation % 2 ? { width: height, height: width } : { width, height };
  }

  inputs() {
    return this.log.filter((entry) => entry.kind === 'tap' || entry.kind === 'text' || entry.kind === 'key' || entry.kind === 'swipe');
  }

  // The screen's dump as text.
  dumpOf(name) {
    const screen = this.screens[name];
    return typeof screen === 'function' ? screen(this) : screen;
  }

  accept(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    const connection = { socket, buffer: Buffer.alloc(0), streams: new Map(), nextId: 1, maxData: 4096 };
    socket.on('data', (chunk) => {
      connection.buffer = Buffer.concat([connection.buffer, chunk]);
      while (connection.buffer.length >= 24) {
        const length = connection.buffer.readUInt32LE(12);
        if (connection.buffer.length < 24 + length) break;
        const message = {
          command: connection.buffer.readUInt32LE(0),
          arg0: connection.buffer.readUInt32LE(4),
          arg1: connection.buffer.readUInt32LE(8),
          data: connection.buffer.subarray(24, 24 + length),
        };
        connection.buffer = connection.buffer.subarray(24 + length);
        this.receive(connection, message);
      }
    });
  }

  send(connection, command, arg0, arg1, data = Buffer.alloc(0)) {
    const header = Buffer.alloc(24);
    let sum = 0;
    for (const byte of data) sum = (sum + byte) >>> 0;
    header.writeUInt32LE(command, 0);
    header.writeUInt32LE(arg0, 4);
    header.writeUInt32LE(arg1, 8);
    header.writeUInt32LE(data.length, 12);
    header.writeUInt32LE(sum, 16);
    header.writeUInt32LE((command ^ 0xffffffff) >>> 0, 20);
    if (!connection.socket.destroyed) connection.socket.write(Buffer.concat([header, data]));
  }

  receive(connection, { command, arg0, arg1, data }) {
    if (command === A_CNXN && this.auth === 'silent') return;
    if (this.auth === 'refuse' && (command === A_CNXN || command === A_AUTH)) {
      // A signature is refused with a new token; the offered public key waits for a user who never comes.
      if (command === A_CNXN || arg0 === AUTH_SIGNATURE) this.send(connection, A_AUTH, AUTH_TOKEN, 0, crypto.randomBytes(20));
      return;
    }
    if (command === A_CNXN) {
      connection.maxData = Math.min(arg1 || 4096, MAX_DATA);
      const banner = `device::ro.product.name=${this.product};ro.product.model=${this.model};ro.product.device=${this.product};features=${this.features.join(',')}`;
      this.send(connection, A_CNXN, VERSION, MAX_DATA, Buffer.from(banner));
      return;
    }
    if (command === A_OPEN) {
      const service = data.toString('utf8').replace(/\0+$/, '');
      const stream = { local: connection.nextId++, remote: arg0, connection, out: [], waiting: false, closed: false, input: Buffer.alloc(0) };
      connection.streams.set(stream.local, stream);
      this.send(connection, A_OKAY, stream.local, stream.remote);
      this.openService(stream, service);
      return;
    }
    const stream = connection.streams.get(arg1);
    if (!stream) return;
    if (command === A_OKAY) {
      stream.waiting = false;
      this.flush(stream);
    } else if (command === A_WRTE) {
      this.send(connection, A_OKAY, stream.local, stream.remote);
      stream.input = Buffer.concat([stream.input, data]);
      if (stream.onInput) stream.onInput();
    } else if (command === A_CLSE) {
      if (!stream.closed) this.send(connection, A_CLSE, stream.local, stream.remote);
      stream.closed = true;
      connection.streams.delete(stream.local);
    }
  }

  // Queues bytes for the host; one WRTE in flight at a time, as adbd does.
  write(stream, bytes) {
    for (let offset = 0; offset < bytes.length; offset += stream.connection.maxData) {
      stream.out.push(bytes.subarray(offset, offset + stream.connection.maxData));
    }
    this.flush(stream);
  }

  end(stream) {
    stream.out.push(null);
    this.flush(stream);
  }

  flush(stream) {
    if (stream.waiting || stream.closed || !stream.out.length) return;
    const next = stream.out.shift();
    if (next === null) {
      stream.closed = true;
      stream.connection.streams.delete(stream.local);
      this.send(stream.connection, A_CLSE, stream.local, stream.remote);
      return;
    }
    stream.waiting = true;
    this.send(stream.connection, A_WRTE, stream.local, stream.remote, next);
  }

  openService(stream, service) {
    try {
      if (service.startsWith('shell,') || service.startsWith('shell:')) {
        const colon = service.indexOf(':');
        const v2 = service.slice(0, colon).split(',').includes('v2');
        if (service.slice(colon + 1).trim() === '') {
          this.interactive(stream, v2);
          return;
        }
        // A tool that never answers hangs in a shell as it does in exec.
        const tool = splitWords(service.slice(colon + 1))[0];
        if (this.hang.has(tool)) {
          this.log.push({ kind: 'hang', tool });
          return;
        }
        const result = this.run(service.slice(colon + 1));
        this.writeOutput(stream, result, v2);
        if (v2) this.write(stream, shellPacket(3, Buffer.from([result.exit & 0xff])));
        this.end(stream);
      } else if (service.startsWith('exec:')) {
        this.exec(stream, service.slice(5));
      } else if (service === 'sync:') {
        this.sync(stream);
      } else {
        this.write(stream, Buffer.from(`unknown service ${service}`));
        this.end(stream);
      }
    } catch (error) {
      this.write(stream, Buffer.from(String(error.message)));
      this.end(stream);
    }
  }

  // A shell with no command: it reads command lines from its input (v2:
  // packets of stdin data and a close-stdin; legacy: raw bytes) and runs
  // each whole line until "exit" or the end of its input.
  interactive(stream, v2) {
    let text = '';
    let status = 0;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      if (v2) this.write(stream, shellPacket(3, Buffer.from([status & 0xff])));
      this.end(stream);
    };
    const runLine = (line) => {
      if (line.trim() === '') return;
      if (/^exit(\s|$)/.test(line.trim())) {
        finish();
        return;
      }
      this.log.push({ kind: 'stdin', line });
      // "a && b": b runs only when a succeeded.
      for (const part of line.split(' && ')) {
        const result = this.run(part, 'stdin');
        status = result.exit;
        this.writeOutput(stream, result, v2);
        if (status !== 0) break;
      }
    };
    let closed = false;
    stream.onInput = () => {
      if (v2) {
        while (stream.input.length >= 5) {
          const id = stream.input[0];
          const length = stream.input.readUInt32LE(1);
          if (stream.input.length < 5 + length) break;
          const data = stream.input.subarray(5, 5 + length);
          stream.input = stream.input.subarray(5 + length);
          if (id === 0) text += data.toString('utf8');
          if (id === 4) closed = true;
        }
      } else {
        text += stream.input.toString('utf8');
        stream.input = Buffer.alloc(0);
      }
      let newline;
      while (!done && (newline = text.indexOf('\n')) >= 0) {
        runLine(text.slice(0, newline));
        text = text.slice(newline + 1);
      }
      if (closed && !done) {
        runLine(text);
        finish();
      }
    };
    stream.onInput();
  }

  exec(stream, line) {
    const argv = splitWords(line);
    if (this.hang.has(argv[0])) {
      this.log.push({ kind: 'hang', tool: argv[0] });
      return;
    }
    if (argv[0] === 'screencap' && argv.includes('-p')) {
      this.log.push({ kind: 'screencap' });
      this.write(stream, this.pngQueue.length ? this.pngQueue.shift() : this.png);
      this.end(stream);
      if (this.afterScreencap) this.afterScreencap();
      return;
    }
    if (argv[0] === 'uiautomator' && argv[1] === 'dump') {
      this.log.push({ kind: 'dump', screen: this.screen });
      if (this.dumpFailures > 0) {
        this.dumpFailures--;
        this.write(stream, Buffer.from('ERROR: could not get idle state.\n'));
      } else {
        this.write(stream, Buffer.from(this.dumpOf(this.screen) + 'UI hierchary dumped to: /dev/tty\n'));
      }
      this.end(stream);
      return;
    }
    if (argv[0] === 'cmd' && argv[1] === 'package' && argv[2] === 'install') {
      const size = Number(argv[argv.indexOf('-S') + 1]);
      stream.onInput = () => {
        if (stream.input.length < size || stream.installed) return;
        stream.installed = true;
        this.write(stream, Buffer.from(this.install(stream.input.subarray(0, size), argv.slice(3))));
        this.end(stream);
      };
      stream.onInput();
      return;
    }
    const result = this.run(line);
    this.writeOutput(stream, result, false);
    this.end(stream);
  }

  // A command's output: shell v2 keeps stdout and stderr on streams of their
  // own, as adbd does; a legacy shell or exec has one stream for both.
  writeOutput(stream, result, v2) {
    if (!v2) {
      this.write(stream, Buffer.from((result.stdout || '') + (result.stderr || '')));
      return;
    }
    if (result.stdout) this.write(stream, shellPacket(1, Buffer.from(result.stdout)));
    if (result.stderr) this.write(stream, shellPacket(2, Buffer.from(result.stderr)));
  }

  install(bytes, flags) {
    const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
    this.log.push({ kind: 'install', size: bytes.length, sha256, flags });
    if (bytes.subarray(0, 2).toString('latin1') !== 'PK') return 'Failure [INSTALL_FAILED_INVALID_APK: not an archive]\n';
    return 'Success\n';
  }

  // The sync protocol: requests of an id and a length, pushes as SEND, DATA..., DONE.
  sync(stream) {
    let sending = null;
    stream.onInput = () => {
      for (;;) {
        if (stream.input.length < 8) return;
        const id = stream.input.subarray(0, 4).toString('latin1');
        const length = stream.input.readUInt32LE(4);
        if (id === 'DONE' || id === 'QUIT') {
          stream.input = stream.input.subarray(8);
        } else {
          if (stream.input.length < 8 + length) return;
          stream.input = stream.input.subarray(8);
        }
        const payload = id === 'DONE' || id === 'QUIT' ? Buffer.alloc(0) : stream.input.subarray(0, length);
        if (id !== 'DONE' && id !== 'QUIT') stream.input = stream.input.subarray(length);
        if (id === 'STAT') {
          const reply = Buffer.alloc(16);
          reply.write('STAT', 0, 'latin1');
          const file = this.files.get(payload.toString('utf8'));
          if (file) {
            reply.writeUInt32LE(0o100644, 4);
            reply.writeUInt32LE(file.length, 8);
          }
          this.write(stream, reply);
        } else if (id === 'STA2' || id === 'LST2') {
          const reply = Buffer.alloc(72);
          reply.write(id, 0, 'latin1');
          const name = payload.toString('utf8');
          const file = this.files.get(name);
          if (file) {
            reply.writeUInt32LE(0o100644, 24);
            reply.writeBigUInt64LE(BigInt(file.length), 40);
          } else if (name === '/data/local/tmp' || name === '/data/local/tmp/') {
            reply.writeUInt32LE(0o40771, 24);
          } else {
            reply.writeUInt32LE(2, 4);
          }
          this.write(stream, reply);
        } else if (id === 'SEND') {
          const spec = payload.toString('utf8');
          sending = { path: spec.slice(0, spec.lastIndexOf(',')), chunks: [] };
        } else if (id === 'DATA' && sending) {
          sending.chunks.push(Buffer.from(payload));
        } else if (id === 'DONE' && sending) {
          this.files.set(sending.path, Buffer.concat(sending.chunks));
          this.log.push({ kind: 'push', path: sending.path, size: this.files.get(sending.path).length });
          sending = null;
          const okay = Buffer.alloc(8);
          okay.write('OKAY', 0, 'latin1');
          this.write(stream, okay);
        } else if (id === 'RECV') {
          const file = this.files.get(payload.toString('utf8'));
          if (file) {
            const head = Buffer.alloc(8);
            head.write('DATA', 0, 'latin1');
            head.writeUInt32LE(file.length, 4);
            const done = Buffer.alloc(8);
            done.write('DONE', 0, 'latin1');
            this.write(stream, Buffer.concat([head, file, done]));
          } else {
            const message = Buffer.from('No such file or directory');
            const head = Buffer.alloc(8);
            head.write('FAIL', 0, 'latin1');
            head.writeUInt32LE(message.length, 4);
            this.write(stream, Buffer.concat([head, message]));
          }
        } else if (id === 'QUIT') {
          this.end(stream);
          return;
        }
      }
    };
  }

  // One shell command line: what the device's shell and tools would answer.
  // `via` tells whether it came in the shell's arguments or on its input.
  run(line, via = 'argv') {
    const argv = splitWords(line);
    const ok = (stdout = '') => ({ stdout, stderr: '', exit: 0 });
    const fail = (stderr, exit = 1) => ({ stdout: '', stderr, exit });
    const [tool, ...rest] = argv;
    if (this.broken.has(tool)) return fail(`${tool}: failed on ${rest.join(' ')}\n`);
    if (tool === 'getprop') {
      if (rest[0] === 'sys.boot_completed') return ok(this.booted ? '1\n' : '\n');
      if (rest[0] === 'ro.product.model') return ok(`${this.model}\n`);
      return ok('\n');
    }
    if (tool === 'wm' && rest[0] === 'size') return ok(`Physical size: ${this.size}\n`);
    if (tool === 'input') return this.input(rest, via);
    if (tool === 'am' && rest[0] === 'force-stop') {
      this.log.push({ kind: 'force-stop', package: rest[1] });
      if (this.foreground === rest[1]) this.foreground = null;
      return ok();
    }
    if (tool === 'am' && rest[0] === 'start') return this.start(rest.slice(1));
    if (tool === 'cmd' && rest[0] === 'package' && rest[1] === 'resolve-activity') {
      const pkg = rest[rest.length - 1];
      if (!this.packages.has(pkg)) return ok('No activity found\n');
      return ok(`priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false\n${pkg}/.MainActivity\n`);
    }
    if (tool === 'dumpsys' && rest[0] === 'window' && rest[1] === 'windows') {
      const windows = typeof this.windows === 'function' ? this.windows(this) : this.windows;
      return ok(windowListing(windows || []));
    }
    if (tool === 'dumpsys' && rest[0] === 'input') {
      // The rotation as the input manager tells it: the internal viewport's
      // and the touch screen's, or only the one of them the device has.
      const { width, height } = this.frame();
      const viewport = this.rotationLines !== 'surface';
      const surface = this.rotationLines !== 'viewport';
      return ok(`INPUT MANAGER (dumpsys input)\n\nInput Manager State:\n  Interactive: true\n  Display Viewports:\n` +
        (viewport ? `    Viewport INTERNAL: displayId=0, uniqueId=local:0, port=0, orientation=${this.rotation}, logicalFrame=[0, 0, ${width}, ${height}], isActive=[true]\n` : '') +
        `  Devices:\n` +
        (surface ? `    Touch Input Mapper (mode - DIRECT):\n      SurfaceOrientation: ${this.rotation}\n` : `    Keyboard Input Mapper:\n      Parameters:\n        OrientationAware: false\n`));
    }
    if (tool === 'dumpsys' && rest[0] === 'activity' && rest[1] === 'activities') {
      return ok(this.foreground ? `  mResumedActivity: ActivityRecord{4a1b2c u0 ${this.foreground}/.MainActivity t12}\n` : '');
    }
    if (tool === 'pm' && rest[0] === 'install') {
      const file = this.files.get(rest[rest.length - 1]);
      if (!file) return fail('Failure [INSTALL_FAILED_INVALID_URI]\n');
      const answer = this.install(file, rest.slice(1, -1));
      return answer.startsWith('Success') ? ok(answer) : { stdout: answer, stderr: '', exit: 1 };
    }
    if (tool === 'rm') {
      for (const name of rest.filter((word) => !word.startsWith('-'))) this.files.delete(name);
      return ok();
    }
    this.log.push({ kind: 'shell', argv });
    return fail(`/system/bin/sh: ${tool}: not found\n`, 127);
  }

  input(args, via) {
    const [what, ...rest] = args;
    const within = (x, y, [x1, y1, x2, y2]) => x >= x1 && x <= x2 && y >= y1 && y <= y2;
    if (what === 'tap' && rest.length === 2) {
      this.log.push({ kind: 'tap', x: Number(rest[0]), y: Number(rest[1]) });
      const [x, y] = rest.map(Number);
      // Signing in leads to the home screen.
      if (this.screen === 'signIn' && within(x, y, [100, 460, 500, 560])) this.screen = 'home';
      if (this.screen === 'eyeSignIn') {
        if (within(x, y, [40, 200, 1040, 300])) this.focus = 'email';
        else if (within(x, y, [40, 320, 900, 420])) this.focus = 'password';
        else if (within(x, y, [920, 320, 1040, 420])) this.passwordShown = !this.passwordShown;
        else if (within(x, y, [100, 460, 500, 560])) this.screen = 'notes';
      }
      if (this.screen === 'turnedSignIn') {
        const hit = (name) => within(x, y, turnedBounds(this, name));
        if (hit('email')) this.focus = 'email';
        else if (hit('password')) this.focus = 'password';
        else if (hit('eye')) this.passwordShown = !this.passwordShown;
        else if (hit('signIn')) this.screen = 'notes';
      }
      if (this.screen === 'pin') {
        const key = PIN_KEYS.findIndex((_, i) => within(x, y, pinKeyBounds(i)));
        if (key >= 0 && (this.fields.pin || '').length < 4) this.fields.pin = (this.fields.pin || '') + PIN_KEYS[key];
        else if (within(x, y, [40, 1800, 1040, 1900])) this.screen = this.afterPin || 'home';
      }
      if (this.screen === 'codeSignIn') {
        if (within(x, y, [40, 500, 1040, 620])) this.focus = 'otp';
        else if (within(x, y, [100, 700, 500, 800])) this.screen = 'home';
      }
      // The list's help button opens the app's web page.
      if (this.screen === 'notes' && within(x, y, [800, 60, 1040, 160])) this.screen = 'web';
      if (this.onTap) this.onTap(this, x, y);
      return { stdout: '', stderr: '', exit: 0 };
    }
    if (what === 'text' && rest.length === 1) {
      // The device's `input text` reads every "%s" as a space.
      const text = rest[0].replace(/%s/g, ' ');
      this.log.push({ kind: 'text', text, via });
      if (this.focus) this.fields[this.focus] = (this.fields[this.focus] || '') + text;
      return { stdout: '', stderr: '', exit: 0 };
    }
    if (what === 'keyevent' && rest.length >= 1) {
      for (const key of rest) {
        this.log.push({ kind: 'key', key });
        if (key === 'KEYCODE_DEL' && this.focus) this.fields[this.focus] = (this.fields[this.focus] || '').slice(0, -1);
      }
      return { stdout: '', stderr: '', exit: 0 };
    }
    if (what === 'swipe' && rest.length >= 4) {
      const [x1, y1, x2, y2, ms] = rest.map(Number);
      this.log.push({ kind: 'swipe', x1, y1, x2, y2, ms });
      if (y2 < y1 && this.screen === 'signIn') this.screen = 'signInScrolled';
      if (y2 > y1 && this.screen === 'signInScrolled') this.screen = 'signIn';
      if (this.screen === 'notes') {
        const step = y2 < y1 ? 5 : y2 > y1 ? -5 : 0;
        this.listOffset = Math.max(0, Math.min(NOTE_COUNT - 11, this.listOffset + step));
      }
      return { stdout: '', stderr: '', exit: 0 };
    }
    return { stdout: '', stderr: `Error: Unknown command: ${what}\n`, exit: 1 };
  }

  start(args) {
    const option = (name) => {
      const at = args.indexOf(name);
      return at >= 0 ? args[at + 1] : undefined;
    };
    const component = option('-n');
    if (component) {
      const pkg = component.split('/')[0];
      if (!this.packages.has(pkg)) return { stdout: '', stderr: `Error: Activity class {${component}} does not exist.\n`, exit: 1 };
      this.log.push({ kind: 'launch', component });
      this.foreground = this.launchForeground || pkg;
      return { stdout: `Starting: Intent { cmp=${component} }\n`, stderr: '', exit: 0 };
    }
    const url = option('-d');
    if (option('-a') === 'android.intent.action.VIEW' && url) {
      this.log.push({ kind: 'view', url });
      // No app handles the scheme "unhandled:"; `am` says so and exits 0, as some releases do.
      if (url.startsWith('unhandled:')) {
        return { stdout: 'Starting: Intent { act=android.intent.action.VIEW }\nError: Activity not started, unable to resolve Intent\n', stderr: '', exit: 0 };
      }
      this.foreground = [...this.packages][0] || null;
      return { stdout: `Starting: Intent { act=android.intent.action.VIEW dat=${url} }\n`, stderr: '', exit: 0 };
    }
    return { stdout: '', stderr: 'Error: no intent\n', exit: 1 };
  }
}

// On a port of the system's choice unless `options.port` names one; never
// on a port the adb server scans for emulators.
async function startAdbDevice(options = {}) {
  for (;;) {
    const device = new AdbDevice(options);
    try {
      return await device.listen(options.port || 0);
    } catch (error) {
      if (options.port || !/scans for emulators/.test(error.message)) throw error;
    }
  }
}

module.exports = { startAdbDevice, AdbDevice, makePng, splitWords, signInScreen, homeScreen, hierarchy, node, turnedBounds, pinKeyBounds, windowListing };

if (require.main === module) {
  const argument = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : null);
  const logPath = argument('--log');
  const options = { port: Number(argument('--port')) || 0 };
  if (argument('--screen')) options.screen = argument('--screen');
  // --rotation N: the screen turned N quarters from its natural orientation; its pictures turned with it.
  if (argument('--rotation')) options.rotation = Number(argument('--rotation')) || 0;
  // --after-pin NAME: the screen the PIN pad's "Unlock" leads to.
  if (argument('--after-pin')) options.afterPin = argument('--after-pin');
  if (argument('--windows')) options.windows = JSON.parse(argument('--windows'));
  const size = /^(\d+)x(\d+)$/.exec(argument('--size') || '');
  if (size) {
    options.size = size[0];
    const turned = (options.rotation || 0) % 2 === 1;
    options.png = turned ? makePng(Number(size[2]), Number(size[1])) : makePng(Number(size[1]), Number(size[2]));
  }
  startAdbDevice(options).then(
    (device) => {
      process.stdout.write(`${device.port}\n`);
      const writeLog = () => {
        if (logPath) fs.writeFileSync(path.resolve(logPath), JSON.stringify(device.log) + '\n');
      };
      process.stdin.resume();
      process.stdin.on('end', () => {
        writeLog();
        device.close().then(() => process.exit(0));
      });
      process.on('SIGTERM', () => {
        writeLog();
        process.exit(0);
      });
    },
    (error) => {
      process.stderr.write(`adb stand-in: ${error.message}\n`);
      process.exit(1);
    },
  );
}
