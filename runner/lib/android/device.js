'use strict';
// One Android device driven through adb: listing, configuration, apps,
// window dumps, screenshots and input. No helper app goes onto the device:
// everything is the platform's own tools (uiautomator, screencap, input,
// am, cmd package) reached through adb.
const fs = require('node:fs');
const path = require('node:path');
const { RunnerError } = require('../errors');
const { log } = require('../log');
// Called through the module, so a test can watch the calls and their time-outs.
const adbCalls = require('./adb');
const { deviceErrorCode, deviceWait } = require('./adb');
const { dumpXml, readDump, findByRef, findBySelector, entryOf, within, parseBounds } = require('./dump');
const { keyCode } = require('./keys');
const { checkPng, paintRects, MAX_BYTES: MAX_PNG_BYTES } = require('./png');
const { KnownSecrets } = require('./secrets');
const { parseWindows, dumpedWindow, uncovered, windowsAbove, parseRotation } = require('./windows');
// A dump taken without any interaction since may answer an observation again for this long.
const DUMP_REUSE_MS = 1000;
const CONFIGURE_BUDGET_MS = 280000;
const OFFLINE_WAIT_MS = 10000;
// What adb says of a device it cannot reach now.
const GONE = new Set(['deviceOffline', 'deviceNotFound']);
const INSTALL_TIMEOUT_MS = 280000;
const SCROLL_LIMIT = 10;
// Swipes that may bring a node outside the screen into view before a tap.
const REVEAL_LIMIT = 5;
const TEXT_CHUNK = 100;
const OPEN_TIMEOUT_CAP_MS = 120000;
// The window list is read beside every dump; a device that does not give it
// in this time is treated as one that cannot tell. A phone lists its
// windows in well under a second; a few seconds leave a busy one room,
// and a listing that takes longer costs no look more than that.
const WINDOWS_TIMEOUT_MS = 3000;
// The same for the rotation read right before a tap.
const ROTATION_TIMEOUT_MS = 10000;
const WINDOWS_OUTPUT_LIMIT = 16 * 1024 * 1024;

