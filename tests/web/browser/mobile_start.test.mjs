// The mobile start of a batch exploration for an Android product, in both
// interface languages: the device picker lists what the runner (the
// stand-in runner, scripted anew before each listing) sees, a refresh
// lists again, a chosen install package fills the app id, and the start
// command carries the `mobile` record. A machine without adb is told so.
// The refresh, pressed by the keyboard, has the focus again once its list came.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { browser, holdFirstAnswer, openPage, screenshot, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';
import { zipArchive } from './zip.mjs';

let runnerDir;
function answersFile() {
  return join(runnerDir, 'answers.json');
}
// Every listing starts a runner of its own, which reads this file as it starts.
function script(answers) {
  writeFileSync(answersFile(), JSON.stringify(answers));
}
useServerAndBrowser(() => {
  assert.ok(process.env.QORVA_FAKE_RUNNER, 'QORVA_FAKE_RUNNER is not set');
  runnerDir = mkdtempSync(join(tmpdir(), 'qorva-mobile-start-'));
  mkdirSync(join(runnerDir, 'runner'));
  writeFileSync(join(runnerDir, 'runner', 'runner.js'), '// the stand-in runner ignores its script\n');
  script({});
  return {
    QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
    QORVA_AGENT_QORVA_ROOT: join(runnerDir, 'runner'),
    FAKE_RUNNER_ANSWERS: answersFile(),
  };
});
after(() => rmSync(runnerDir, { recursive: true, force: true }));

// An Android binary manifest whose "manifest" element names `pkg`.
function manifestWithPackage(pkg) {
  const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
  const strings = ['manifest', 'package', pkg];
  const offsets = [];
  const parts = [];
  let size = 0;
  for (const text of strings) {
    offsets.push(size);
    const part = Buffer.concat([u16(text.length), ...[...text].map((c) => u16(c.charCodeAt(0))), u16(0)]);
    parts.push(part);
    size += part.length;
  }
  while (size % 4) { parts.push(Buffer.alloc(1)); size += 1; }
  const pool = Buffer.concat([u16(1), u16(28), u32(0), u32(strings.length), u32(0), u32(0), u32(28 + 4 * strings.length), u32(0),
    ...offsets.map(u32), ...parts]);
  pool.writeUInt32LE(pool.length, 4);
  const element = Buffer.concat([u16(0x0102), u16(16), u32(0), u32(1), u32(0xffffffff), u32(0xffffffff), u32(0), u16(20), u16(20),
    u16(1), u16(0), u16(0), u16(0), u32(0xffffffff), u32(1), u32(2), u16(8), Buffer.from([0, 3]), u32(2)]);
  element.writeUInt32LE(element.length, 4);
  const body = Buffer.concat([pool, element]);
  return Buffer.concat([u16(3), u16(8), u32(8 + body.length), body]);
}

async function productWithOutline(name, projectType = 'android') {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', projectType,
  });
  const runId = seedExtractionRun(server, product.id, [{ name: '笔记', features: [{ name: '新建笔记' }] }]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  return product;
}

// The page's "/ws" passes through the test, which keeps every command the page sends.
async function recordCommands(page) {
  const commands = [];
  await page.routeWebSocket(/\/ws$/, (ws) => {
    const upstream = ws.connectToServer();
    ws.onMessage((text) => {
      commands.push(JSON.parse(String(text)));
      upstream.send(text);
    });
    upstream.onMessage((text) => ws.send(text));
  });
  return commands;
}

const TEXTS = {
  'zh-CN': {
    noDevices: '没有找到设备', notReady: 'SM A525F · USB · R58N123ABC（未就绪）', refresh: '刷新设备列表', start: '开始批量探索', adbMissing: '未找到 adb',
    ios: 'iOS 设备需要 macOS 上的 Xcode', offline: '设备已离线',
    noPermissions: 'SM A525F · USB · R58N777XYZ（无权访问）', udev: 'udev 规则',
  },
  'en-US': {
    noDevices: 'No device found', notReady: 'SM A525F · USB · R58N123ABC (not ready)', refresh: 'Refresh the devices', start: 'Start batch exploration',
    adbMissing: 'adb was not found', ios: 'iOS devices need Xcode on macOS', offline: 'The device is offline',
    noPermissions: 'SM A525F · USB · R58N777XYZ (no permission to open it)', udev: 'udev rule',
  },
};

