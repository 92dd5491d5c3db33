// Shared pieces of the browser tests: the real server program on a free
// loopback port with a fresh working folder, Debian's Chromium driven by
// playwright-core, a guard that records every request leaving 127.0.0.1,
// full-page screenshots kept as test artefacts, and a small API client.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, afterEach, before, beforeEach } from 'node:test';

const env = process.env;
export const SERVER_BIN = env.QORVA_SERVER_BIN;
export const CHROMIUM = env.QORVA_CHROMIUM || '/usr/bin/chromium-headless-shell';
export const ARTIFACTS = env.QORVA_TEST_ARTIFACTS || join(tmpdir(), 'qorva-browser-artifacts');
const require = createRequire(join(env.QORVA_UI_APP || '', 'package.json'));
const { chromium } = require('playwright-core');

// API areas whose routes this build serves. A browser test of an area that is
// not listed here is reported as skipped, never as passed; an area joins the
// list when its routes land.
export const AREAS_IN_BUILD = new Set([
  'system', 'models', 'settings', 'account', 'readiness', 'products', 'outline', 'projects', 'packages', 'blog', 'chapters',
  'drafts', 'authoring', 'website', 'extraction',
]);
export function needs(...areas) {
  const missing = areas.filter((area) => !AREAS_IN_BUILD.has(area));
  return missing.length === 0 ? {} : { skip: `needs the ${missing.join(', ')} routes, not in this build yet` };
}

// Generous: CI machines are small and run several tests at once.
export const WAIT_MS = 60000;

// Sockets in the listening state on this machine, from the kernel's tables.
function listeningSockets() {
  const found = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    // slot, local address:port, remote, state, queues, timer, retransmits, uid, time-out, inode
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A') continue;
      const local = fields[1];
      found.push({ port: parseInt(local.slice(local.lastIndexOf(':') + 1), 16), inode: fields[9] });
    }
  }
  return found;
}

// Inodes of the sockets among the open files of process `pid`.
function socketInodes(pid) {
  const inodes = new Set();
  let entries = [];
  try {
    entries = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return inodes;
  }
  for (const fd of entries) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (match) inodes.add(match[1]);
    } catch {
      // closed while it was looked at
    }
  }
  return inodes;
}

