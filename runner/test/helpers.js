'use strict';
// Starting the runner as the server does (its own Node, the entry script,
// the runner folder as working folder) and speaking the line protocol to it.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');
const { MASK_COLOUR } = require('../lib/capture');

const RUNNER_ROOT = path.resolve(__dirname, '..');
const CHROMIUM = process.env.QORVA_TEST_CHROMIUM || '/usr/bin/chromium';

function startRunner(env = {}) {
  const child = spawn(process.execPath, [path.join(RUNNER_ROOT, 'runner.js')], {
    cwd: RUNNER_ROOT,
    env: { ...process.env, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const answers = new Map();
  const waiting = new Map();
  const stdoutLines = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    stdoutLines.push(line);
    const answer = JSON.parse(line);
    const resolve = waiting.get(answer.id);
    if (resolve) {
      waiting.delete(answer.id);
      resolve(answer);
    } else {
      answers.set(answer.id, answer);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let nextId = 1;
  return {
    child,
    exited,
    stdoutLines,
    stderr: () => stderr,
    writeLine(text) {
      child.stdin.write(text + '\n');
    },
    answer(id) {
      if (answers.has(id)) {
        const found = answers.get(id);
        answers.delete(id);
        return Promise.resolve(found);
      }
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    send(domain, command, params = {}) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ ...params, id, domain, command }) + '\n');
      return this.answer(id);
    },
  };
}

// The process ids below `pid` (children, grandchildren, ...), read from /proc.
function descendants(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // The process ended while the folder was read.
    }
  }
  const found = [];
  const frontier = [pid];
  while (frontier.length) {
    const parent = frontier.pop();
    for (const [child, ppid] of parents) {
      if (ppid === parent) {
        found.push(child);
        frontier.push(child);
      }
    }
  }
  return found;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function waitFor(check, limitMs = 15000) {
  const until = Date.now() + limitMs;
  while (Date.now() < until) {
    if (await check()) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

// Each test of a file gets a page of its own in the one browser: a
// navigation a test leaves running (a page leading on to another, a late
// redirect) can never land in the next test's page. The controller drives
// the page opened last; the test's page is closed after it, so the one
// before it never shows again.
function pagePerTest(session) {
  let own = null;
  test.beforeEach(async () => {
    // A file may close its browser in its last cases; those open their own.
    if (session.browser?.context) own = await session.browser.context.newPage();
  });
  test.afterEach(async () => {
    const page = own;
    own = null;
    if (page) await page.close().catch(() => {});
  });
}

// Waits until the controlled page's address ends with `pathname` and that
// document has reached `state`: a wait that holds across the navigations
// leading there, as a page read in between may be torn down under it.
async function waitForPath(browser, pathname, state = 'load') {
  const page = browser.page();
  await page.waitForURL((address) => address.pathname === pathname, { waitUntil: state });
  return page;
}

// The main-frame navigations of `page` from now on, as the paths asked
// for (`requested`) and the paths the page came to show (`navigated`, also
// a change of address within the document), so a test can show where an
// action led, or that it led nowhere.
function watchNavigations(page) {
  const seen = { requested: [], navigated: [] };
  const pathOf = (address) => new URL(address).pathname;
  const onRequest = (request) => {
    if (request.isNavigationRequest() && request.frame() === page.mainFrame()) seen.requested.push(pathOf(request.url()));
  };
  const onNavigated = (frame) => {
    if (frame === page.mainFrame()) seen.navigated.push(pathOf(frame.url()));
  };
  page.on('request', onRequest);
  page.on('framenavigated', onNavigated);
  seen.stop = () => {
    page.off('request', onRequest);
    page.off('framenavigated', onNavigated);
    return { requested: seen.requested, navigated: seen.navigated };
  };
  return seen;
}

// The sample product on a free port and a headless Chromium driven by the
// runner's browser controller, started before a file's tests and closed
// after them. The returned object's `app` and `browser` are set once started.
function useSampleAppBrowser() {
  const { BrowserController } = require('../lib/browser');
  const { startSampleApp } = require(path.resolve(__dirname, '../../tests/fakes/sample_app_server.js'));
  const session = { app: null, browser: null };
  test.before(async () => {
    session.app = await startSampleApp(0);
    session.browser = new BrowserController();
    await session.browser.handle('launch', { browserExecutable: CHROMIUM, incognito: true, headless: true });
  });
  pagePerTest(session);
  test.after(async () => {
    await session.browser?.close();
    if (session.app) await new Promise((resolve) => session.app.server.close(resolve));
  });
  return session;
}

// A site served on a free loopback port and a headless Chromium driven by
// the runner's browser controller: `start` (run before the file's tests)
// answers the http server to listen with; the returned object's `origin`
// and `browser` are set once started, and both are closed after the tests.
function useServedSiteBrowser(start) {
  const { BrowserController } = require('../lib/browser');
  const session = { origin: null, browser: null, server: null };
  test.before(async () => {
    session.server = await start();
    await new Promise((resolve) => session.server.listen(0, '127.0.0.1', resolve));
    session.origin = `http://127.0.0.1:${session.server.address().port}`;
    session.browser = new BrowserController();
    await session.browser.handle('launch', { browserExecutable: CHROMIUM, incognito: true, headless: true });
  });
  pagePerTest(session);
  test.after(async () => {
    await session.browser?.close();
    if (session.server) await new Promise((resolve) => session.server.close(resolve));
  });
  return session;
}

// The share of `box`'s pixels (a decoded PNG's) painted in the mask colour;
// a 4 px margin is left out (a field's rounded corners blend into the page).
function maskedShare(png, box) {
  const [red, green, blue] = MASK_COLOUR.match(/\d+/g).map(Number);
  let painted = 0;
  let all = 0;
  for (let y = Math.ceil(box.y) + 4; y < Math.floor(box.y + box.height) - 4; y += 1) {
    for (let x = Math.ceil(box.x) + 4; x < Math.floor(box.x + box.width) - 4; x += 1) {
      const at = (png.width * y + x) * 4;
      all += 1;
      if (png.data[at] === red && png.data[at + 1] === green && png.data[at + 2] === blue) painted += 1;
    }
  }
  assert.ok(all > 0, `the box ${JSON.stringify(box)} holds pixels`);
  return painted / all;
}

module.exports = {
  maskedShare,
  startRunner,
  descendants,
  alive,
  waitFor,
  waitForPath,
  pagePerTest,
  watchNavigations,
  useSampleAppBrowser,
  useServedSiteBrowser,
  RUNNER_ROOT,
  CHROMIUM,
};
