'use strict';
// The controlled browser: one Chromium with one fresh context at a time,
// driven through playwright-core. Playwright starts the browser on a pipe,
// and Chromium ends by itself when that pipe closes, so a runner that is
// killed outright still takes its browser with it; the folders Playwright
// makes for the browser lie in one of the runner's own (browser_temp.js),
// which the next runner's start takes away.
const os = require('os');
const { RunnerError } = require('./errors');
const { TOOLBAR_SCRIPT } = require('./toolbar');
const { FIELD_MARKS_SCRIPT } = require('./field_marks');
const { maskedScreenshot, MASK_SELECTORS } = require('./capture');
const { decisionSnapshot } = require('./decision_snapshot');
const { browserTempFolder, ownedBrowserFolder, socketFits, whileTmpdirIs } = require('./browser_temp');

const ACTION_TIMEOUT_MS = 15000;
const NAVIGATION_TIMEOUT_MS = 30000;
const LAUNCH_TIMEOUT_MS = 30000;
const CLOSE_TIMEOUT_MS = 5000;
// How long stopping a page that outran the navigation limit may take.
const STOP_LOADING_MS = 1000;
// How long a reading waits for a document that replaced the one it read:
// a page that loads for longer is read as it is, never waited out.
const NEW_DOCUMENT_WAIT_MS = 1500;
const ASSERT_TEXT_LIMIT = 2000;
// How long a settled page may go on matching nothing before an action's
// answer is "no element matches": room for a page script to draw what it
// has just fetched, where the full action limit would make every wrong
// guess of the agent cost that limit.
const MISSING_GRACE_MS = 2000;

// The flags that keep an automated Chromium quiet and self-contained.
const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function hasDisplay() {
  return Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
}

function isRoot() {
  return typeof process.getuid === 'function' && process.getuid() === 0;
}

function requireText(params, name) {
  const value = params ? params[name] : undefined;
  if (typeof value !== 'string' || value.length === 0) {
    throw new RunnerError(`parameter ${name} must be a non-empty text`, 'invalidParams');
  }
  return value;
}

function optionalText(params, name) {
  const value = params ? params[name] : undefined;
  return typeof value === 'string' ? value : null;
}

// Only web addresses and the blank page: the controlled browser never opens
// local files or scripts by address.
function checkNavigationUrl(text) {
  if (text === 'about:blank') return;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new RunnerError('url is not an absolute address', 'invalidUrl');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new RunnerError(`scheme ${url.protocol} is not allowed`, 'invalidUrl');
  }
}

// A time-out of the environment's choice (tests use short ones), else the default.
function timeoutFromEnv(name, fallback) {
  const value = Number(process.env[name]);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

// An address as a failure text shows it: without query and fragment, which
// may carry tokens.
function shownUrl(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin + url.pathname : url.protocol;
  } catch {
    return 'an unknown address';
  }
}

function isTimeout(error) {
  return Boolean(error) && error.name === 'TimeoutError';
}

function isNavigationRace(error) {
  const text = String((error && error.message) || '');
  return /Execution context was destroyed|navigation|Target page, context or browser has been closed|frame was detached/i.test(text);
}

// What is left of an action's limit, as Playwright takes it (0 would be no limit at all).
function timeLeft(deadline) {
  return Math.max(deadline - Date.now(), 1);
}

// Whether a Playwright wait ended within its time-out; other failures pass on.
function withinTime(wait) {
  return wait.then(
    () => true,
    (error) => {
      if (isTimeout(error)) return false;
      throw error;
    },
  );
}

// Whether the locator matches an element now; a document replaced while it
// is read counts as no match yet.
async function matchesAny(locator) {
  try {
    return (await locator.count()) > 0;
  } catch (error) {
    if (isNavigationRace(error)) return false;
    throw error;
  }
}

// The wait for an action's element ended with nothing matching; `waited`
// says for how long, as the answer to the agent words it.
class ElementMissing extends Error {
  constructor(waited) {
    super(`no element ${waited}`);
    this.waited = waited;
  }
}

function playwright() {
  // Loaded on first use so probe mode and the protocol tests need no browser library.
  return require('playwright-core');
}

class BrowserController {
  // `timeouts` ({actionMs, navigationMs}) overrides the defaults and the
  // AGENT_QORVA_ACTION_TIMEOUT_MS / AGENT_QORVA_NAVIGATION_TIMEOUT_MS settings.
  constructor(timeouts = {}) {
    this.actionTimeoutMs = timeouts.actionMs || timeoutFromEnv('AGENT_QORVA_ACTION_TIMEOUT_MS', ACTION_TIMEOUT_MS);
    this.navigationTimeoutMs =
      timeouts.navigationMs || timeoutFromEnv('AGENT_QORVA_NAVIGATION_TIMEOUT_MS', NAVIGATION_TIMEOUT_MS);
    this.browser = null;
    this.context = null;
    this.pages = [];
    this.recorderScripts = new Set();
  }