// The port the server process `pid` itself listens on (`port`, or any when
// 0); null while it does not yet. A port chosen free a moment before may
// have been taken since by a program running alongside, so a listener there
// that is not the server's own is an error, never taken for the server.
function ownListeningPort(pid, port) {
  // The kernel's table first: a socket opened in between is then already
  // among the process's files when they are read.
  const listeners = listeningSockets();
  const own = socketInodes(pid);
  const ours = socketInodes(process.pid);
  for (const listener of listeners) {
    if (!own.has(listener.inode) || ours.has(listener.inode)) continue;
    if (port === 0 || listener.port === port) return listener.port;
  }
  if (port !== 0 && listeners.some((listener) => listener.port === port)) {
    throw new Error(`port ${port} is held by another program, not by the server started here (pid ${pid})`);
  }
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The server on a free port, confirmed to be its own listener (a port found
// free may be taken by another program before the server binds it; the
// server then starts again on another); `reuse` restarts on the port and
// working folder of a server stopped with keep.
export async function startServer(extraEnv = {}, reuse = null) {
  if (!SERVER_BIN) throw new Error('QORVA_SERVER_BIN is not set');
  const dir = reuse?.dir ?? mkdtempSync(join(tmpdir(), 'qorva-browser-'));
  const output = join(dir, 'server-output.txt');
  const childEnv = {};
  for (const [name, value] of Object.entries(env)) {
    if (!name.startsWith('QORVA_')) childEnv[name] = value;
  }
  Object.assign(childEnv, {
    QORVA_WORKDIR: dir,
    QORVA_DATA_ROOT: join(dir, 'data'),
    QORVA_LOG_LEVEL: 'warn',
    NO_COLOR: '1',
    ...extraEnv,
  });
  const deadline = Date.now() + WAIT_MS * 2;
  let port;
  let child;
  let exited;
  for (let attempt = 1; ; attempt += 1) {
    port = reuse?.port ?? (await freePort());
    childEnv.QORVA_BIND = `127.0.0.1:${port}`;
    const log = openSync(output, 'a');
    const start = statSync(output).size;
    child = spawn(SERVER_BIN, [], { cwd: dir, env: childEnv, stdio: ['ignore', log, log] });
    closeSync(log);
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    let taken = null;
    for (;;) {
      try {
        if (ownListeningPort(child.pid, port) !== null) break;
      } catch (error) {
        taken = error;
        break;
      }
      if (child.exitCode !== null) {
        if (readFileSync(output, 'utf8').slice(start).includes('code=server.bindFailed')) {
          taken = new Error(`port ${port} was taken by another program before the server bound it`);
          break;
        }
        throw new Error(`server exited with ${child.exitCode}; see ${output}`);
      }
      if (Date.now() > deadline) throw new Error('server did not listen in time');
      await sleep(50);
    }
    if (taken === null) break;
    child.kill('SIGKILL');
    await exited;
    if (reuse || attempt >= 5) throw taken;
  }
  const url = `http://127.0.0.1:${port}`;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}; see ${output}`);
    try {
      const reply = await fetch(`${url}/api/v1/health`);
      if (reply.ok) break;
    } catch {
      // not answering yet
    }
    if (Date.now() > deadline) throw new Error('server did not answer /api/v1/health in time');
    await sleep(100);
  }
  return {
    url,
    port,
    dir,
    api: apiClient(url),
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), WAIT_MS);
        await exited;
        clearTimeout(timer);
      }
      if (!keep) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The last `count` lines of the server's output and of each of its log files
// (its working folder's "logs"), for a failure message: what the server did
// while the page waited.
export function serverLogTail(target, count = 40) {
  const files = [join(target.dir, 'server-output.txt')];
  try {
    for (const name of readdirSync(join(target.dir, 'logs')).sort()) {
      if (name.endsWith('.log')) files.push(join(target.dir, 'logs', name));
    }
  } catch {
    // no log folder yet
  }
  const parts = [];
  for (const file of files) {
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    const lines = text.trimEnd().split('\n').filter((line) => line !== '');
    if (lines.length > 0) parts.push(`-- ${file}\n${lines.slice(-count).join('\n')}`);
  }
  return parts.join('\n') || '(the server wrote no log)';
}

// The proof the server at `base` gives its interface, which every request
// that starts work must carry in `X-Qorva-Proof`; asked again when `fresh`.
const proofs = new Map();
export async function interfaceProof(base, fresh = false) {
  if (fresh || !proofs.has(base)) {
    const reply = await fetch(`${base}/api/v1/interface-proof`);
    if (!reply.ok) throw new Error(`the interface proof answered ${reply.status}`);
    proofs.set(base, (await reply.json()).proof);
  }
  return proofs.get(base);
}

// A fetch under the server at `base` the way the interface makes it: with the proof.
export async function provedFetch(base, path, init = {}) {
  const send = async (fresh) => fetch(`${base}${path}`, {
    ...init,
    headers: { ...(init.headers ?? {}), 'X-Qorva-Proof': await interfaceProof(base, fresh) },
  });
  const reply = await send(false);
  if (reply.status !== 403) return reply;
  const text = await reply.clone().text();
  return text.includes('http.interfaceProofMissing') ? send(true) : reply;
}

// JSON calls for setting up and checking state behind the page's back.
export function apiClient(base) {
  const call = async (method, path, body) => {
    const reply = await provedFetch(base, `/api/v1${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    const value = text && reply.headers.get('content-type')?.includes('json') ? JSON.parse(text) : text;
    if (!reply.ok) throw new Error(`${method} ${path} answered ${reply.status}: ${text}`);
    return value;
  };
  return {
    get: (path) => call('GET', path),
    post: (path, body) => call('POST', path, body ?? {}),
    patch: (path, body) => call('PATCH', path, body),
    put: (path, body) => call('PUT', path, body),
    del: (path) => call('DELETE', path),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Every Content-Security-Policy violation that any page or frame of any
// context opened by openPage reported, whatever the test. The pages run with
// the server's policies on: a violation is either something the server's own
// pages need and their policy forbids, or markup that should never have
// reached the page. Either way the test during which it happened fails.
const cspViolations = [];
const plantedViolations = [];
afterEach(() => {
  const planted = plantedViolations.splice(0);
  const seen = cspViolations.splice(0).filter((violation) => !planted.some((expected) => expected(violation)));
  assert.deepEqual(seen, [], 'Content-Security-Policy violations were reported');
});
const CSP_MESSAGE = /Content Security Policy/i;

// Each case's own limit (QORVA_BROWSER_CASE_LIMIT_MS, set by the test
// command): a case still running then has its browser contexts closed, so
// that whatever it waits for in the browser gives up at once and the case
// fails by its name, with the limit said, instead of waiting out the whole
// file's bound. The file's other cases run on.
const CASE_LIMIT_MS = Number(env.QORVA_BROWSER_CASE_LIMIT_MS) || 0;
const openContexts = new Set();
let caseTimer = null;
let caseOverLimit = null;
beforeEach((t) => {
  caseOverLimit = null;
  if (!CASE_LIMIT_MS) return;
  caseTimer = setTimeout(() => {
    caseOverLimit = t.name;
    process.stderr.write(`the case "${t.name}" is still running after its limit of ${CASE_LIMIT_MS} ms: its browser contexts are closed\n`);
    for (const context of openContexts) void context.close().catch(() => undefined);
  }, CASE_LIMIT_MS);
  caseTimer.unref();
});
afterEach(() => {
  clearTimeout(caseTimer);
  const over = caseOverLimit;
  caseOverLimit = null;
  if (over) throw new Error(`the case "${over}" ran past its limit of ${CASE_LIMIT_MS} ms`);
});

// A test that plants hostile markup in the documents expects the policy to
// refuse what the markup carries: `expected(violation)` tells its refusals
// from the rest, which still fail the test. Parsing markup that holds event
// handler attributes is refused (and reported) even in the sanitiser's inert
// copy, before the attributes are removed, so planting them is enough.
export function expectPlantedViolations(expected) {
  plantedViolations.push(expected);
}

// The refusal of an inline event handler attribute, as the console and the
// document's own event report it.
export const inlineHandlerRefused = (violation) =>
  violation.directive === 'script-src-attr' || /inline event handler/i.test(violation.message ?? '');

// A page whose every request and WebSocket is recorded; anything addressed
// to another host is refused and kept in `outside` for the test to assert on.
// `locale` is the browser's language (the interface starts in it), `viewport`
// the window's size (a desktop's unless told). Policy
// violations of its pages and frames land in the list above, both from the
// console and from the documents' own securitypolicyviolation events.
// `phone` makes the page a phone's: touch, a mobile viewport and 3 device pixels a CSS pixel.
// `zoom` is the browser's zoom as a factor (4: 400 %), which shows the page
// on a window `zoom` times the viewport's size in device pixels.
export async function openPage(browser, server, { locale = 'zh-CN', viewport = { width: 1280, height: 900 }, phone = false, zoom = null } = {}) {
  const context = await browser.newContext({
    viewport, locale, ...(phone ? { hasTouch: true, isMobile: true, deviceScaleFactor: 3 } : {}), ...(zoom ? { deviceScaleFactor: zoom } : {}),
  });
  context.setDefaultTimeout(WAIT_MS);
  openContexts.add(context);
  context.on('close', () => openContexts.delete(context));
  context.on('console', (message) => {
    if (message.type() === 'error' && CSP_MESSAGE.test(message.text())) {
      cspViolations.push({ page: message.page()?.url() ?? '', message: message.text() });
    }
  });
  await context.exposeBinding('__qorvaPolicyViolation', ({ frame }, report) => {
    cspViolations.push({ page: frame?.url() ?? '', ...report });
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      const report = window.__qorvaPolicyViolation;
      if (typeof report === 'function') {
        report({ directive: event.effectiveDirective, blocked: String(event.blockedURI), source: String(event.sourceFile) });
      }
    });
  });
  const seen = { requests: [], outside: [], sockets: [], pageErrors: [] };
  const local = (text) => {
    try {
      const url = new URL(text);
      return url.hostname === '127.0.0.1' && url.port === String(server.port);
    } catch {
      return false;
    }
  };
  await context.route('**/*', async (route) => {
    const target = route.request().url();
    seen.requests.push(target);
    if (local(target) || target.startsWith('data:') || target.startsWith('about:')) await route.continue();
    else {
      seen.outside.push(target);
      await route.abort();
    }
  });
  const page = await context.newPage();
  requestsInFlight(page);
  page.on('websocket', (socket) => {
    seen.sockets.push(socket.url());
    if (!local(socket.url().replace(/^ws/, 'http'))) seen.outside.push(socket.url());
  });
  page.on('pageerror', (error) => seen.pageErrors.push(String(error)));
  return { page, context, seen };
}

// Waits for `probe()` (awaited) to give a truthy value and returns it;
// fails after WAIT_MS naming `what` (or what `what()` says then, for a
// message that shows the last state seen).
export async function until(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(50);
  }
}