// The refresh of the devices is disabled while the list is read, and so
// loses the keyboard's focus; the list's answer is held past the moment a
// focus keeper that did not wait for the button would have put the focus
// on the card's heading. Once the list comes, well within the keeper's
// wait, the focus is on the refresh again: a second Enter lists again.
test('the devices\' refresh pressed by the keyboard has the focus again once the list came', async () => {
  const texts = TEXTS['en-US'];
  const product = await productWithOutline('keyboard_refresh');
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  try {
    script({ 'mobile devices.list': [{ result: [] }] });
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    const picker = page.getByTestId('mobile-start');
    await picker.getByTestId('mobile-start-no-devices').getByText(texts.noDevices).waitFor();
    const listing = await holdFirstAnswer(page, (url) => url.pathname.endsWith(`/products/${product.id}/mobile/devices`));
    await picker.getByRole('button', { name: texts.refresh }).focus();
    await page.keyboard.press('Enter');
    const refreshIs = (state) => page.waitForFunction(([name, wanted]) => {
      const button = [...document.querySelectorAll('[data-testid="mobile-start"] button')].find((b) => b.textContent.trim() === name);
      if (!button) return false;
      return wanted === 'waiting' ? button.disabled && document.activeElement !== button : document.activeElement === button;
    }, [texts.refresh, state], { timeout: 10000 }).catch(async () => {
      const at = await page.evaluate(() => `${document.activeElement?.tagName} "${(document.activeElement?.textContent ?? '').trim().slice(0, 40)}"`);
      throw new Error(`the refresh ${state === 'waiting' ? 'never waited for its list' : 'never had the focus again'}: the focus is on ${at}`);
    });
    await refreshIs('waiting');
    // A keeper that does not wait moves once the page has settled (a frame
    // and 40 ms, at most 160 ms); the answer then still comes well within
    // the keeper's 1.5 s.
    await new Promise((resolve) => setTimeout(resolve, 200));
    listing.release();
    await listing.delivered;
    await refreshIs('focused');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

for (const [locale, texts] of Object.entries(TEXTS)) {
  test(`an Android product's exploration picks its device, app and package and starts with them (${locale})`, async () => {
    const product = await productWithOutline(`notes_${locale.replace('-', '_')}`);
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      script({ 'mobile devices.list': [{ result: [] }] });
      const commands = await recordCommands(page);
      await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
      const picker = page.getByTestId('mobile-start');
      await picker.getByTestId('mobile-start-no-devices').getByText(texts.noDevices).waitFor();
      const start = page.getByTestId('exploration-batch-start').getByRole('button', { name: texts.start, exact: true });
      assert.equal(await start.isDisabled(), true, 'no start without a device');

      // A device comes up; the refresh lists it, a device that is not ready is shown but not chosen.
      script({
        'mobile devices.list': [{
          result: [
            { id: 'R58N123ABC', name: 'SM A525F', platform: 'android', kind: 'device', booted: false },
            { id: 'R58N777XYZ', name: 'SM A525F', platform: 'android', kind: 'device', booted: false, state: 'no permissions' },
            { id: 'emulator-5554', name: 'Pixel 7', platform: 'android', kind: 'emulator', booted: true },
          ],
        }],
      });
      await picker.getByRole('button', { name: texts.refresh }).click();
      await until('the refreshed device list', async () => (await page.locator('#mobile-device').inputValue()) === 'emulator-5554');
      const labels = await page.locator('#mobile-device option').allInnerTexts();
      assert.ok(labels.includes(texts.notReady), labels.join(' | '));
      // A USB phone this user may not open is named so, with what to do about it.
      assert.ok(labels.includes(texts.noPermissions), labels.join(' | '));
      const note = picker.getByTestId('mobile-start-device-state');
      assert.equal(await note.count(), 1);
      assert.ok((await note.innerText()).includes(texts.udev), await note.innerText());
      // Two devices of one model are told apart by their ids.
      assert.equal(new Set(labels).size, labels.length, labels.join(' | '));
      assert.equal(await start.isDisabled(), true, 'no start without an app id');

      // An install package with its package name: choosing it fills the app id.
      const apk = zipArchive([{ name: 'AndroidManifest.xml', data: manifestWithPackage('com.example.notes'), mode: 0o100644 }]);
      const uploaded = await page.evaluate(async ({ productId, bytes }) => {
        const form = new FormData();
        form.append('file', new Blob([new Uint8Array(bytes)]), 'notes-release.apk');
        const { proof } = await (await fetch('/api/v1/interface-proof')).json();
        const answer = await fetch(`/api/v1/products/${productId}/packages`, { method: 'POST', body: form, headers: { 'X-Qorva-Proof': proof } });
        return answer.json();
      }, { productId: product.id, bytes: [...apk] });
      assert.equal(uploaded.appId, 'com.example.notes');
      await page.reload();
      await until('the package in use to fill the app id', async () => (await page.locator('#mobile-app-id').inputValue()) === 'com.example.notes');
      await page.locator('#mobile-package').selectOption('');
      await page.locator('#mobile-app-id').fill('not a package');
      await page.locator('[data-field="mobile-app-id"] .error').waitFor();
      assert.equal(await start.isDisabled(), true);
      await page.locator('#mobile-package').selectOption(String(uploaded.id));
      assert.equal(await page.locator('#mobile-app-id').inputValue(), 'com.example.notes');
      await screenshot(page, `mobile-start-${locale}`);

      // The device's configuration fails at once, so the started batch ends by itself.
      script({ 'mobile configure': [{ code: 'deviceOffline' }] });
      await start.click();
      const sent = await until('the start command', () => commands.find((command) => command.type === 'exploration.batch.start'));
      assert.equal(sent.deviceKind, 'mobile');
      assert.deepEqual(sent.mobile, {
        platform: 'android', deviceId: 'emulator-5554', appId: 'com.example.notes', appPath: uploaded.installPath,
      });
      // The failed item says what the device's failure was, in the page's language, and calls no browser.
      const detail = page.getByTestId('exploration-batch-item-detail');
      await detail.getByText(texts.offline).waitFor();
      const row = await page.getByTestId('exploration-batch-item-message').innerText();
      assert.ok(!/browser|浏览器/.test(row), row);
      const live = page.getByTestId('exploration-last-error-detail');
      if (await live.count()) assert.match(await live.innerText(), new RegExp(texts.offline));
      assert.deepEqual(seen.outside, []);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test(`the mobile start says when adb is missing (${locale})`, async () => {
    const product = await productWithOutline(`noadb_${locale.replace('-', '_')}`);
    const { page, context } = await openPage(browser, server, { locale });
    try {
      script({ 'mobile devices.list': [{ result: [] }] });
      const real = await server.api.get('/settings/readiness');
      await page.route('**/api/v1/settings/readiness', (route) => route.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify({
          ...real,
          dependencies: real.dependencies.map((dep) => (dep.key === 'android' ? { ...dep, available: false } : dep)),
        }),
      }));
      await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
      await page.getByTestId('mobile-start-adb-missing').getByText(texts.adbMissing).waitFor();
    } finally {
      await context.close();
    }
  });

  test(`an iOS product's exploration says why it cannot start (${locale})`, async () => {
    const product = await productWithOutline(`ios_${locale.replace('-', '_')}`, 'ios');
    const { page, context } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
      await page.getByTestId('mobile-start-unsupported').getByText(texts.ios).waitFor();
      const start = page.getByTestId('exploration-batch-start').getByRole('button', { name: texts.start, exact: true });
      assert.equal(await start.isDisabled(), true);
    } finally {
      await context.close();
    }
  });
}
