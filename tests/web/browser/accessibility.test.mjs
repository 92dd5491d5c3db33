// Every view of every page, in both languages, with a product's real data,
// on a desktop's window and on a phone's, checked by axe-core (the
// interface's pinned npm package, injected into the page): no critical or
// serious violation of its rules, WCAG 2.1 AA among them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { browser, openPage, server, useServerAndBrowser } from './harness.mjs';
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
  { name: 'a desktop', viewport: { width: 1280, height: 900 } },
  { name: 'a phone', viewport: { width: 360, height: 740 } },
];

let seeded;
for (const language of WALK_LANGUAGES) for (const size of WINDOWS) {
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