// The card (else the page's main area) around `control`, marked as the box
// the focus must stay in when the control goes.
export function markFocusBox(control) {
  return control.evaluate((element) => {
    document.querySelectorAll('[data-focus-walk]').forEach((box) => box.removeAttribute('data-focus-walk'));
    (element.closest('section.card') ?? element.closest('main'))?.setAttribute('data-focus-walk', '');
  });
}

// Waits for the keyboard's focus to be on a control still shown in the box
// `markFocusBox` marked (in the main area once that box has gone; on the
// page's heading for a box without one of its own), never on the page
// itself; `when` says at which point of the walk.
export async function focusStaysInBox(page, when) {
  let last = 'nothing yet';
  await until(() => `the focus to be in the same card or section ${when} (it is on ${last})`, async () => {
    const where = await page.evaluate(() => {
      const at = document.activeElement;
      const box = document.querySelector('[data-focus-walk]') ?? document.querySelector('main');
      const name = !at || at === document.body ? 'the page itself'
        : `${at.tagName.toLowerCase()} "${(at.getAttribute('aria-label') ?? at.textContent ?? '').trim().slice(0, 40)}"`;
      const shown = !!at && at !== document.body && at.isConnected && !at.disabled && at.getClientRects().length > 0;
      const headless = !!box && ![...box.querySelectorAll('h1, h2, h3')].some((heading) => heading.closest('section.card, main') === box);
      return { name, inside: shown && (!!box?.contains(at) || (headless && at === document.querySelector('main h1'))) };
    });
    last = where.name;
    return where.inside;
  });
}

