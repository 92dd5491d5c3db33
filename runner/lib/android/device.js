'use strict';
// One Android device driven through adb: listing, configuration, apps,
// window dumps, screenshots and input. No helper app goes onto the device:
// everything is the platform's own tools (uiautomator, screencap, input,
// am, cmd package) reached through adb.
const fs = require('node:fs');
const path = require('node:path');
const { RunnerError } = require('../errors');
const { log } = require('../log');
const { runAdb, adbOk, deviceErrorCode } = require('./adb');
const { dumpXml, readDump, findByRef, findBySelector, centre } = require('./dump');
const { keyCode } = require('./keys');

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// A dump taken without any interaction since may answer an observation again for this long.
const DUMP_REUSE_MS = 1000;
const CONFIGURE_BUDGET_MS = 280000;
const OFFLINE_WAIT_MS = 10000;
const INSTALL_TIMEOUT_MS = 280000;
const SCROLL_LIMIT = 10;
const TEXT_CHUNK = 100;

const PACKAGE_NAME = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/;
const SERIAL = /^[A-Za-z0-9._:\-[\]%]{1,200}$/;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
    const [id, state, ...details] = trimmed.split(/\s+/);
    if (!id || !state) continue;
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
  const result = await adbOk(['devices', '-l'], { what: 'listing devices' });
  return parseDevices(result.stdout.toString('utf8'));
}

function stateError(state) {
  if (state === 'unauthorized') {
    return new RunnerError('the device has not allowed USB debugging from this computer', 'deviceUnauthorized');
  }
  if (state === 'offline') return new RunnerError('the device is offline', 'deviceOffline');
  return new RunnerError(`the device is ${state}`, 'deviceOffline');
}

class AndroidDevice {
  constructor() {
    this.serial = null;
    this.appId = null;
    this.screen = null;
    this.dump = null;
    this.dumpAt = 0;
    this.interacted = true;
  }

  requireConfigured() {
    if (!this.serial) throw new RunnerError('no device is configured', 'notConfigured');
  }

  // An adb call on the configured device.
  adb(args, options) {
    return adbOk(['-s', this.serial, ...args], options);
  }

  // One command line run by the device's shell; the exit status comes through with shell_v2.
  shell(line, options = {}) {
    return this.adb(['shell', line], options);
  }

