// Every view of every page, in both languages, with a product's data filled
// in (an outline, chapters, an exploration, releases on the platform), on a
// phone 360 px wide and on the wider windows up to a desktop's: no page is
// wider than the screen.
// On the phone the navigation folds behind a menu button that opens it,
// while the language switch and the connection state stay on screen.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { browser, openPage, screenshot, server, useServerAndBrowser } from './harness.mjs';
import { WALK_LANGUAGES, findInEveryView, seedWalkProduct, walkServerEnv } from './page_walk.mjs';

const PHONE = { width: 360, height: 740 };
// Each view is measured at these widths too, the two sides of each layout's
// step among them, and 320 px (a small phone, or 400 % zoom on a 1280 px window).
const WIDER = [320, 414, 600, 601, 768, 960, 961, 1100, 1101, 1280];

const runner = walkServerEnv();
useServerAndBrowser(runner.env);
after(runner.cleanUp);

// Whether the element is inside the phone's screen.
const onScreen = (locator) => locator.evaluate((element, width) => {
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.left >= 0 && box.right <= width;
}, PHONE.width);

// How far the page reaches past a screen `width` px wide, with the elements
// that reach out furthest, or null when it fits. Measured against the
// screen's width and never the window's: a page wider than a phone widens
// the layout viewport, and the window's width grows with it.
function widerThan(width) {
  return new Promise((resolve) => requestAnimationFrame(() => {
    const scrollWidth = document.documentElement.scrollWidth;
    if (scrollWidth <= width) return resolve(null);
    const name = (element) => {
      const test = element.getAttribute('data-testid');
      return `${element.tagName.toLowerCase()}${test ? `[data-testid="${test}"]` : ''}${element.className && typeof element.className === 'string' ? `.${element.className.trim().split(/\s+/).join('.')}` : ''}`;
    };
    // The outermost elements that end past the screen's edge.
    const past = [...document.querySelectorAll('body *')]
      .filter((element) => element.getBoundingClientRect().right > width + 0.5
        && !(element.parentElement && element.parentElement.getBoundingClientRect().right > width + 0.5 && element.parentElement !== document.body));
    resolve({ scrollWidth, past: past.slice(0, 3).map(name) });
  }));
}

let seeded;
for (const language of WALK_LANGUAGES) {
  test(`at 360 px no page scrolls sideways and the navigation folds away in ${language.lang}`, async (t) => {
    seeded ??= await seedWalkProduct(server, runner);
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale, viewport: PHONE });
    try {
      const { found, walked } = await findInEveryView(page, server, seeded, async (current) => {
        const wide = [];
        for (const width of [PHONE.width, ...WIDER, PHONE.width]) {
          if (width !== current.viewportSize().width) await current.setViewportSize({ width, height: PHONE.height });
          const wider = await current.evaluate(widerThan, width);
          if (wider) wide.push(`${wider.scrollWidth} px wide on a ${width} px screen (${wider.past.join(', ')})`);
        }
        return wide;
      });
      t.diagnostic(`walked ${walked.join('; ')}`);
      assert.deepEqual(found, [], `${found.length} of ${walked.length} views scroll sideways`);
      assert.ok(walked.length > 20, `only ${walked.length} views were walked`);

      await page.goto(`${server.url}/projects/?productId=${seeded.product.id}`);
      await page.getByTestId('connection').waitFor();
      assert.ok(await onScreen(page.getByTestId('language-switch')), 'the language switch is on screen');
      assert.ok(await onScreen(page.getByTestId('connection')), 'the connection state is on screen');
      const menu = page.getByTestId('nav-toggle');
      const links = page.locator('nav.shell-nav a[aria-current="page"]');
      assert.equal(await menu.getAttribute('aria-expanded'), 'false');
      assert.equal(await links.isVisible(), false, 'the navigation is folded away');
      await menu.click();
      assert.equal(await menu.getAttribute('aria-expanded'), 'true');
      await links.waitFor();
      assert.ok(await onScreen(links), 'the opened navigation is on screen');
      await screenshot(page, `phone-navigation${language.suffix}`);
      await page.keyboard.press('Escape');
      await links.waitFor({ state: 'hidden' });
      assert.equal(await menu.getAttribute('aria-expanded'), 'false');
      // On a desktop's window the navigation stands open, with no menu button.
      await page.setViewportSize({ width: 1280, height: PHONE.height });
      await links.waitFor();
      assert.equal(await menu.isVisible(), false, 'no menu button on a wide window');
      await page.setViewportSize(PHONE);
      await page.goto(`${server.url}/document-generation/?productId=${seeded.product.id}`);
      await page.locator('main h1').first().waitFor();
      await screenshot(page, `phone-chapters${language.suffix}`);
      await page.locator(`[data-testid="chapter-node"][data-node-id="${seeded.nodes['下单'].id}"] .tree-title`).click();
      await page.getByTestId('chapter-draft').waitFor();
      await screenshot(page, `phone-chapter-draft${language.suffix}`);
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  });
}