// The page's requests that have not ended yet, followed from the page's
// opening (openPage) or else from the first look.
const trackedRequests = new WeakMap();
function requestsInFlight(page) {
  let tracked = trackedRequests.get(page);
  if (!tracked) {
    tracked = { open: new Set(), started: 0 };
    const ended = (request) => tracked.open.delete(request);
    page.on('request', (request) => {
      tracked.open.add(request);
      tracked.started += 1;
    });
    page.on('requestfinished', ended);
    page.on('requestfailed', ended);
    trackedRequests.set(page, tracked);
  }
  return tracked;
}

// How long a page may take to settle before the test fails saying so.
const SETTLE_MS = 15000;

// The page has taken in what it was just handed, before a test looks for
// something that must not have happened: no request of the page is in
// flight, and two frames and the effects after them passed without a new
// one starting (an answer rendered, and what its rendering asks for
// answered too). Fails after SETTLE_MS naming what is still in flight.
export async function pageSettled(page) {
  const tracked = requestsInFlight(page);
  const deadline = Date.now() + SETTLE_MS;
  for (;;) {
    if (tracked.open.size === 0) {
      const started = tracked.started;
      // Two frames, then a task: Preact renders before a frame and runs
      // its effects after one.
      await page.evaluate(
        () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))),
      );
      if (tracked.open.size === 0 && tracked.started === started) return;
    }
    if (Date.now() > deadline) {
      const open = [...tracked.open].map((request) => `${request.method()} ${request.url()}`);
      throw new Error(`the page did not settle within ${SETTLE_MS} ms; in flight: ${open.join(', ') || 'none, but new requests kept starting'}`);
    }
    await sleep(10);
  }
}

// The page coming back to the front, as the browser tells it when the user
// returns to its tab or window (a headless page never loses the front by
// itself, so the events are sent too).
export async function backInFront(page) {
  await page.bringToFront();
  await page.evaluate(() => {
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('focus'));
  });
}

// Whether a routed request failed because its page, context or browser was
// closed meanwhile (an answer fetched just before the close is disposed with it).
function closedUnderneath(error) {
  return /has been closed|Target closed|Browser closed|response has been disposed/i.test(String(error?.message ?? error));
}