  async configure(params) {
    const deviceId = typeof params.deviceId === 'string' ? params.deviceId.trim() : '';
    const appId = typeof params.appId === 'string' ? params.appId.trim() : '';
    if (!SERIAL.test(deviceId)) throw new RunnerError('the device id is not one adb can name', 'invalidParams');
    if (!PACKAGE_NAME.test(appId)) throw new RunnerError('the app id is not an Android package name', 'invalidParams');
    const until = Date.now() + CONFIGURE_BUDGET_MS;
    let device = (await listDevices()).find((entry) => entry.id === deviceId);
    if (!device && /^[^\s:]+:\d{1,5}$/.test(deviceId)) {
      // A network device not connected yet. `adb connect` exits 0 even when it fails.
      // Its text tells, and a device that answered but failed the handshake
      // stays listed as offline or unauthorized.
      const said = (await runAdb(['connect', deviceId], { timeoutMs: 30000 })).stdout.toString('utf8');
      device = (await listDevices()).find((entry) => entry.id === deviceId);
      if (!device && !/connected to|already connected/.test(said)) {
        throw new RunnerError('the network device could not be reached', 'deviceNotFound');
      }
    }
    if (!device) throw new RunnerError('the device is not connected', 'deviceNotFound');
    // A device just connected is offline for a moment, and a dropped network
    // device reconnects by itself after a few seconds.
    const offlineUntil = Date.now() + OFFLINE_WAIT_MS;
    while (device.state !== 'device') {
      if (device.state === 'unauthorized' || Date.now() + 500 > offlineUntil) throw stateError(device.state);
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
    this.screen = await this.readScreenSize();
    log('device configured', { kind: device.kind });
    return { deviceId, platform: 'android', name: device.name, kind: device.kind, screen: this.screen };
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
    const result = await runAdb(['-s', this.serial, 'install', '-r', appPath], { timeoutMs: INSTALL_TIMEOUT_MS });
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

  // A fresh window dump, retried once: a screen that is still moving fails to dump.
  async takeDump() {
    for (let attempt = 0; ; attempt++) {
      const result = await this.adb(['exec-out', 'uiautomator', 'dump', '/dev/tty'], { what: 'dumping the window', code: 'dumpFailed' });
      const xml = dumpXml(result.stdout);
      if (xml) {
        this.dump = readDump(xml);
        this.dumpAt = Date.now();
        this.interacted = false;
        return this.dump;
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
    return { platform: 'android', screen: this.screen, nodes: dump.nodes };
  }

  async screenshot(params) {
    this.requireConfigured();
    const target = typeof params.path === 'string' ? params.path : '';
    if (!path.isAbsolute(target)) throw new RunnerError('the screenshot path must be absolute', 'invalidParams');
    const result = await this.adb(['exec-out', 'screencap', '-p'], { what: 'taking the screenshot', code: 'screenshotFailed' });
    const png = result.stdout;
    if (png.length <= PNG_SIGNATURE.length || !png.subarray(0, PNG_SIGNATURE.length).equals(PNG_SIGNATURE)) {
      throw new RunnerError('the device did not answer with a PNG picture', 'screenshotFailed');
    }
    // Written whole or not at all: the reader never sees half a picture.
    const partial = `${target}.${process.pid}.part`;
    try {
      fs.writeFileSync(partial, png, { flag: 'wx' });
      fs.renameSync(partial, target);
    } catch {
      fs.rmSync(partial, { force: true });
      throw new RunnerError('the screenshot could not be written', 'screenshotFailed');
    }
    return { path: target, bytes: png.length, width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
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
      const visible = found.filter((node) => node.visibleToUser);
      if (!visible.length) throw new RunnerError('no element on the screen matches the selector', 'elementNotFound');
      return visible[0];
    }
    throw new RunnerError('the command names no element', 'locatorRequired');
  }

  async tap(node) {
    if (!node.bounds || node.bounds.width <= 0 || node.bounds.height <= 0) {
      throw new RunnerError('the element has no area on the screen', 'elementNotVisible');
    }
    const { x, y } = centre(node);
    this.interacted = true;
    await this.shell(`input tap ${x} ${y}`, { what: 'tapping' });
    return { x, y };
  }

  async click(params) {
    this.requireConfigured();
    const node = await this.locate(params);
    if (!node.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
    const at = await this.tap(node);
    return { clicked: node.ref, ...at };
  }

  async fill(params) {
    this.requireConfigured();
    const value = typeof params.value === 'string' ? params.value : '';
    // `input text` types printable ASCII only; anything else would arrive mangled or not at all.
    if (!/^[\x20-\x7e]*$/.test(value)) {
      throw new RunnerError('only printable ASCII text can be typed on an Android device', 'textUnsupported');
    }
    const node = await this.locate(params);
    if (!node.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
    await this.tap(node);
    const existing = this.dump ? this.dump.elements.find((entry) => entry.node === node) : null;
    const length = existing ? existing.text.length : 0;
    await this.shell(`input keyevent KEYCODE_MOVE_END${' KEYCODE_DEL'.repeat(Math.min(length, 500))}`, { what: 'clearing the field' });
    for (let offset = 0; offset < value.length; offset += TEXT_CHUNK) {
      const chunk = value.slice(offset, offset + TEXT_CHUNK).replace(/ /g, '%s');
      // The typed text stays out of the error: it may be a password.
      await this.shell(`input text ${quote(chunk)}`, { what: 'typing' });
    }
    this.interacted = true;
    return { filled: node.ref, length: value.length };
  }

  async press(params) {
    this.requireConfigured();
    const hasKey = typeof params.key === 'string' && params.key.trim() !== '';
    const code = hasKey ? keyCode(params.key) : null;
    const named = (typeof params.ref === 'string' && params.ref.trim()) || (typeof params.selector === 'string' && params.selector.trim());
    let target = null;
    if (named) {
      const node = await this.locate(params);
      if (!node.enabled) throw new RunnerError('the element is disabled', 'elementDisabled');
      await this.tap(node);
      target = node.ref;
    } else if (!hasKey) {
      throw new RunnerError('a press needs a key or an element', 'locatorRequired');
    }
    if (code) {
      this.interacted = true;
      await this.shell(`input keyevent ${code}`, { what: 'pressing a key' });
    }
    return { pressed: code || 'tap', target };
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

function boundedTimeout(value) {
  return Number.isFinite(value) && value > 0 ? Math.min(value, 120000) : 30000;
}

module.exports = { AndroidDevice, listDevices, parseDevices, quote };