  page() {
    const page = this.pages[this.pages.length - 1];
    if (!page) throw new RunnerError('no browser is open; send launch first', 'notLaunched');
    return page;
  }

  adoptPage(page) {
    this.pages.push(page);
    page.on('close', () => {
      this.pages = this.pages.filter((p) => p !== page);
    });
    // A native dialog would block every later command: alerts are
    // acknowledged, questions answered with their cancel button.
    page.on('dialog', (dialog) => {
      (dialog.type() === 'alert' ? dialog.accept() : dialog.dismiss()).catch(() => {});
    });
  }

  async launch(params) {
    const executablePath = requireText(params, 'browserExecutable');
    await this.close();
    const headless = (params && params.headless === true) || !hasDisplay();
    const { chromium } = playwright();
    // The browser's profile and artifacts folder are made in a folder of its
    // own, and so is Chromium's socket folder where its path fits there;
    // else it goes where it went without one.
    const owned = await ownedBrowserFolder();
    const chromiumTmp = owned && socketFits(owned.folder) ? owned.folder : os.tmpdir();
    const temp = browserTempFolder(chromiumTmp);
    const env = temp.env || (owned ? { ...process.env, TMPDIR: chromiumTmp } : null);
    const release = () => {
      temp.release();
      if (owned) owned.release();
    };
    let browser;
    try {
      browser = await whileTmpdirIs(owned && owned.folder, () =>
        chromium.launch({
          executablePath,
          headless,
          // The sandbox needs an unprivileged user; only root goes without it.
          chromiumSandbox: !isRoot(),
          args: CHROMIUM_FLAGS,
          timeout: LAUNCH_TIMEOUT_MS,
          handleSIGINT: false,
          handleSIGTERM: false,
          handleSIGHUP: false,
          ...(env ? { env } : {}),
        }),
      );
    } catch (error) {
      release();
      throw error;
    }
    this.browser = browser;
    browser.on('disconnected', () => {
      release();
      if (this.browser === browser) this.forget();
    });
    // A context is the incognito profile: nothing survives into the next launch.
    // The page's content policy is bypassed so that the sensitive-field mask
    // (an inline style) always applies; a page cannot opt out of masking.
    this.context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
    this.context.setDefaultTimeout(this.actionTimeoutMs);
    this.context.setDefaultNavigationTimeout(this.navigationTimeoutMs);
    await this.context.addInitScript({ content: TOOLBAR_SCRIPT });
    await this.context.addInitScript({ content: FIELD_MARKS_SCRIPT });
    this.context.on('page', (page) => this.adoptPage(page));
    await this.context.newPage();
    return { browserVersion: browser.version(), headless };
  }

  forget() {
    this.browser = null;
    this.context = null;
    this.pages = [];
    this.recorderScripts = new Set();
  }

  async close() {
    const browser = this.browser;
    this.forget();
    if (!browser) return { closed: false };
    let timer;
    const deadline = new Promise((resolve) => {
      timer = setTimeout(resolve, CLOSE_TIMEOUT_MS);
    });
    await Promise.race([browser.close().catch(() => {}), deadline]);
    clearTimeout(timer);
    return { closed: true };
  }

  async pageState(page) {
    let title = '';
    try {
      title = await page.title();
    } catch {
      // A page in the middle of a navigation has no title yet.
    }
    return { url: page.url(), title };
  }

  async navigate(params) {
    const url = requireText(params, 'url');
    checkNavigationUrl(url);
    const page = this.page();
    let response;
    try {
      response = await page.goto(url, { waitUntil: 'domcontentloaded' });
    } catch (error) {
      if (!isTimeout(error)) throw error;
      await this.stopLoading(page);
      throw new RunnerError(
        `the page ${shownUrl(url)} did not finish loading within ${this.navigationTimeoutMs} ms`,
        'navigationTimeout',
      );
    }
    return { ...(await this.pageState(page)), status: response ? response.status() : null };
  }

