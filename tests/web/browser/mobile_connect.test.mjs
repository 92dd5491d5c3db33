// Connecting a network device from the mobile start's picker, in both
// interface languages, with the real runner and Debian's adb on a private adb
// server port (never the shared 5037) against the stand-in device on
// loopback: a device not yet connected is not listed, its host:port connects
// it and the picker then lists and chooses it; an address nobody answers on
// is told with what the user can do; an address that is no host:port is
// refused before anything is asked.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WAIT_MS, browser, openPage, screenshot, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';

const require = createRequire(import.meta.url);
const root = fileURLToPath(new URL('../../../', import.meta.url));
const { startAdbDevice } = require(join(root, 'tests/fakes/adb_device.js'));
const { useAdb } = require(join(root, 'runner/test/adb_env.js'));

assert.ok(process.env.QORVA_RUNNER_NODE && process.env.QORVA_RUNNER_ROOT, 'the runner and its Node are not set');
const adb = useAdb({ serverGoneMs: WAIT_MS });
// The server's runners use the test's adb server: never one on the shared port.
useServerAndBrowser(async () => {
  await adb.ready();
  return {
    QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
    ...adb.vars,
  };
});

async function androidProduct(name) {
  const product = await server.api.post('/products', { name, environment: 'local', documentLanguage: 'zh-CN', projectType: 'android' });
  const runId = seedExtractionRun(server, product.id, [{ name: '笔记', features: [{ name: '新建笔记' }] }]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  return product;
}

// A loopback port nobody listens on: taken by a stand-in that is closed again.
async function deadAddress() {
  const device = await startAdbDevice();
  const address = device.serial;
  await device.close();
  return address;
}

const TEXTS = {
  'zh-CN': {
    noDevices: '没有找到设备', connect: '连接', invalid: '地址形如 192.168.1.20:5555', label: 'Pixel 7 · 网络',
    notConnected: '设备未连接：请插上设备，或按网络地址（主机:端口）连接。', runnerFailed: '设备运行器失败',
  },
  'en-US': {
    noDevices: 'No device found', connect: 'Connect', invalid: 'An address looks like 192.168.1.20:5555', label: 'Pixel 7 · network',
    notConnected: 'The device is not connected. Plug it in, or connect it by its network address (host:port).',
    runnerFailed: 'The device runner failed',
  },
};

for (const [locale, texts] of Object.entries(TEXTS)) {
  test(`the picker connects a network device by its host:port and lists it (${locale})`, async () => {
    // The other language's device is still connected to the test's adb server.
    await adb.adb('disconnect');
    const device = await adb.device();
    const product = await androidProduct(`connect_${locale.replace('-', '_')}`);
    const { page, context, seen } = await openPage(browser, server, { locale });
    try {
      await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
      const picker = page.getByTestId('mobile-start');
      await picker.getByTestId('mobile-start-no-devices').getByText(texts.noDevices).waitFor();
      const connect = picker.getByTestId('mobile-start-connect');
      assert.equal(await connect.isDisabled(), true, 'no connection without an address');

      // No host:port: told at the field, nothing is asked.
      await page.locator('#mobile-address').fill('not an address');
      await page.locator('[data-field="mobile-address"] .error').getByText(texts.invalid).waitFor();
      assert.equal(await connect.isDisabled(), true);

      // Nobody answers there: the device runner's failure and what the user can do.
      await page.locator('#mobile-address').fill(await deadAddress());
      await connect.click();
      const refused = picker.getByTestId('mobile-start-connect-error');
      await refused.getByText(texts.runnerFailed).waitFor();
      await refused.getByTestId('mobile-start-connect-error-detail').getByText(texts.notConnected).waitFor();
      assert.ok(!(await refused.innerText()).includes('browser'), await refused.innerText());

      // The stand-in answers: connected, listed and chosen.
      await page.locator('#mobile-address').fill(device.serial);
      await connect.click();
      await until('the connected device chosen', async () => (await page.locator('#mobile-device').inputValue()) === device.serial);
      const labels = await page.locator('#mobile-device option').allInnerTexts();
      assert.ok(labels.includes(`${texts.label} · ${device.serial}`), labels.join(' | '));
      assert.equal(await refused.count(), 0, 'the earlier failure is gone');
      await screenshot(page, `mobile-connect-${locale}`);
      assert.deepEqual(seen.outside, []);
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
    // The connection is adb's: a later listing still has the device.
    const listed = await server.api.get(`/products/${product.id}/mobile/devices`);
    assert.ok(listed.items.some((item) => item.id === device.serial), JSON.stringify(listed));
  });
}