// Holds back the answer to the page's first request matching `url` (a
// Playwright URL matcher). The request reaches the server at once, so its
// answer tells the state from before whatever the test does next; the page
// gets it on `release()`, and `delivered` settles once it has. Later
// requests pass.
export async function holdFirstAnswer(page, url) {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  let handedOver;
  const delivered = new Promise((resolve) => {
    handedOver = resolve;
  });
  let requests = 0;
  await page.route(url, async (route) => {
    requests += 1;
    const first = requests === 1;
    try {
      const response = await route.fetch();
      if (first) await held;
      await route.fulfill({ response });
    } catch (error) {
      // The test ended and closed its page while the answer was held: there
      // is nobody left to hand it to. Any other failure is the test's.
      if (!closedUnderneath(error)) throw error;
    } finally {
      if (first) handedOver();
    }
  });
  return { release, delivered };
}

// The page's WebSocket passed through the test, set up before the page
// loads: events whose type is in `dropped` never reach the page, as if sent
// while its connection was down; `reconnect()` ends the page's connection
// as a network fault would and settles once the server has greeted the
// page's next one.
export async function relayWebSocket(page) {
  const dropped = new Set();
  const sockets = [];
  const greeted = new Set();
  await page.routeWebSocket(/\/ws$/, (ws) => {
    const upstream = ws.connectToServer();
    sockets.push(ws);
    ws.onMessage((text) => upstream.send(text));
    upstream.onMessage((text) => {
      const { type } = JSON.parse(String(text));
      if (dropped.has(type)) return;
      ws.send(text);
      if (type === 'connected') greeted.add(ws);
    });
  });
  // Settles once the page's latest connection has been greeted.
  const connected = () => until('the server to greet the page', () => greeted.has(sockets.at(-1)));
  return {
    dropped,
    connected,
    async reconnect() {
      await connected();
      const current = sockets.at(-1);
      await current.close();
      await until("the server to greet the page's next connection", () => sockets.at(-1) !== current && greeted.has(sockets.at(-1)));
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// The server and browser of a test file, set up once before its tests and
// closed after them. Importers see them through these live bindings.
// `extraEnv` (or a function that returns it or a promise of it, called in the set-up) is the
// server's added environment.
export let server;
export let browser;
export function useServerAndBrowser(extraEnv = {}) {
  before(async () => {
    server = await startServer(await (typeof extraEnv === 'function' ? extraEnv() : extraEnv));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
}

// The fake model provider (QORVA_FAKE_LLM) on a port of its own: its url,
// a `script` of its next answers, and the child to end.
// The fake model provider of a file's tests, started before them and
// stopped after: the function gives it.
export function useFakeProvider() {
  let provider;
  before(async () => {
    provider = await startProvider();
  });
  after(() => {
    provider?.child.kill('SIGTERM');
  });
  return () => provider;
}

// The default model of the chats: the fake provider at `provider`, made once
// on the file's server.
const writerModels = new Map();
export function useWriterModel(provider) {
  const key = `${server.url} ${provider.url}`;
  if (!writerModels.has(key)) {
    writerModels.set(key, server.api.post('/models', {
      name: 'Writer', provider: 'openai', model: 'writer-1', baseUrl: `${provider.url}/v1`, apiKey: 'sk-test',
      modelType: 'multimodal', useMultimodal: true, isDefault: true, disabled: false,
    }));
  }
  return writerModels.get(key);
}

export async function startProvider() {
  const program = env.QORVA_FAKE_LLM;
  if (!program) throw new Error('QORVA_FAKE_LLM is not set');
  const child = spawn(program, ['0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', () => reject(new Error('fake provider ended')));
  });
  const url = `http://127.0.0.1:${Number(/listening (\d+)/.exec(line)?.[1])}`;
  return {
    child,
    url,
    script: (steps) => fetch(`${url}/__fake/script`, { method: 'POST', body: JSON.stringify(steps) }),
  };
}

// One scripted answer of the fake provider: `status` with the JSON text
// `body`, at once; `extra` overrides members ({ hold: true } keeps the
// request waiting until the test ends).
export function providerStep(status, body, extra = {}) {
  return { status, body, delayMs: 0, bodyDelayMs: 0, contentType: 'application/json', headers: {}, hold: false, ...extra };
}

// A chat completion whose one message says `content`.
export function chatAnswerStep(content, extra = {}) {
  return providerStep(200, JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content } }] }), extra);
}