  // A page that outran the navigation limit goes on loading, and every later
  // reading of it (its state, its sensitive fields, the snapshot, the
  // screenshot) would wait for the document still to come: the browser stops
  // it where it is, an answer not yet begun included, so the navigation ends
  // with its limit and the page is read as it stands.
  async stopLoading(page) {
    const stop = (async () => {
      const session = await page.context().newCDPSession(page);
      try {
        await session.send('Page.stopLoading');
      } finally {
        await session.detach().catch(() => {});
      }
    })();
    let timer;
    const limit = new Promise((resolve) => {
      timer = setTimeout(resolve, STOP_LOADING_MS);
    });
    // A page that has gone has nothing left to stop.
    await Promise.race([stop.catch(() => {}), limit]);
    clearTimeout(timer);
  }

  // Evaluates a page script; a navigation that replaces the document in the
  // middle of it is waited out and the script tried once more, so a page
  // change never ends a session.
  async evaluate(script) {
    const page = this.page();
    try {
      return await page.evaluate(script);
    } catch (error) {
      if (!isNavigationRace(error)) throw error;
      const current = this.page();
      await current.waitForLoadState('domcontentloaded', { timeout: NEW_DOCUMENT_WAIT_MS }).catch(() => {});
      return await current.evaluate(script);
    }
  }

  async observe(params) {
    const value = await this.evaluate(requireText(params, 'script'));
    return value === undefined ? null : value;
  }

  // Every picture is masked here, whatever the caller did before.
  async screenshot(params) {
    return maskedScreenshot(this.page(), params && params.fullPage === true);
  }

  async snapshot(params) {
    return decisionSnapshot(this.page(), params || {});
  }

  async installRecorder(params) {
    const script = requireText(params, 'script');
    // The init script brings the recorder back after every navigation; the
    // evaluation installs it in the page that is already open.
    if (!this.recorderScripts.has(script)) {
      await this.context.addInitScript({ content: script });
      this.recorderScripts.add(script);
    }
    await this.evaluate(script);
    return { installed: true };
  }

  async drainRecordedEvents(params) {
    const value = await this.evaluate(requireText(params, 'script'));
    return Array.isArray(value) ? value : [];
  }

  locatorFor(params) {
    const page = this.page();
    const selector = optionalText(params, 'selector');
    const ref = optionalText(params, 'ref');
    // The first match: an agent's selector may well match a list of rows.
    if (selector) return page.locator(selector).first();
    if (ref) return page.locator(`aria-ref=${ref}`).first();
    return null;
  }

  // The locator of an action once it matches an element. Nothing matching
  // is only worth the full action limit while the page is still loading or
  // busy on the network: once it has settled, a short grace decides. A new
  // document during the grace starts the wait again, as the element may be
  // on it. An element that is there but hidden or disabled is the action's
  // own wait, to the full limit.
  async target(locator, action, deadline) {
    if (!locator) throw new RunnerError(`action ${action} needs a selector or a ref`, 'invalidParams');
    const page = this.page();
    let navigated = false;
    const onNavigated = (frame) => {
      if (frame === page.mainFrame()) navigated = true;
    };
    const whole = `within ${this.actionTimeoutMs} ms`;
    page.on('framenavigated', onNavigated);
    try {
      while (!(await matchesAny(locator))) {
        const settled = await withinTime(page.waitForLoadState('networkidle', { timeout: timeLeft(deadline) }));
        const grace = Math.min(MISSING_GRACE_MS, deadline - Date.now());
        if (!settled || grace <= 0) throw new ElementMissing(whole);
        navigated = false;
        const appeared = await withinTime(locator.waitFor({ state: 'attached', timeout: grace }));
        if (appeared || navigated) continue;
        throw new ElementMissing(grace === MISSING_GRACE_MS ? `for ${grace} ms after the page had settled` : whole);
      }
    } finally {
      page.off('framenavigated', onNavigated);
    }
    return locator;
  }

  async scroll(locator, value, deadline) {
    if (locator) {
      await (await this.target(locator, 'scroll', deadline)).scrollIntoViewIfNeeded({ timeout: timeLeft(deadline) });
      return;
    }
    const direction = (value || 'down').trim().toLowerCase();
    await this.page().evaluate((where) => {
      const step = Math.round(window.innerHeight * 0.8);
      const moves = {
        up: () => window.scrollBy(0, -step),
        down: () => window.scrollBy(0, step),
        top: () => window.scrollTo(0, 0),
        bottom: () => window.scrollTo(0, document.documentElement.scrollHeight),
        left: () => window.scrollBy(-step, 0),
        right: () => window.scrollBy(step, 0),
      };
      (moves[where] || moves.down)();
    }, direction);
  }

  async assertText(locator, expected, deadline) {
    const page = this.page();
    if (expected === null || expected === '') {
      const visible = locator ? await locator.isVisible() : true;
      return { passed: visible, actual: null };
    }
    const from = locator ? await this.target(locator, 'assert', deadline) : page.locator('body');
    const text = await from.innerText({ timeout: timeLeft(deadline) });
    return { passed: text.includes(expected), actual: text.slice(0, ASSERT_TEXT_LIMIT) };
  }