const PACKAGE_NAME = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/;
const SERIAL = /^[A-Za-z0-9._:\-[\]%]{1,200}$/;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The content of a dumped window that spans the screen and dims it (a
// bottom sheet): below the views as large as the window (the window's
// frame, its touch-outside layer), the first smaller ones.
function contentAreas(dump) {
  const w = dump.window;
  if (!w) return [];
  const found = [];
  const stack = dump.elements.filter((entry) => !entry.parent).map((entry) => entry.element);
  let visits = 0;
  while (stack.length && visits++ < 2000) {
    const element = stack.pop();
    const bounds = parseBounds(element.getAttribute('bounds'));
    if (!bounds || bounds.width <= 0 || bounds.height <= 0) continue;
    if (!sameArea(bounds, w)) {
      found.push(bounds);
      continue;
    }
    for (let child = element.firstChild; child; child = child.nextSibling) if (child.nodeType === 1) stack.push(child);
  }
  return found;
}

// True when `a` covers nine tenths of the screen or more.
function covers(a, screen) {
  const x = Math.max(0, Math.min(a.x + a.width, screen.width) - Math.max(a.x, 0));
  const y = Math.max(0, Math.min(a.y + a.height, screen.height) - Math.max(a.y, 0));
  return x * y >= 0.9 * screen.width * screen.height;
}

// One word of a device shell command line, single-quoted.
function quote(word) {
  return `'${String(word).replace(/'/g, `'\\''`)}'`;
}

// `adb devices -l` read into device records.
function parseDevices(text) {
  const devices = [];
  for (const line of String(text).split('\n')) {
    const trimmed = line.trim();
    if (!trimmed || trimmed.startsWith('List of devices') || trimmed.startsWith('*')) continue;
    let [id, state, ...details] = trimmed.split(/\s+/);
    if (!id || !state) continue;
    // A USB device this user may not open (no udev rule): "no permissions (…); see [URL]".
    if (state === 'no' && details[0] === 'permissions') {
      state = 'no permissions';
      const end = details.findIndex((word) => /\]$/.test(word));
      details = end >= 0 ? details.slice(end + 1) : details.slice(1);
    }
    const info = {};
    for (const detail of details) {
      const colon = detail.indexOf(':');
      if (colon > 0) info[detail.slice(0, colon)] = detail.slice(colon + 1);
    }
    const kind = id.startsWith('emulator-') ? 'emulator' : /:\d+$/.test(id) || id.includes('._adb-tls-') ? 'network' : 'device';
    const name = (info.model || info.device || info.product || id).replace(/_/g, ' ');
    devices.push({ id, name, platform: 'android', kind, booted: state === 'device', state });
  }
  return devices;
}

async function listDevices() {
  const result = await adbCalls.adbOk(['devices', '-l'], { what: 'listing devices' });
  return parseDevices(result.stdout.toString('utf8'));
}

function stateError(state) {
  if (state === 'unauthorized') {
    return new RunnerError('the device has not allowed USB debugging from this computer', 'deviceUnauthorized');
  }
  if (state === 'no permissions') {
    return new RunnerError('this user may not open the USB device: it needs a udev rule for the phone, then a new plug-in', 'deviceNoPermissions');
  }
  if (state === 'offline') return new RunnerError('the device is offline', 'deviceOffline');
  return new RunnerError('the device is not ready', 'deviceOffline');
}

class AndroidDevice {
  constructor(secrets = new KnownSecrets()) {
    this.serial = null;
    this.appId = null;
    // The screen in its natural orientation (`wm size`), and its frame as the last dump found it.
    this.natural = null;
    this.screen = null;
    // The last screen under which a smaller window (a dialog, a menu) opened:
    // its window and its secure views' bounds.
    this.beneath = null;
    this.dump = null;
    this.dumpAt = 0;
    this.interacted = true;
    this.secrets = secrets;
  }

  requireConfigured() {
    if (!this.serial) throw new RunnerError('no device is configured', 'notConfigured');
  }

  // An adb call on the configured device. A device adb finds offline or
  // gone never ran the call: one that comes back within the offline wait
  // (a network device reconnects after a few seconds) runs it then.
  async adb(args, options) {
    const call = () => adbCalls.adbOk(['-s', this.serial, ...args], options);
    try {
      return await call();
    } catch (error) {
      if (!(error instanceof RunnerError) || !GONE.has(error.code) || !(await this.waitBack())) throw error;
      return call();
    }
  }

  // Waits for the configured device to be listed ready again, within the
  // offline wait; a network device is connected anew meanwhile. False when
  // it does not come back, or comes back refusing this computer.
  async waitBack() {
    const until = Date.now() + deviceWait(OFFLINE_WAIT_MS);
    const network = /^[^\s:]+:\d{1,5}$/.test(this.serial);
    let dropped = false;
    for (;;) {
      let listed = null;
      try {
        listed = (await listDevices()).find((entry) => entry.id === this.serial) || null;
      } catch (error) {
        if (error.code === 'adbMissing') return false;
      }
      if (listed && listed.state === 'device') {
        log('device back', { kind: listed.kind });
        return true;
      }
      if (listed && (listed.state === 'unauthorized' || listed.state === 'no permissions')) return false;
      if (Date.now() + 500 > until) return false;
      if (network && (!listed || !dropped)) {
        // A transport left offline keeps its dead connection: it is dropped
        // once, and a new one made at once rather than at adb's next retry.
        const timeoutMs = Math.max(1000, Math.min(5000, until - Date.now()));
        if (listed) await adbCalls.runAdb(['disconnect', this.serial], { timeoutMs }).catch(() => {});
        dropped = true;
        await adbCalls.runAdb(['connect', this.serial], { timeoutMs }).catch(() => {});
      }
      await sleep(500);
    }
  }

  // One command line run by the device's shell; the exit status comes through with shell_v2.
  shell(line, options = {}) {
    return this.adb(['shell', line], options);
  }

  // A command line that carries a typed text: the device's shell reads it
  // from standard input, so it is in no process's argument vector.
  shellFromInput(line, options = {}) {
    return this.adb(['shell'], { ...options, input: `${line}\nexit\n` });
  }

  async configure(params) {
    const deviceId = typeof params.deviceId === 'string' ? params.deviceId.trim() : '';
    const appId = typeof params.appId === 'string' ? params.appId.trim() : '';
    if (!SERIAL.test(deviceId)) throw new RunnerError('the device id is not one adb can name', 'invalidParams');
    if (!PACKAGE_NAME.test(appId)) throw new RunnerError('the app id is not an Android package name', 'invalidParams');
    const until = Date.now() + deviceWait(CONFIGURE_BUDGET_MS);
    let device = (await listDevices()).find((entry) => entry.id === deviceId);
    if (!device && /^[^\s:]+:\d{1,5}$/.test(deviceId)) {
      // A network device not connected yet. `adb connect` exits 0 even when it fails.
      // Its text tells, and a device that answered but failed the handshake
      // stays listed as offline or unauthorized.
      const said = (await adbCalls.runAdb(['connect', deviceId], { timeoutMs: 30000 })).stdout.toString('utf8');
      device = (await listDevices()).find((entry) => entry.id === deviceId);
      if (!device && !/connected to|already connected/.test(said)) {
        throw new RunnerError('the network device could not be reached', 'deviceNotFound');
      }
    }
    if (!device) throw new RunnerError('the device is not connected', 'deviceNotFound');
    // A device just connected is offline for a moment, and a dropped network
    // device reconnects by itself after a few seconds.
    const offlineUntil = Date.now() + deviceWait(OFFLINE_WAIT_MS);
    while (device.state !== 'device') {
      if (device.state === 'unauthorized' || device.state === 'no permissions' || Date.now() + 500 > offlineUntil) {
        throw stateError(device.state);
      }
      await sleep(500);
      device = (await listDevices()).find((entry) => entry.id === deviceId);
      if (!device) throw new RunnerError('the device is not connected', 'deviceNotFound');
    }
    this.serial = deviceId;
    this.appId = appId;
    this.dump = null;
    for (;;) {
      const booted = (await this.shell('getprop sys.boot_completed', { what: 'reading the boot state' })).stdout.toString('utf8').trim();
      if (booted === '1') break;
      if (Date.now() + 1000 > until) throw new RunnerError('the device did not finish booting', 'deviceNotBooted');
      await sleep(1000);
    }
    this.natural = await this.readScreenSize();
    this.screen = this.natural;
    this.beneath = null;
    log('device configured', { kind: device.kind });
    return { deviceId, platform: 'android', name: device.name, kind: device.kind, screen: this.natural };
  }

  async readScreenSize() {
    const text = (await this.shell('wm size', { what: 'reading the screen size' })).stdout.toString('utf8');
    const pick = (label) => {
      const match = new RegExp(`${label} size:\\s*(\\d+)x(\\d+)`).exec(text);
      return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
    };
    const size = pick('Override') || pick('Physical');
    if (!size) throw new RunnerError('the screen size could not be read', 'adbFailed');
    return size;
  }

  async install(params) {
    this.requireConfigured();
    const appPath = typeof params.appPath === 'string' ? params.appPath : '';
    if (!path.isAbsolute(appPath) || !appPath.toLowerCase().endsWith('.apk')) {
      throw new RunnerError('the package to install must be an absolute path to an .apk file', 'invalidParams');
    }
    let stat;
    try {
      stat = fs.statSync(appPath);
    } catch {
      throw new RunnerError('the package to install cannot be read', 'installFailed');
    }
    if (!stat.isFile()) throw new RunnerError('the package to install is not a file', 'installFailed');
    const result = await adbCalls.runAdb(['-s', this.serial, 'install', '-r', appPath], { timeoutMs: INSTALL_TIMEOUT_MS });
    const said = `${result.stdout.toString('utf8')}\n${result.stderr}`;
    if (result.status === 0 && /^Success/m.test(said)) {
      this.interacted = true;
      return { installed: true, bytes: stat.size };
    }
    const code = deviceErrorCode(said);
    if (code) throw new RunnerError('the package could not be installed', code);
    // Only the package manager's reason is kept; adb's own line names the file.
    const reason = /Failure \[([A-Z0-9_]+)/.exec(said);
    throw new RunnerError(`the package could not be installed${reason ? `: ${reason[1]}` : ''}`, 'installFailed');
  }

  async foreground() {
    const text = (await this.shell('dumpsys activity activities', { what: 'reading the foreground app' })).stdout.toString('utf8');
    // "mResumedActivity: ActivityRecord{… u0 PKG/.Main t12}", or "topResumedActivity=…" on newer releases.
    const line = text.split('\n').find((entry) => /ResumedActivity/.test(entry) && !/LastResumed/.test(entry));
    const match = line && /\s([A-Za-z0-9_.]+)\/[A-Za-z0-9_.$]+/.exec(line);
    return match ? match[1] : null;
  }

  async waitForeground(timeoutMs) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      if ((await this.foreground()) === this.appId) return;
      if (Date.now() + 250 > until) throw new RunnerError('the app did not come to the foreground', 'appNotForeground');
      await sleep(250);
    }
  }

  async open(params) {
    this.requireConfigured();
    const timeoutMs = boundedTimeout(params.timeoutMs);
    await this.shell(`am force-stop ${quote(this.appId)}`, { what: 'stopping the app' });
    const resolved = (
      await this.shell(`cmd package resolve-activity --brief -c android.intent.category.LAUNCHER ${quote(this.appId)}`, {
        what: 'finding the app',
      })
    ).stdout.toString('utf8');
    const component = resolved
      .split('\n')
      .map((line) => line.trim())
      .reverse()
      .find((line) => /^[A-Za-z0-9_.]+\/[A-Za-z0-9_.$]+$/.test(line));
    if (!component) throw new RunnerError('the app is not installed on the device or has no launcher activity', 'appNotInstalled');
    // Some releases of `am` exit 0 after printing an error.
    const started = await this.shell(
      `am start -a android.intent.action.MAIN -c android.intent.category.LAUNCHER -n ${quote(component)}`,
      { what: 'starting the app', code: 'appStartFailed' },
    );
    if (/^Error/m.test(`${started.stdout.toString('utf8')}\n${started.stderr}`)) {
      throw new RunnerError('the app could not be started', 'appStartFailed');
    }
    this.interacted = true;
    await this.waitForeground(timeoutMs);
    return { opened: this.appId };
  }

  async openUrl(params) {
    this.requireConfigured();
    const url = typeof params.url === 'string' ? params.url.trim() : '';
    if (!/^[A-Za-z][A-Za-z0-9+.-]*:\S+$/.test(url)) throw new RunnerError('the address to open is not a URL', 'invalidParams');
    const result = await this.shell(`am start -W -a android.intent.action.VIEW -d ${quote(url)}`, {
      what: 'opening the address',
      code: 'appStartFailed',
      timeoutMs: boundedTimeout(params.timeoutMs),
    });
    if (/^Error/m.test(`${result.stdout.toString('utf8')}\n${result.stderr}`)) {
      throw new RunnerError('no app on the device opens this address', 'appStartFailed');
    }
    this.interacted = true;
    return { opened: true };
  }

  // The windows on the screen, top first, as the device lists them; null
  // when it cannot tell (an old release, a failing or slow dumpsys). Read
  // beside a dump, which waits for a device that went away: this does not.
  async readWindows() {
    try {
      const result = await adbCalls.adbOk(['-s', this.serial, 'shell', 'dumpsys window windows'], {
        what: 'listing the windows',
        timeoutMs: WINDOWS_TIMEOUT_MS,
        outputLimit: WINDOWS_OUTPUT_LIMIT,
      });
      return parseWindows(result.stdout.toString('utf8'));
    } catch {
      return null;
    }
  }

  // A fresh window dump, retried once: a screen that is still moving fails
  // to dump. The list of the screen's windows is read at the same time: it
  // tells what the dump does not hold.
  async takeDump() {
    for (let attempt = 0; ; attempt++) {
      const listing = this.readWindows();
      const result = await this.adb(['exec-out', 'uiautomator', 'dump', '/dev/tty'], { what: 'dumping the window', code: 'dumpFailed' });
      const windows = await listing;
      const xml = dumpXml(result.stdout);
      if (xml) {
        const dump = readDump(xml, this.secrets, this.natural);
        dump.windows = windows;
        dump.shown = dumpedWindow(windows, dump.window, dumpPackage(dump));
        this.noteWindow(dump);
        this.dump = dump;
        this.screen = dump.frame || this.natural;
        this.dumpAt = Date.now();
        this.interacted = false;
        return dump;
      }
      if (attempt >= 1) throw new RunnerError('the window could not be dumped', 'dumpFailed');
      await sleep(300);
    }
  }

  async currentDump(forceFull) {
    if (!forceFull && this.dump && !this.interacted && Date.now() - this.dumpAt <= DUMP_REUSE_MS) return this.dump;
    return this.takeDump();
  }

  async snapshot(params) {
    this.requireConfigured();
    const dump = await this.currentDump(params.forceFull !== false);
    const answer = { platform: 'android', screen: dump.frame || this.screen, nodes: dump.nodes };
    if (dump.truncated) answer.truncated = true;
    return answer;
  }

  // The bounds of every secure node of a dump that has an area, however
  // deep or far down the dump it lies, whatever the decision on its
  // visibility says: a fault there must never unmask a secret. A secure
  // node inside another is painted with it.
  static secureAreas(dump) {
    return dump.secureAreas;
  }

  // A dump of a window smaller than the screen's last one and inside it
  // (a dialog, a menu), or of a window that dims what lies beneath it (a
  // bottom sheet, a dialog with a dim, whatever its size), shows only that
  // window: the screen beneath it stays on the picture, dimmed. Its secure
  // views are remembered from the last dump of the screen itself.
  // A window that dims with no screen read beneath it (the runner's first
  // look is at a bottom sheet) covers a screen nobody knows: what it dims
  // is painted, and nothing of it is remembered as the screen beneath.
  noteWindow(dump) {
    const below = this.beneath;
    const dims = Boolean(dump.shown && dump.shown.dims);
    const smaller = below && dump.window && below.window && within(dump.window, below.window) && !sameArea(dump.window, below.window);
    if (below && dump.window && below.window && (smaller || dims)) {
      dump.over = below;
      dump.dims = dims;
      return;
    }
    if (dims) {
      dump.dims = true;
      return;
    }
    this.beneath = { window: dump.window, secure: AndroidDevice.secureAreas(dump), listed: dump.shown };
  }

  // True when the screen last seen beneath a window is still on the screen,
  // below the dumped window: always, when the device cannot list its windows.
  static stillBeneath(dump, below) {
    if (!dump.windows) return true;
    const top = dump.shown ? dump.windows.indexOf(dump.shown) : -1;
    if (top < 0) return false;
    return dump.windows.slice(top + 1).some((window) => window.shown && window.frame &&
      (below.listed ? window.id === below.listed.id && sameArea(window.frame, below.listed.frame) : sameArea(window.frame, below.window)));
  }

  // What a picture of the dump must paint: its secure views; every part
  // of the screen that no dumped window describes (a status bar, the other
  // half of a split screen, a notification beside the app); every window
  // listed above the dumped one (a notification, the keyboard); and over a
  // screen that showed a secret, all that lies outside the top window, and
  // under a window that dims it the secure views it showed.
  //
  // What the listing cannot say is not shown either: when the device did
  // not list its windows (in time), any of them may lie over the app, and
  // the whole picture is painted; under a window that dims a screen not
  // read before, all but the window's own content is painted. `reasons`
  // tells the writer why a picture is painted beyond its secure views.
  static paintedAreas(dump) {
    const areas = [...AndroidDevice.secureAreas(dump)];
    const reasons = [];
    const below = dump.over;
    const w = dump.window;
    const described = w ? [w] : [];
    const unknownBeneath = Boolean(dump.dims) && (!below || !AndroidDevice.stillBeneath(dump, below));
    if (below) {
      const secret = dump.dims ? below.secure.length > 0 : below.secure.some((area) => !within(area, w));
      if (secret && dump.dims) areas.push(...below.secure);
      if (!secret && !unknownBeneath && AndroidDevice.stillBeneath(dump, below)) described.push(below.window);
    }
    if (unknownBeneath) {
      described.splice(0, described.length, ...contentAreas(dump));
      reasons.push({ code: 'dimmedUnknown', message: 'a window dims a screen the runner has not read: what it dims is painted' });
    }
    const frame = dump.frame || (below && below.window ? { width: below.window.x + below.window.width, height: below.window.y + below.window.height } : null);
    const screen = frame ? { x: 0, y: 0, width: frame.width, height: frame.height } : null;
    if (!dump.windows && screen) {
      areas.push(screen);
      reasons.push({ code: 'windowsUnknown', message: 'the device did not list its windows in time, so any window may lie over the app: the whole picture is painted' });
    }
    if (screen) areas.push(...uncovered(screen, described));
    const above = windowsAbove(dump.windows, dump.shown, frame);
    areas.push(...above);
    if (screen && dump.windows && dump.shown) {
      const top = dump.windows.indexOf(dump.shown);
      for (const window of dump.windows.slice(0, Math.max(0, top))) {
        if (!window.shown || window.wallpaper || !window.frame || !covers(window.frame, screen)) continue;
        const owner = window.package || window.title.split('/')[0];
        reasons.push({ code: 'screenCovered', message: `a window of ${owner} lies over the whole screen (a screen filter or an overlay of another app): the whole picture is painted; turn it off to take pictures` });
      }
    }
    areas.reasons = reasons;
    return areas;
  }

  // A dump for the picture's check: one that keeps failing is its own failure, not a secure screen.
  async checkDump() {
    try {
      return await this.takeDump();
    } catch (error) {
      if (error.code !== 'dumpFailed') throw error;
      throw new RunnerError('the screen could not be checked for secure fields before the picture', 'sensitivityCheckFailed');
    }
  }

  // What two dumps of one picture must paint: all that either paints. The
  // window listing read beside each may be there for one and not for the
  // other (a device whose listing fails now and then): the picture is
  // painted as the one that knows less says, never as the other.
  static bothPainted(first, second) {
    const areas = [];
    const seen = new Set();
    for (const area of [...first, ...second]) {
      const key = `${area.x},${area.y},${area.width},${area.height}`;
      if (seen.has(key)) continue;
      seen.add(key);
      areas.push(area);
    }
    const reasons = [];
    for (const reason of [...(first.reasons || []), ...(second.reasons || [])]) {
      if (!reasons.some((known) => known.code === reason.code && known.message === reason.message)) reasons.push(reason);
    }
    areas.reasons = reasons;
    return areas;
  }

  // What tells that the screen moved between two dumps: its frame, its
  // dumped window and where its secure views are. What the window
  // listing said is no part of it: both pictures' listings are painted.
  static layoutOf(dump) {
    return JSON.stringify([dump.frame, dump.window, AndroidDevice.secureAreas(dump)]);
  }

  // The device's picture with every secure node painted solid. The dumps
  // before and after it must show the secure nodes at the same places, or
  // the screen moved while it was taken: taken once more, then refused.
  async screenshot(params) {
    this.requireConfigured();
    const target = typeof params.path === 'string' ? params.path : '';
    if (!path.isAbsolute(target)) throw new RunnerError('the screenshot path must be absolute', 'invalidParams');
    let png = null;
    let areas = null;
    let frame = null;
    for (let attempt = 0; attempt < 2 && !png; attempt++) {
      const first = await this.checkDump();
      const before = AndroidDevice.layoutOf(first);
      const firstAreas = AndroidDevice.paintedAreas(first);
      const result = await this.adb(['exec-out', 'screencap', '-p'], {
        what: 'taking the screenshot',
        code: 'screenshotFailed',
        outputLimit: MAX_PNG_BYTES,
      });
      const picture = result.stdout;
      const size = checkPng(picture);
      const second = await this.checkDump();
      const after = AndroidDevice.bothPainted(firstAreas, AndroidDevice.paintedAreas(second));
      // A picture in the other orientation than both dumps (the screen turned
      // meanwhile) would be painted in the wrong places.
      if (before === AndroidDevice.layoutOf(second) && (after.length === 0 || sameOrientation(size, second.frame))) {
        png = picture;
        areas = after;
        frame = second.frame;
      }
    }
    if (!png) throw new RunnerError('the secure fields moved while the picture was taken', 'screenshotSensitive');
    // Scaled from the dump's frame to the picture's own size.
    const kept = areas.length ? paintRects(png, areas, frame) : png;
    const { width, height } = checkPng(kept);
    // Written whole or not at all: the reader never sees half a picture.
    const partial = `${target}.${process.pid}.part`;
    try {
      fs.writeFileSync(partial, kept, { flag: 'wx' });
      fs.renameSync(partial, target);
    } catch {
      fs.rmSync(partial, { force: true });
      throw new RunnerError('the screenshot could not be written', 'screenshotFailed');
    }
    const answer = { path: target, bytes: kept.length, width, height, redacted: areas.length > 0, maskedAreas: areas.length };
    if (areas.reasons && areas.reasons.length) answer.why = areas.reasons;
    return answer;
  }

  // The node a locator names: a ref of the last dump while nothing has
  // touched the screen since (else of a fresh one, where the same screen
  // gives the same refs), or the first match of a selector on the screen.
  async locate(params) {
    if (typeof params.ref === 'string' && params.ref.trim()) {
      const current = this.dump && !this.interacted;
      let node = current ? findByRef(this.dump, params.ref) : null;
      if (!node) node = findByRef(await this.takeDump(), params.ref);
      if (!node) throw new RunnerError('no element with this ref is on the screen', 'elementNotFound');
      return node;
    }
    if (typeof params.selector === 'string' && params.selector.trim()) {
      const found = findBySelector(await this.currentDump(false), params.selector);
      // One on the screen first; else one laid out beyond its edges, which a tap scrolls into view.
      const shown = found.find((node) => node.visibleToUser);
      const beyond = found.find((node) => node.bounds && node.bounds.width > 0 && node.bounds.height > 0);
      if (!shown && !beyond) throw new RunnerError('no element on the screen matches the selector', 'elementNotFound');
      return shown || beyond;
    }
    throw new RunnerError('the command names no element', 'locatorRequired');
  }

  // The part of a node a finger can reach: inside the screen and inside
  // every scroll container that holds it. Null when nothing of it is.
  reachable(node) {
    const entry = this.dump ? entryOf(this.dump, node) : null;
    let area = { x1: node.bounds.x, y1: node.bounds.y, x2: node.bounds.x + node.bounds.width, y2: node.bounds.y + node.bounds.height };
    const clip = (b) => {
      area = { x1: Math.max(area.x1, b.x1), y1: Math.max(area.y1, b.y1), x2: Math.min(area.x2, b.x2), y2: Math.min(area.y2, b.y2) };
    };
    if (this.screen) clip({ x1: 0, y1: 0, x2: this.screen.width, y2: this.screen.height });
    for (let up = entry && entry.parent; up; up = up.parent) {
      const b = up.node.bounds;
      if (up.node.actions.includes('scroll') && b && b.width > 0 && b.height > 0) clip({ x1: b.x, y1: b.y, x2: b.x + b.width, y2: b.y + b.height });
    }
    return area.x2 - area.x1 >= 1 && area.y2 - area.y1 >= 1 ? area : null;
  }

  // The scroll container nearest above the node.
  container(node) {
    const entry = this.dump ? entryOf(this.dump, node) : null;
    for (let up = entry && entry.parent; up; up = up.parent) {
      if (up.node.actions.includes('scroll') && up.node.bounds && up.node.bounds.width > 0 && up.node.bounds.height > 0) return up.node;
    }
    return null;
  }

  // A node outside the screen is swiped into view inside its scroll
  // container, found again on each new dump by what it shows.
  async reveal(node) {
    const same = (other) =>
      other.type === node.type && other.identifier === node.identifier && other.label === node.label && other.value === node.value;
    let current = node;
    for (let swipes = 0; swipes < REVEAL_LIMIT; swipes++) {
      const holder = this.container(current);
      if (!holder) break;
      const b = holder.bounds;
      const visible = {
        x1: Math.max(b.x, 0), y1: Math.max(b.y, 0),
        x2: Math.min(b.x + b.width, this.screen.width), y2: Math.min(b.y + b.height, this.screen.height),
      };
      if (visible.x2 - visible.x1 < 4 || visible.y2 - visible.y1 < 4) break;
      const cx = Math.floor((visible.x1 + visible.x2) / 2);
      const cy = Math.floor((visible.y1 + visible.y2) / 2);
      const dy = Math.floor((visible.y2 - visible.y1) * 0.3);
      const dx = Math.floor((visible.x2 - visible.x1) * 0.3);
      const n = current.bounds;
      // The finger moves against the way the node must come.
      let move;
      if (n.y >= visible.y2) move = [cx, cy + dy, cx, cy - dy];
      else if (n.y + n.height <= visible.y1) move = [cx, cy - dy, cx, cy + dy];
      else if (n.x >= visible.x2) move = [cx + dx, cy, cx - dx, cy];
      else move = [cx - dx, cy, cx + dx, cy];
      this.interacted = true;
      await this.shell(`input swipe ${move.join(' ')} 300`, { what: 'swiping' });
      await sleep(300);
      const dump = await this.takeDump();
      const candidates = dump.nodes.filter((other) => same(other) && other.bounds && other.bounds.width > 0 && other.bounds.height > 0);
      const shown = candidates.find((other) => this.reachable(other));
      if (shown) return shown;
      if (!candidates.length) break;
      current = candidates[0];
    }
    throw new RunnerError('the element is outside the screen and could not be scrolled into view', 'elementOffScreen');
  }

  // The screen's rotation now, as the input manager tells it; null when
  // the device cannot tell.
  async readRotation() {
    try {
      const result = await this.shell('dumpsys input', { what: 'reading the rotation', timeoutMs: ROTATION_TIMEOUT_MS });
      return parseRotation(result.stdout.toString('utf8'));
    } catch (error) {
      if (error instanceof RunnerError && GONE.has(error.code)) throw error;
      return null;
    }
  }

  // The node again on a fresh dump when the screen turned since the dump
  // it came from: a layout of the other orientation puts it elsewhere, and
  // a tap at its old place would land beside it or off the screen. Found
  // by its ref when that names the same view, else by what it shows; null
  // when the turned screen has no such view. The node itself when the
  // screen did not turn, or the device cannot tell.
  async afterTurn(node) {
    const before = this.dump ? this.dump.rotation : null;
    if (before === null) return { node, turned: false };
    const now = await this.readRotation();
    if (now === null || now === before) return { node, turned: false };
    log('screen turned before a tap', { from: before, to: now });
    const dump = await this.takeDump();
    const same = (other) =>
      other.type === node.type && other.identifier === node.identifier && other.label === node.label && other.value === node.value &&
      other.bounds && other.bounds.width > 0 && other.bounds.height > 0;
    const byRef = findByRef(dump, node.ref);
    const found = byRef && same(byRef) ? byRef : dump.nodes.find((other) => same(other) && other.visibleToUser) || dump.nodes.find(same);
    return { node: found || null, turned: true };
  }

  // Taps the middle of the node's reachable part; a node outside the
  // screen is scrolled into view first, or refused: a tap that hits
  // nothing is never reported as done. The screen's rotation is checked
  // right before: on a screen turned since its dump, the node is found
  // again on the turned screen (`turned` tells so) or the tap is refused.
  async tap(node) {
    if (!node.bounds || node.bounds.width <= 0 || node.bounds.height <= 0) {
      throw new RunnerError('the element has no area on the screen', 'elementNotVisible');
    }
    const { node: current, turned } = await this.afterTurn(node);
    if (!current) {
      throw new RunnerError('the screen turned before the tap and the element is not on the turned screen: nothing was tapped; observe the screen again', 'elementNotFound');
    }
    let area = this.reachable(current);
    let target = current;
    if (!area) {
      target = await this.reveal(current);
      area = this.reachable(target);
    }
    const x = Math.floor((area.x1 + area.x2 - 1) / 2);
    const y = Math.floor((area.y1 + area.y2 - 1) / 2);
    this.interacted = true;
    await this.shell(`input tap ${x} ${y}`, { what: 'tapping' });
    return { x, y, node: target, turned };
  }

  async click(params) {
    this.requireConfigured();
    const node = await this.locate(params);
    if (!node.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
    const { x, y, node: tapped, turned } = await this.tap(node);
    const answer = { clicked: tapped.ref, x, y };
    if (turned) answer.turned = true;
    return answer;
  }

  async fill(params) {
    this.requireConfigured();
    const value = typeof params.value === 'string' ? params.value : '';
    // `input text` types printable ASCII only; anything else would arrive mangled or not at all.
    if (!/^[\x20-\x7e]*$/.test(value)) {
      throw new RunnerError('only printable ASCII text can be typed on an Android device: nothing was typed', 'textUnsupported');
    }
    const located = await this.locate(params);
    if (!located.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
    const { node, turned } = await this.tap(located);
    // What goes into a secure field is a secret from now on: no later
    // dump shows it, whatever the app does with the field.
    const secure = node.password;
    if (secure) this.secrets.add([value], { met: true });
    const existing = this.dump ? entryOf(this.dump, node) : null;
    const length = existing ? existing.length : 0;
    await this.shell(`input keyevent KEYCODE_MOVE_END${' KEYCODE_DEL'.repeat(Math.min(length, 500))}`, { what: 'clearing the field' });
    const lines = typedChunks(value).map((chunk) => `input text ${quote(chunk)}`);
    // The typed text stays out of the error and out of every argument vector: it may be a password.
    if (lines.length) await this.shellFromInput(lines.join(' && '), { what: 'typing' });
    this.interacted = true;
    const answer = { filled: node.ref, length: value.length };
    if (secure) answer.secure = true;
    if (turned) answer.turned = true;
    return answer;
  }

  async press(params) {
    this.requireConfigured();
    const hasKey = typeof params.key === 'string' && params.key.trim() !== '';
    const code = hasKey ? keyCode(params.key) : null;
    const named = (typeof params.ref === 'string' && params.ref.trim()) || (typeof params.selector === 'string' && params.selector.trim());
    let target = null;
    let turned = false;
    if (named) {
      const node = await this.locate(params);
      if (!node.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
      const tapped = await this.tap(node);
      target = tapped.node.ref;
      turned = tapped.turned;
    } else if (!hasKey) {
      throw new RunnerError('a press needs a key or an element', 'locatorRequired');
    }
    if (code) {
      this.interacted = true;
      await this.shell(`input keyevent ${code}`, { what: 'pressing a key' });
    }
    const answer = { pressed: code || 'tap', target };
    if (turned) answer.turned = true;
    return answer;
  }

  async swipe(direction) {
    const { width, height } = this.screen || { width: 1080, height: 1920 };
    const cx = Math.floor(width / 2);
    const cy = Math.floor(height / 2);
    const dy = Math.floor(height * 0.3);
    const dx = Math.floor(width * 0.3);
    // The finger moves against the way the content should go.
    const moves = {
      down: [cx, cy + dy, cx, cy - dy],
      up: [cx, cy - dy, cx, cy + dy],
      right: [cx + dx, cy, cx - dx, cy],
      left: [cx - dx, cy, cx + dx, cy],
    };
    const [x1, y1, x2, y2] = moves[direction];
    this.interacted = true;
    await this.shell(`input swipe ${x1} ${y1} ${x2} ${y2} 300`, { what: 'swiping' });
  }

  async scroll(params) {
    this.requireConfigured();
    const asked = typeof params.direction === 'string' ? params.direction.trim().toLowerCase() : 'down';
    const toEnd = asked === 'top' || asked === 'bottom';
    const direction = asked === 'top' ? 'up' : asked === 'bottom' ? 'down' : asked;
    if (!['up', 'down', 'left', 'right'].includes(direction)) throw new RunnerError('unknown scroll direction', 'invalidParams');
    const amount = Number.isInteger(params.amount) && params.amount > 0 ? Math.min(params.amount, SCROLL_LIMIT) : 1;
    const until = typeof params.until === 'string' && params.until.trim() ? params.until : null;
    const matches = (dump) => findBySelector(dump, until).some((node) => node.visibleToUser);
    if (until && matches(await this.currentDump(false))) return { swipes: 0, found: true };
    const limit = until || toEnd ? SCROLL_LIMIT : amount;
    let previous = toEnd ? JSON.stringify((await this.currentDump(false)).nodes) : null;
    for (let swipes = 1; swipes <= limit; swipes++) {
      await this.swipe(direction);
      if (params.settle !== false || until || toEnd) await sleep(300);
      if (until) {
        if (matches(await this.takeDump())) return { swipes, found: true };
      } else if (toEnd) {
        const now = JSON.stringify((await this.takeDump()).nodes);
        if (now === previous) return { swipes, found: false };
        previous = now;
      } else if (swipes === limit) {
        return { swipes, found: false };
      }
    }
    if (until) throw new RunnerError('no element matching the target came into view', 'elementNotFound');
    return { swipes: limit, found: false };
  }
}

// The package of the app a dump shows: its first view's.
function dumpPackage(dump) {
  const first = dump.elements[0];
  return first ? first.element.getAttribute('package') || '' : '';
}

function sameArea(a, b) {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

// A picture and a frame both upright or both turned; a square one agrees with either.
function sameOrientation(picture, frame) {
  if (!frame || picture.width === picture.height || frame.width === frame.height) return true;
  return picture.width > picture.height === frame.width > frame.height;
}

function boundedTimeout(value) {
  return Number.isFinite(value) && value > 0 ? Math.min(value, OPEN_TIMEOUT_CAP_MS) : 30000;
}

// A text cut into the pieces `input text` types as written: a space goes
// as "%s", and since the tool reads every "%s" as a space, a "%" the user
// typed before an "s" ends one piece and the "s" starts the next.
function typedChunks(value) {
  const chunks = [];
  let chunk = '';
  let count = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if ((c === 's' && value[i - 1] === '%') || count >= TEXT_CHUNK) {
      chunks.push(chunk);
      chunk = '';
      count = 0;
    }
    chunk += c === ' ' ? '%s' : c;
    count++;
  }
  if (chunk) chunks.push(chunk);
  return chunks;
}

module.exports = { AndroidDevice, listDevices, parseDevices, quote, boundedTimeout, typedChunks, INSTALL_TIMEOUT_MS };
