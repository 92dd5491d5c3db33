// Narrow screens and zoom: on a 320 px phone and at 400 % zoom on a 1280 px
// window (320 CSS px), in both languages, the Outline tree keeps each row's
// handle beside its title and every title to the right of its parent's, the
// Website page is no wider than the screen, a control of a wide table is
// shown whole when the keyboard reaches it, and a dialog's buttons stay
// inside the dialog and the screen. (The 360 px walk of every view is
// phone_width.)
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, openPage, screenshot, seedExtractionRun, server, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

const SCREENS = [
  { name: '320 px phone', options: { viewport: { width: 320, height: 640 }, phone: true } },
  { name: '400 % zoom on a 1280 px window', options: { viewport: { width: 320, height: 225 }, zoom: 4 } },
];
const LANGUAGES = [{ locale: 'en', suffix: 'en' }, { locale: 'zh-CN', suffix: 'zh' }];

let seeded;
async function seed() {
  if (seeded) return seeded;
  const product = await server.api.post('/products', {
    name: 'narrow_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/', hasWebsite: true,
  });
  const runId = seedExtractionRun(server, product.id, [
    { name: 'Orders Module', features: [
      { name: 'Export a monthly statement of every order', scenarios: [{ name: 'A refused card number during checkout' }, { name: '导出订单报表' }] },
      { name: 'Payment methods', scenarios: [{ name: 'Happy path' }] },
    ] },
  ]);
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  await server.api.put(`/products/${product.id}/website`, { data: {
    root: { props: { siteTitle: 'narrow_site' } },
    content: [{ type: 'Hero', props: { id: 'hero', title: 'Parcels delivered in a single day everywhere' } }],
    pages: [{ title: 'Pricing and plans for every team', path: 'pricing', data: { root: { props: {} }, content: [] } }],
  } });
  seeded = product;
  return product;
}

// How far the page reaches past the screen, or null.
const widerThanScreen = (page) => page.evaluate(() => {
  const width = document.documentElement.clientWidth;
  const scroll = document.documentElement.scrollWidth;
  if (scroll <= width) return null;
  const past = [...document.querySelectorAll('body *')].filter((element) => element.getBoundingClientRect().right > width + 0.5);
  return `${scroll} px wide on a ${width} px screen (${past.slice(0, 3).map((element) => `${element.tagName.toLowerCase()}.${element.className}`).join(', ')})`;
});

// The tree rows whose handle stands alone on its line, or whose title starts
// left of (or with) its parent's.
const treeFaults = (page) => page.evaluate(() => {
  const faults = [];
  const titleOf = (row) => row.querySelector(':scope > .tree-title');
  for (const row of document.querySelectorAll('[data-testid="outline-node"]')) {
    const title = titleOf(row);
    const name = title.textContent;
    const handle = row.querySelector(':scope > .tree-handle');
    const titleBox = title.getBoundingClientRect();
    if (handle) {
      const handleBox = handle.getBoundingClientRect();
      if (titleBox.top >= handleBox.bottom) faults.push(`"${name}": the handle is alone on its line`);
    }
    const parentRow = row.closest('li')?.parentElement?.closest('li')?.querySelector(':scope > [data-testid="outline-node"]');
    if (parentRow) {
      const parentBox = titleOf(parentRow).getBoundingClientRect();
      if (titleBox.left <= parentBox.left + 0.5) faults.push(`"${name}" starts at ${titleBox.left.toFixed(1)} px, its parent's title at ${parentBox.left.toFixed(1)} px`);
    }
  }
  return faults;
});

// The buttons of the open dialog outside it or outside the screen.
const dialogFaults = (page) => page.evaluate(() => {
  const dialog = document.querySelector('[role="dialog"]');
  const box = dialog.getBoundingClientRect();
  const width = document.documentElement.clientWidth;
  return [...dialog.querySelectorAll('button')].flatMap((button) => {
    const b = button.getBoundingClientRect();
    const name = button.textContent.trim() || button.getAttribute('aria-label');
    if (b.left < box.left - 0.5 || b.right > box.right + 0.5) return [`"${name}" spans ${b.left.toFixed(1)}-${b.right.toFixed(1)} px, the dialog ${box.left.toFixed(1)}-${box.right.toFixed(1)} px`];
    if (b.left < -0.5 || b.right > width + 0.5) return [`"${name}" spans ${b.left.toFixed(1)}-${b.right.toFixed(1)} px on a ${width} px screen`];
    return [];
  });
});

for (const screen of SCREENS) {
  for (const language of LANGUAGES) {
    test(`on a ${screen.name} in ${language.locale}: the tree's rows, a wide table, the Website page and dialogs fit`, async () => {
      const product = await seed();
      const { page, context, seen } = await openPage(browser, server, { locale: language.locale, ...screen.options });
      try {
        await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
        await page.getByTestId('outline-node').filter({ hasText: 'A refused card number during checkout' }).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.clientWidth), 320, 'the page is laid out 320 px wide');
        const tag = `${screen.options.zoom ? 'zoom400' : 'phone320'}-${language.suffix}`;
        await screenshot(page, `narrow-outline-${tag}`);
        assert.deepEqual(await treeFaults(page), []);
        assert.equal(await widerThanScreen(page), null);

        await page.goto(`${server.url}/website/?productId=${product.id}`);
        await page.getByTestId('website-preview').waitFor();
        assert.equal(await widerThanScreen(page), null, 'the Website page');
        await page.getByTestId('website-page-tab').nth(1).click();
        await page.locator('[data-asks="website.removePage"]').click();
        await page.locator('[role="dialog"][data-asks="website.removePage"]').waitFor();
        await screenshot(page, `narrow-dialog-${tag}`);
        assert.deepEqual(await dialogFaults(page), [], 'the question before a page goes');
        await page.keyboard.press('Escape');

        // Each control of a table wider than the screen is shown whole as
        // the keyboard reaches it, the box scrolled as far as it takes.
        await page.goto(`${server.url}/projects/`);
        const table = page.locator('.table-wrap').first();
        await table.locator('[data-testid="product-row"]').first().waitFor();
        await table.locator('th button').first().focus();
        const cut = [];
        for (let stop = 0; stop < 12; stop += 1) {
          if (stop > 0) await page.keyboard.press('Tab');
          const at = await page.evaluate(() => {
            const control = document.activeElement;
            const box = control?.closest('.table-wrap');
            if (!box) return null;
            const inner = control.getBoundingClientRect();
            const outer = box.getBoundingClientRect();
            return { name: control.textContent.trim(), whole: inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 };
          });
          if (!at) break;
          if (!at.whole) cut.push(at.name);
        }
        assert.deepEqual(cut, [], 'controls cut off at the edge of the products table');

        await page.goto(`${server.url}/admin/environment/`);
        await page.getByTestId('models').locator('.card-head button').click();
        await page.getByTestId('model-form').waitFor();
        assert.deepEqual(await dialogFaults(page), [], 'the model form');
        assert.deepEqual(seen.pageErrors, []);
      } finally {
        await context.close();
      }
    });
  }
}