  // What the agent needs to choose its next step when an element action
  // failed: whether the element is there at all, on which page, or why not.
  async explainActionFailure(error, action, params, locator) {
    if (error instanceof RunnerError) return error;
    const page = this.pages[this.pages.length - 1];
    const where = page ? `the page ${shownUrl(page.url())}` : 'no open page';
    const selector = optionalText(params, 'selector');
    const target = selector ? `selector ${JSON.stringify(selector)}` : `ref ${optionalText(params, 'ref')}`;
    // A ref names an element of the snapshot it came from; after a
    // navigation or a re-render it points at nothing.
    const noMatch = (waited) =>
      new RunnerError(
        `no element matches ${target} on ${where} ${waited}${selector ? '' : ' (refs are only valid for the latest snapshot of this page)'}`,
        'notFound',
      );
    if (error instanceof ElementMissing) return noMatch(error.waited);
    if (!isTimeout(error)) {
      const text = String(error && error.message);
      if (/Execution context was destroyed|frame was detached|not attached to the DOM/i.test(text)) {
        return new RunnerError(`the page navigated away during ${action} on ${target}; it is now ${where}`, 'navigated');
      }
      return error;
    }
    if (!locator) return new RunnerError(`${action} did not finish within ${this.actionTimeoutMs} ms on ${where}`, 'actionTimeout');
    const count = await locator.count().catch(() => null);
    if (count === 0) return noMatch(`within ${this.actionTimeoutMs} ms`);
    const visible = await locator.isVisible().catch(() => null);
    const enabled = await locator.isEnabled().catch(() => null);
    const state = visible === false ? 'hidden' : enabled === false ? 'disabled' : 'not ready';
    return new RunnerError(
      `the element of ${target} on ${where} stayed ${state} for ${action} within ${this.actionTimeoutMs} ms`,
      'notActionable',
    );
  }

  async execute(params) {
    const action = requireText(params, 'action');
    const value = optionalText(params, 'value');
    const locator = this.locatorFor(params);
    const deadline = Date.now() + this.actionTimeoutMs;
    try {
      return await this.performAction(action, value, locator, params, deadline);
    } catch (error) {
      throw await this.explainActionFailure(error, action, params, locator);
    }
  }

  async performAction(action, value, locator, params, deadline) {
    let outcome = {};
    const timeout = () => ({ timeout: timeLeft(deadline) });
    switch (action) {
      case 'click':
        await (await this.target(locator, action, deadline)).click(timeout());
        break;
      case 'fill': {
        const field = await this.target(locator, action, deadline);
        await field.fill(value || '', timeout());
        // The server keeps what went into a sensitive field out of the
        // agent's own history; only the runner can tell which field it was.
        const secure = await field.evaluate((element, list) => element.matches(list), MASK_SELECTORS.join(',')).catch(() => false);
        if (secure) outcome = { secure: true };
        break;
      }
      case 'select':
      case 'selectOption':
        await (await this.target(locator, action, deadline)).selectOption(value || '', timeout());
        break;
      case 'press': {
        if (!value) throw new RunnerError('action press needs a key as value', 'invalidParams');
        if (locator) await (await this.target(locator, action, deadline)).press(value, timeout());
        else await this.page().keyboard.press(value);
        break;
      }
      case 'scroll':
        await this.scroll(locator, value, deadline);
        break;
      case 'assert':
        outcome = await this.assertText(locator, optionalText(params, 'expected'), deadline);
        break;
      default:
        throw new RunnerError(`action ${action} is not supported`, 'unsupportedAction');
    }
    return { action, ...outcome, ...(await this.pageState(this.page())) };
  }

  async handle(command, params) {
    switch (command) {
      case 'launch':
        return this.launch(params);
      case 'close':
        return this.close();
      case 'navigate':
        return this.navigate(params);
      case 'observe':
      case 'probe':
        return this.observe(params);
      case 'execute':
        return this.execute(params);
      case 'screenshot':
        return this.screenshot(params);
      case 'snapshot':
        return this.snapshot(params);
      case 'installRecorder':
        return this.installRecorder(params);
      case 'drainRecordedEvents':
        return this.drainRecordedEvents(params);
      default:
        throw new RunnerError(`browser command ${command} is not supported`, 'unsupportedCommand');
    }
  }
}

module.exports = { BrowserController, CHROMIUM_FLAGS, checkNavigationUrl };
