// The Outline page on a phone (360 and 390 px, touch, 3 device pixels), in
// both languages, with a 40-node outline: every title keeps at least the
// width its longest word needs (its badges and buttons wrap below it), the
// page is never wider than the screen, the triangle of a node with children
// is a button that folds and unfolds it by a tap, and a tap on a node brings
// its panel, far below the tree, into view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browser, openPage, screenshot, seedExtractionRun, server, useServerAndBrowser } from './harness.mjs';

useServerAndBrowser();

const PHONES = [{ width: 360, height: 740 }, { width: 390, height: 844 }];
const LANGUAGES = [
  { locale: 'en-US', fold: 'Close', unfold: 'Open' },
  { locale: 'zh-CN', fold: '收起', unfold: '展开' },
];

// 4 modules of 3 features of 2 scenarios: 40 nodes with the home page and
// the outline's own, with titles of a real product's lengths, some long.
function modules() {
  const names = ['Accounts and sign-in', 'Checkout', 'Reports and statistics', '订单管理'];
  const features = ['Sign in with e-mail', 'Payment methods', 'Export a monthly statement', '导出报表'];
  return names.map((name, m) => ({
    name,
    features: features.slice(0, 3).map((feature, f) => ({
      name: `${feature} ${m + 1}.${f + 1}`,
      scenarios: [{ name: `Happy path ${m + 1}.${f + 1}` }, { name: `A refused card number ${m + 1}.${f + 1}` }],
    })),
  }));
}

let product;
async function seeded() {
  if (product) return product;
  product = await server.api.post('/products', {
    name: 'phone_outline', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/',
  });
  const runId = seedExtractionRun(server, product.id, modules());
  await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  return product;
}

// What is wrong with the tree's layout on a screen `width` px wide: titles
// narrower than their longest word (measured in the title's own font),
// anything reaching past the screen's edge.
const layoutFaults = (page, width) => page.evaluate((screenWidth) => {
  const faults = [];
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;left:0;top:0';
  document.body.append(probe);
  for (const title of document.querySelectorAll('[data-testid="outline-node"] .tree-title')) {
    const style = getComputedStyle(title);
    probe.style.font = style.font;
    probe.style.letterSpacing = style.letterSpacing;
    const text = title.textContent.trim();
    // A word is what stands between spaces; a text without spaces breaks
    // between its characters, so its one-word width is its widest character.
    const words = /\s/.test(text) ? text.split(/\s+/) : [...text];
    let widest = 0;
    for (const word of words) {
      probe.textContent = word;
      widest = Math.max(widest, probe.getBoundingClientRect().width);
    }
    const box = title.getBoundingClientRect();
    if (box.width + 0.5 < widest) faults.push(`"${text}" is ${box.width.toFixed(1)} px wide, its longest word ${widest.toFixed(1)} px`);
    if (box.right > screenWidth + 0.5) faults.push(`"${text}" ends at ${box.right.toFixed(1)} px`);
  }
  probe.remove();
  const scroll = document.documentElement.scrollWidth;
  if (scroll > screenWidth) {
    const past = [...document.querySelectorAll('body *')].filter((element) => element.getBoundingClientRect().right > screenWidth + 0.5);
    faults.push(`the page is ${scroll} px wide (${past.slice(0, 3).map((element) => `${element.tagName.toLowerCase()}.${element.className}`).join(', ')})`);
  }
  return faults;
}, width);

for (const language of LANGUAGES) {
  for (const phone of PHONES) {
    test(`the outline fits a ${phone.width} px phone, folds by a tap and shows the tapped node's panel in ${language.locale}`, async () => {
      const { id } = await seeded();
      const { page, context, seen } = await openPage(browser, server, { locale: language.locale, viewport: phone, phone: true });
      try {
        await page.goto(`${server.url}/document-preparation/?productId=${id}`);
        const nodes = page.getByTestId('outline-node');
        await nodes.filter({ hasText: 'A refused card number 4.3' }).waitFor();
        assert.ok(await nodes.count() >= 40, `${await nodes.count()} nodes shown`);
        assert.deepEqual(await screenScreenWidth(page), phone.width);
        const faults = await layoutFaults(page, phone.width);
        await screenshot(page, `outline-phone-${phone.width}-${language.locale}`);
        assert.deepEqual(faults, []);

        // A tap on the triangle folds the node's children away, a second brings them back.
        const module = nodes.filter({ has: page.locator('.tree-title', { hasText: /^Checkout$/ }) });
        const fold = module.getByRole('button', { name: language.fold, exact: true });
        await fold.tap();
        await nodes.filter({ hasText: 'Payment methods 2.2' }).waitFor({ state: 'detached' });
        assert.equal(await module.getAttribute('aria-expanded'), 'false');
        await module.getByRole('button', { name: language.unfold, exact: true }).tap();
        await nodes.filter({ hasText: 'Payment methods 2.2' }).waitFor();
        assert.equal(await module.getAttribute('aria-expanded'), 'true');

        // A tap on a node low in the tree brings its panel into view.
        const chosen = nodes.filter({ has: page.locator('.tree-title', { hasText: /^A refused card number 4\.3$/ }) });
        await chosen.locator('.tree-title').tap();
        const panel = page.getByTestId('node-panel');
        await panel.waitFor();
        await page.waitForFunction(() => {
          const box = document.querySelector('[data-testid="node-panel"]').getBoundingClientRect();
          return box.top >= 0 && box.top < window.innerHeight;
        });
        assert.equal(await panel.locator('#node-title').inputValue(), 'A refused card number 4.3');
        assert.deepEqual(await layoutFaults(page, phone.width), [], 'after the panel opened');
        assert.deepEqual(seen.pageErrors, []);
      } finally {
        await context.close();
      }
    });
  }
}

// The page's idea of the screen: a phone's is its own width, whatever the page's.
const screenScreenWidth = (page) => page.evaluate(() => screen.width);

// The Generation page as well: a node tapped low in its tree brings its chapter into view.
for (const language of LANGUAGES) {
  test(`a node tapped on the Generation page brings its chapter into view on a phone in ${language.locale}`, async () => {
    const { id } = await seeded();
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale, viewport: PHONES[0], phone: true });
    try {
      await page.goto(`${server.url}/document-generation/?productId=${id}`);
      const chosen = page.getByTestId('chapter-node').filter({ has: page.locator('.tree-title', { hasText: /^A refused card number 4\.3$/ }) });
      await chosen.locator('.tree-title').tap();
      const panel = page.getByTestId('chapter-panel');
      await panel.waitFor();
      assert.equal(await panel.locator('.card-head h2').innerText(), 'A refused card number 4.3');
      await page.waitForFunction(() => {
        const box = document.querySelector('[data-testid="chapter-side"]').getBoundingClientRect();
        return box.top >= 0 && box.top < window.innerHeight;
      });
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}
