// The interface's own merge of the website (features/website/siteMerge.ts),
// bundled as it is with the interface's esbuild and run in node on the table
// of cases the server's merge reads too (tests/fixtures/website_merge_cases.json):
// the same three versions give the same site, and each part the server
// refuses over is named as a conflict here, the writer's value kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const APP = process.env.QORVA_UI_APP;
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const TABLE = JSON.parse(readFileSync(path.join(ROOT, 'tests/fixtures/website_merge_cases.json'), 'utf8'));

async function loadMerge() {
  assert.ok(APP, 'QORVA_UI_APP names the interface\'s folder');
  const esbuild = createRequire(path.join(APP, 'package.json'))('esbuild');
  const built = await esbuild.build({
    entryPoints: [path.join(APP, 'src/features/website/siteMerge.ts')],
    bundle: true, format: 'esm', platform: 'neutral', write: false, logLevel: 'silent',
  });
  const code = built.outputFiles[0].text;
  return import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
}
const merge = loadMerge();

for (const c of TABLE.cases) {
  test(`the interface's site merge: ${c.name}`, async () => {
    const { mergeSite } = await merge;
    const copy = (value) => structuredClone(value);
    const merged = mergeSite(copy(c.loaded), copy(c.mine), copy(c.stored));
    assert.deepEqual(merged.site, c.merged);
    assert.deepEqual(merged.conflicts.map((conflict) => conflict.part).sort(), [...c.conflicts].sort());
    assert.deepEqual(merged.leftOut, []);
    for (const conflict of merged.conflicts) {
      assert.ok(conflict.where && !conflict.where.includes('undefined'), `the part named in words: ${conflict.where}`);
      assert.ok(!conflict.stored.includes('{'), `the stored text in words, no data: ${conflict.stored}`);
    }
    // One side alone: the other side's version whole.
    assert.deepEqual(mergeSite(copy(c.loaded), copy(c.loaded), copy(c.stored)).site, c.stored);
    assert.deepEqual(mergeSite(copy(c.loaded), copy(c.mine), copy(c.loaded)).site, c.mine);
  });
}

for (const d of TABLE.drafts) {
  test(`the assistant's draft merged into the page as it is now: ${d.name}`, async () => {
    const { mergeSite } = await merge;
    const merged = mergeSite(structuredClone(d.sent), structuredClone(d.now), structuredClone(d.draft), { keepLeftOut: true });
    assert.deepEqual(merged.site, d.merged);
    assert.deepEqual(merged.conflicts.map((conflict) => conflict.part).sort(), [...d.conflicts].sort());
    assert.deepEqual([...merged.leftOut].sort(), [...d.leftOut].sort());
  });
}

// The conflict's words name the field and show the stored value of it.
test('a field both changed is named with its block and field, and the stored text', async () => {
  const { mergeSite } = await merge;
  const c = TABLE.cases.find((found) => found.conflicts.includes('content/hero/title'));
  const [conflict] = mergeSite(c.loaded, c.mine, c.stored).conflicts;
  assert.equal(conflict.where, 'Home · Hero · Title');
  assert.equal(conflict.stored, 'Theirs');
  const item = TABLE.cases.find((found) => found.conflicts.includes('content/features/items/0/title'));
  assert.equal(mergeSite(item.loaded, item.mine, item.stored).conflicts[0].where, 'Home · Feature grid · Item 1 · Title');
  // The writer's page that took another path is told, from its old one.
  const pages = TABLE.cases.find((found) => found.name.startsWith('a page added by each side under one path'));
  assert.deepEqual(mergeSite(pages.loaded, pages.mine, pages.stored).renamed, { 'page-1': 'page-2' });
});

// The path or id of the writer's element where both added one under the
// same: the server's rule (core's free_key), case by case.
test('a key of its own for the writer\'s element both added under one', async () => {
  const { freeKey } = await merge;
  for (const [key, taken, free] of [
    ['page-1', ['page-1'], 'page-2'], ['page-1', ['page-1', 'page-2', 'page-3'], 'page-4'], ['pricing', ['pricing'], 'pricing-2'],
    ['richtext-1-2', ['richtext-1-2'], 'richtext-1-3'], ['-1', ['-1'], '-1-2'], ['v2-', ['v2-'], 'v2--2'],
  ]) assert.equal(freeKey(key, (candidate) => taken.includes(candidate)), free, key);
});