// The fake cloud platform (QORVA_FAKE_PLATFORM) on a port of its own: its
// url (under the "/pfx" prefix), a `script` of its next answers, the
// `requests` it has seen, and `stop`.
export async function startFakePlatform() {
  const child = spawn(env.QORVA_FAKE_PLATFORM, ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /listening (\d+)/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`fake platform exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    url: `${base}/pfx`,
    script: async (steps) => {
      const reply = await fetch(`${base}/__fake/script`, { method: 'POST', body: JSON.stringify(steps) });
      assert.equal(reply.status, 200);
    },
    requests: async () => (await fetch(`${base}/__fake/requests`)).json(),
    stop: () => child.kill('SIGTERM'),
  };
}

// `user` signed in on the fake platform through the server's own sign-in,
// with the platform offering publishing; the platform answers the account
// calls for as long as it runs.
export async function signInOnPlatform(platform, target, user) {
  const step = (method, path, body, more = {}) => ({ method, path, body: JSON.stringify(body), ...more });
  await platform.script([
    step('GET', '/api/v1/client/projects/name-availability', { available: true }, { repeat: true }),
    step('POST', '/api/v1/client/auth/login', { token: 'session-token', expiresAt: '2027-01-01T00:00:00.000Z', user }),
    step('POST', '/api/v1/client/account/device', {}, { repeat: true }),
    step('GET', '/api/v1/client/account/me', { user, expiresAt: '2027-01-01T00:00:00.000Z' }, { repeat: true }),
    step('GET', '/api/v1/client/capabilities', {
      enabled: true, settingsConfigured: true, certificateReady: true, customDomainsEnabled: true,
      emailAuthEnabled: true, platformDomain: 'platform.test', publicBaseUrl: 'https://platform.test',
    }, { repeat: true }),
  ]);
  await target.api.post('/account/login', { email: user.email, code: '1' });
}

const sql = (text) => `'${text.replaceAll("'", "''")}'`;
// The server may be writing when a test reaches into its database: sqlite3
// waits for the lock (bounded) instead of failing at once.
const SQLITE_WAIT = ['-cmd', '.timeout 10000'];

// Writes `files` (path below the root: content) as a docs tree in the
// server's working folder, `name`/docs, and makes it the product's docs
// folder, straight in the server's database; the root.
export function placeDocsTree(target, productId, name, files) {
  const root = join(target.dir, name, 'docs');
  for (const [path, data] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), data);
  }
  execFileSync('sqlite3', [...SQLITE_WAIT, join(target.dir, 'data', 'qorva.sqlite'),
    `UPDATE project SET docs_path = ${sql(root)} WHERE id = ${productId};`]);
  return root;
}

// A finished extraction run of `modules` for the product, stored as the
// extraction stores it, straight into the server's database; its id.
export function seedExtractionRun(target, productId, modules) {
  const now = new Date().toISOString();
  const statement = `INSERT INTO extraction_run (product_id, status, mode, result_json, created_at, updated_at)
    VALUES (${productId}, 'succeeded', 'headings', ${sql(JSON.stringify(modules))}, ${sql(now)}, ${sql(now)});
    SELECT last_insert_rowid();`;
  return Number(execFileSync('sqlite3', [...SQLITE_WAIT, join(target.dir, 'data', 'qorva.sqlite'), statement]).toString().trim());
}

// A 1x1 PNG.
export const TINY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// An image put beside a chapter through the server's upload route; its
// address relative to the chapter ("12.assets/name.png").
export async function uploadChapterImage(target, productId, nodeId, name) {
  const form = new FormData();
  form.append('file', new Blob([TINY_PNG], { type: 'image/png' }), name);
  const reply = await provedFetch(target.url, `/api/v1/generation/products/${productId}/chapters/${nodeId}/assets`, { method: 'POST', body: form });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`image upload answered ${reply.status}: ${text}`);
  return JSON.parse(text).src;
}

// Runs `statement` on the server's database behind its back (for rows only
// a long job or a restart would leave); what sqlite3 printed.
export function runSql(target, statement) {
  return execFileSync('sqlite3', [...SQLITE_WAIT, join(target.dir, 'data', 'qorva.sqlite'), statement]).toString();
}

// `text` as an SQL string literal.
export const sqlText = sql;
