// Every view of every page, in both languages, with a product's real data,
// on a desktop's window and on two phones' (360 and 320 px wide), checked by axe-core (the
// interface's pinned npm package, injected into the page): no critical or
// serious violation of its rules, WCAG 2.1 AA among them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { browser, openPage, pageSettled, seedExtractionRun, server, useServerAndBrowser } from './harness.mjs';
import { WALK_LANGUAGES, findInEveryView, seedWalkProduct, walkServerEnv } from './page_walk.mjs';

const require = createRequire(join(process.env.QORVA_UI_APP || '', 'package.json'));
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const runner = walkServerEnv();
useServerAndBrowser(runner.env);
after(runner.cleanUp);

// The critical and serious violations in the page's own document (a framed
// document is product content, judged where it is made), one line each.
async function seriousViolations(page) {
  // Evaluated through the browser's debugging channel, which the page's
  // Content-Security-Policy does not govern, so the policy stays as served.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { iframes: false, resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      id: violation.id, impact: violation.impact, help: violation.help,
      targets: violation.nodes.map((node) => node.target.join(' ')),
      first: violation.nodes[0]?.any[0]?.message ?? violation.nodes[0]?.failureSummary ?? '',
    }));
  });
  return violations
    .filter((violation) => violation.impact === 'critical' || violation.impact === 'serious')
    .map((violation) => `${violation.impact} ${violation.id} (${violation.help}): ${violation.targets.slice(0, 5).join(', ')}`
      + (violation.targets.length > 5 ? ` and ${violation.targets.length - 5} more` : '') + ` [${violation.first}]`);
}

const WINDOWS = [
  { key: 'desktop', name: 'a desktop', viewport: { width: 1280, height: 900 } },
  { key: 'phone', name: 'a phone', viewport: { width: 360, height: 740 } },
  { key: 'small_phone', name: 'a small phone', viewport: { width: 320, height: 640 } },
];
// One window's walk (QORVA_A11Y_WINDOW, as the test command names it), or
// every window's when none is named. The tree check below, quick, runs with
// the desktop's walk.
const ONE_WINDOW = process.env.QORVA_A11Y_WINDOW || '';
const WALKED = WINDOWS.filter((size) => !ONE_WINDOW || size.key === ONE_WINDOW);
assert.ok(WALKED.length > 0, `no window is called ${ONE_WINDOW}`);

let seeded;
for (const language of WALK_LANGUAGES) for (const size of WALKED) {
  test(`no page has a critical or serious accessibility violation in ${language.lang} on ${size.name}`, async (t) => {
    seeded ??= await seedWalkProduct(server, runner);
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale, viewport: size.viewport });
    let result;
    try {
      result = await findInEveryView(page, server, seeded, seriousViolations);
    } finally {
      await context.close();
    }
    t.diagnostic(`walked ${result.walked.join('; ')}`);
    assert.deepEqual(result.found, [], `${result.found.length} violations in ${result.walked.length} views`);
    assert.ok(result.walked.length > 20, `only ${result.walked.length} views were walked`);
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  });
}

// An outline as a writer has it after some work, with English titles: a node
// added by hand, one renamed, one excluded, each marked beside its title. On
// both tree pages, in both languages and at every width, every tree item is
// named by what it shows (axe's label-content-name-mismatch among the rules),
// and the group of an open item's children is that item's own.
if (!ONE_WINDOW || ONE_WINDOW === 'desktop') test('tree items are named as they read and own their children on both tree pages', async () => {
  // The walk's product first: it signs in on the platform, which a new product then also reaches.
  seeded ??= await seedWalkProduct(server, runner);
  const product = await server.api.post('/products', {
    name: 'a11y_tree_app', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
  });
  const runId = seedExtractionRun(server, product.id, [
    { name: 'Orders', features: [{ name: 'Place an order' }, { name: 'Cancel an order' }] },
    { name: 'Accounts', features: [{ name: 'Sign in' }] },
  ]);
  const outline = `/generation/products/${product.id}/outline`;
  const ids = {};
  const collect = (nodes) => nodes.forEach((node) => { ids[node.title] = node.id; collect(node.children); });
  collect((await server.api.post(`${outline}/generate`, { runId })).nodes);
  await server.api.post(`${outline}/nodes`, { title: 'Refunds' });
  await server.api.patch(`${outline}/nodes/${ids['Sign in']}`, { title: 'Sign in again' });
  await server.api.post(`${outline}/nodes/${ids['Cancel an order']}/exclusion`, { excluded: true });
  const found = [];
  for (const language of WALK_LANGUAGES) for (const size of WINDOWS) {
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale, viewport: size.viewport });
    try {
      for (const folder of ['document-preparation', 'document-generation']) {
        const where = `/${folder}/ in ${language.lang} on ${size.name}`;
        await page.goto(`${server.url}/${folder}/?productId=${product.id}`);
        await page.locator('main [role="treeitem"]').first().waitFor();
        await pageSettled(page);
        for (const violation of await seriousViolations(page)) found.push(`${where}: ${violation}`);
        const unowned = await page.evaluate(() => {
          const wrong = [];
          for (const item of document.querySelectorAll('[role="treeitem"][aria-expanded="true"]')) {
            const group = document.getElementById(item.getAttribute('aria-owns') ?? '');
            if (group?.getAttribute('role') !== 'group' || group.querySelectorAll('[role="treeitem"]').length === 0) {
              wrong.push(`the open item ${item.id || item.textContent.trim().slice(0, 30)} owns no group of its children`);
            }
          }
          for (const group of document.querySelectorAll('[role="tree"] [role="group"]')) {
            if (!group.closest('[role="treeitem"]') && !document.querySelector(`[aria-owns~="${CSS.escape(group.id)}"]`)) {
              wrong.push(`a group of "${group.textContent.trim().slice(0, 30)}" belongs to no item`);
            }
          }
          return wrong;
        });
        for (const wrong of unowned) found.push(`${where}: ${wrong}`);
      }
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(found, []);
});
