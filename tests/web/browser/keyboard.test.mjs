// The interface by the keyboard alone, with a product's real data. Every
// dialog of every page, in both languages, takes the focus as it opens (on
// its first field, or its first button), keeps Tab and Shift+Tab inside it
// while open and gives the focus back to its opener on closing, opened by a
// click or by Enter. The outline's trees are one Tab stop, walked by arrow
// keys (Up and Down step, Right opens and steps in, Left closes and steps
// out), Home and End, and chosen by Enter. After "Generate" the focus
// follows the generation to its cancel and its draft's "Accept", but not
// away from the next instruction typed meanwhile.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { browser, chatAnswerStep, openPage, pageSettled, seedExtractionRun, server, until, useServerAndBrowser } from './harness.mjs';
import { WALK_LANGUAGES, findInEveryView, seedWalkProduct, walkServerEnv } from './page_walk.mjs';

const walk = walkServerEnv();
useServerAndBrowser(walk.env);
after(walk.cleanUp);

let seeded;
const seed = async () => (seeded ??= await seedWalkProduct(server, walk));

// Where the focus is, as a short name, and whether it is inside the open
// dialog and on its opener (marked by the test).
const focusState = (page) => page.evaluate(() => {
  const element = document.activeElement;
  const dialog = document.querySelector('[role="dialog"]');
  const name = !element || element === document.body ? 'the page itself'
    : `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''} "${(element.getAttribute('aria-label') || element.textContent || '').trim().slice(0, 30)}"`;
  return {
    name,
    inDialog: !!dialog && !!element && dialog.contains(element),
    onOpener: !!element && element.hasAttribute('data-keyboard-opener'),
    field: !!element && element.matches('input, select, textarea'),
    dialogHasField: !!dialog?.querySelector('.modal-body :is(input:not([type="hidden"]):not(:disabled), select:not(:disabled), textarea:not(:disabled))'),
    stops: dialog ? [...dialog.querySelectorAll('a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])')]
      .filter((stop) => stop.getClientRects().length > 0).length : 0,
  };
});

// Whether `probe()` comes true within `ms` (the focus moves back a moment
// after the dialog has gone).
async function soon(probe, ms = 3000) {
  for (const deadline = Date.now() + ms; ;) {
    if (await probe()) return true;
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// What is wrong with the open dialog's hold on the keyboard, opened from `opener`.
async function dialogFindings(page, opener) {
  const found = [];
  const dialog = page.locator('[role="dialog"]').first();
  const check = async (how) => {
    const state = await focusState(page);
    if (!state.inDialog) found.push(`${how}: the focus is on ${state.name}, outside the dialog`);
    else if (state.dialogHasField && !state.field) found.push(`${how}: the focus is on ${state.name}, not the first field`);
    return state;
  };
  await opener.evaluate((element) => element.setAttribute('data-keyboard-opener', ''));
  try {
    const opened = await check('opened by a click');
    // Round the dialog's stops and once more, both ways.
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let press = 0; press <= opened.stops + 1; press += 1) {
        await page.keyboard.press(key);
        const state = await focusState(page);
        if (!state.inDialog) {
          found.push(`${key} ${press + 1} times: the focus left the dialog for ${state.name}`);
          break;
        }
      }
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    if (!(await soon(async () => (await focusState(page)).onOpener))) {
      found.push(`closed: the focus is on ${(await focusState(page)).name}, not the opener`);
    }
    // By the keyboard: Enter on the opener opens it again.
    await opener.evaluate((element) => {
      document.querySelectorAll('[data-keyboard-opener]').forEach((marked) => marked.removeAttribute('data-keyboard-opener'));
      element.setAttribute('data-keyboard-opener', '');
      element.focus();
    });
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await soon(async () => (await focusState(page)).inDialog);
    await check('opened by Enter');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    if (!(await soon(async () => (await focusState(page)).onOpener))) {
      found.push(`closed again: the focus is on ${(await focusState(page)).name}, not the opener`);
    }
  } finally {
    await page.evaluate(() => document.querySelectorAll('[data-keyboard-opener]').forEach((marked) => marked.removeAttribute('data-keyboard-opener')));
  }
  return found;
}

for (const language of WALK_LANGUAGES) {
  test(`every dialog takes the keyboard while open and gives it back in ${language.lang}`, async (t) => {
    await seed();
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale });
    try {
      const { found, walked } = await findInEveryView(page, server, seeded, async (current, view) => (view?.opener ? dialogFindings(current, view.opener) : []));
      const dialogs = walked.filter((where) => where.includes(' dialog '));
      t.diagnostic(`${dialogs.length} dialogs: ${dialogs.join('; ')}`);
      assert.deepEqual(found, [], `${found.length} findings in ${dialogs.length} dialogs`);
      assert.ok(dialogs.length > 10, `only ${dialogs.length} dialogs were walked`);
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  });
}

// The focused tree node's title, and how many of the tree's nodes Tab stops at.
const treeState = (page, tree) => tree.evaluate((root) => {
  const focused = document.activeElement?.closest('[role="treeitem"]');
  return {
    focused: focused && root.contains(focused) ? focused.querySelector('.tree-title').textContent.trim() : null,
    stops: root.querySelectorAll('[role="treeitem"][tabindex="0"]').length,
    shown: [...root.querySelectorAll('[role="treeitem"]')].map((item) => item.querySelector('.tree-title').textContent.trim()),
  };
});

for (const { folder, testId } of [
  { folder: 'document-preparation', testId: 'outline-node' },
  { folder: 'document-generation', testId: 'chapter-node' },
]) {
  test(`the tree on /${folder}/ is one Tab stop and is walked by arrow keys, Home and End`, async () => {
    const { nodes } = await seed();
    const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
    try {
      await page.goto(`${server.url}/${folder}/?productId=${seeded.product.id}`);
      const tree = page.locator('main [role="tree"]').first();
      await tree.locator(`[data-testid="${testId}"]`).first().waitFor();
      const home = (await tree.locator('[role="treeitem"] .tree-title').first().innerText()).trim();
      const all = (await treeState(page, tree)).shown;
      assert.ok(all.includes('登录') && all.includes('下单'), all.join(', '));
      assert.equal((await treeState(page, tree)).stops, 1, 'one Tab stop in the tree');
      await tree.locator('[role="treeitem"][tabindex="0"]').focus();
      const at = async () => (await treeState(page, tree)).focused;
      assert.equal(await at(), home);

      const press = async (key, expected, what) => {
        await page.keyboard.press(key);
        assert.equal(await at(), expected, `${key}: ${what}`);
        assert.equal((await treeState(page, tree)).stops, 1, `${key}: still one Tab stop`);
      };
      const order = all;
      await press('End', order[order.length - 1], 'the last node');
      await press('Home', order[0], 'the first node');
      await press('ArrowDown', order[1], 'the next node');
      await press('ArrowUp', order[0], 'the node before');
      // A module: Left closes it, its children gone; Right opens it again,
      // and Right once more steps into its first child.
      const module = tree.locator(`[role="treeitem"][data-node-id="${nodes['账户管理'].id}"]`);
      await module.focus();
      assert.equal(await module.getAttribute('aria-expanded'), 'true');
      await press('ArrowLeft', '账户管理', 'a closing node keeps the focus');
      assert.equal(await module.getAttribute('aria-expanded'), 'false');
      assert.ok(!(await treeState(page, tree)).shown.includes('登录'), 'a closed node hides its children');
      await press('ArrowDown', order[order.indexOf('注销') + 1], 'Down skips the closed node\'s children');
      await press('ArrowUp', '账户管理', 'back on the closed node');
      await press('ArrowRight', '账户管理', 'opening keeps the focus');
      assert.equal(await module.getAttribute('aria-expanded'), 'true');
      await press('ArrowRight', '登录', 'Right on an open node steps into it');
      await press('ArrowLeft', '账户管理', 'Left on a child steps out to its parent');

      // Enter chooses the focused node; Tab leaves the tree at once.
      await press('ArrowDown', '登录', 'down to the feature');
      await page.keyboard.press('Enter');
      await until('the node to be chosen', async () => (await tree.locator(`[role="treeitem"][data-node-id="${nodes['登录'].id}"]`).getAttribute('aria-selected')) === 'true');
      assert.equal(await at(), '登录');
      // Tab leaves the tree, passing at most the focused node's own buttons,
      // and Shift+Tab comes back to that node.
      const nodeOfFocus = () => page.evaluate(() => document.activeElement?.closest('[role="treeitem"]')?.querySelector('.tree-title')?.textContent?.trim() ?? null);
      const passed = [];
      for (let press = 0; press < 4 && (await nodeOfFocus()) !== null; press += 1) {
        await page.keyboard.press('Tab');
        passed.push(await nodeOfFocus());
      }
      assert.equal(passed.at(-1), null, `Tab stayed in the tree: ${passed.join(', ')}`);
      assert.deepEqual(passed.filter((title) => title !== null && title !== '登录'), [], 'Tab stopped at another node');
      for (let press = 0; press < 4 && (await at()) === null; press += 1) {
        await page.keyboard.press('Shift+Tab');
        const title = await nodeOfFocus();
        assert.ok(title === null || title === '登录', `Shift+Tab stopped at another node: ${title}`);
      }
      assert.equal(await at(), '登录', 'Shift+Tab comes back to the node last focused');
    } finally {
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  });
}

// After "Generate" the focus goes to the run's cancel while the run is held
// at the provider; then, with the focus left there, on to the draft's
// "Accept", or, with the next instruction being typed meanwhile, nowhere.
const FOLLOW_CASES = [
  { node: '登录', typed: null },
  { node: '账户管理', typed: 'Shorter steps' },
];
test('after "Generate" the focus follows the generation to its draft, unless the user typed elsewhere', async () => {
  const { nodes } = await seed();
  for (const { node, typed } of FOLLOW_CASES) {
    const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
    try {
      await walk.provider.script([chatAnswerStep(`# ${node}\n\n1. Open the page\n2. Sign in\n`, { hold: true })]);
      await page.goto(`${server.url}/document-generation/?productId=${seeded.product.id}`);
      await page.locator(`[data-testid="chapter-node"][data-node-id="${nodes[node].id}"] .tree-title`).click();
      const panel = page.getByTestId('chapter-panel');
      const generate = panel.getByRole('button', { name: 'Generate', exact: true });
      await generate.focus();
      await page.keyboard.press('Enter');
      const where = () => page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent?.trim().slice(0, 40)}`);
      const failWith = async (error) => {
        throw new Error(`${node}: ${error.message}; the focus is on ${await where()}`);
      };
      await until('the focus on the run\'s "Cancel generation" beside the instruction', () => page.evaluate(() => {
        const at = document.activeElement;
        return at?.tagName === 'BUTTON' && at.textContent.trim() === 'Cancel generation' && !!at.closest('.row')?.querySelector('#chapter-instruction');
      })).catch(failWith);
      const instruction = panel.locator('#chapter-instruction');
      if (typed) {
        await instruction.focus();
        await page.keyboard.type(typed);
      }
      await fetch(`${walk.provider.url}/__fake/release`, { method: 'POST' });
      const accept = panel.getByTestId('chapter-draft').getByRole('button', { name: 'Accept the draft' });
      await accept.waitFor();
      if (typed) {
        await pageSettled(page);
        assert.ok(await instruction.evaluate((input) => input === document.activeElement), `${node}: the focus left the instruction for ${await where()}`);
        assert.equal(await instruction.inputValue(), typed);
      } else {
        await until('the focus on the draft\'s "Accept"', async () => accept.evaluate((button) => button === document.activeElement)).catch(failWith);
      }
    } finally {
      await fetch(`${walk.provider.url}/__fake/release`, { method: 'POST' });
      await context.close();
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  }
});

// Where the keyboard is after an action, by name; "the page itself" when
// it fell out of the page's controls.
const focusedName = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'the page itself';
  const node = at.closest('[role="treeitem"]');
  const within = node ? ` in node "${node.querySelector('.tree-title')?.textContent.trim()}"` : '';
  return `${at.tagName.toLowerCase()}${at.id ? `#${at.id}` : ''} "${(at.getAttribute('aria-label') || at.textContent || '').trim().slice(0, 40)}"${within}`;
});
const focusSettles = async (page, what, probe, argument = undefined) => {
  try {
    await page.waitForFunction(probe, argument, { timeout: 10000 });
  } catch {
    throw new Error(`${what}: the focus is on ${await focusedName(page)}`);
  }
};

test('after each action by the keyboard the focus is on what it made or where the work goes on, never on the page itself', async () => {
  await seed();
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  try {
    // A new page starts on its heading.
    await page.goto(`${server.url}/projects/`);
    await focusSettles(page, 'a page opened', () => document.activeElement?.tagName === 'H1');

    // A deleted row hands the focus to the row that took its place, not to its Delete.
    for (const name of ['gone_a', 'gone_b', 'gone_c']) {
      await server.api.post('/products', { name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/' });
    }
    await page.reload();
    const row = (name) => page.getByTestId('product-row').filter({ has: page.getByRole('link', { name, exact: true }) });
    // The row right after it, which takes its place in the list.
    const following = await row('gone_b').evaluate((own) => {
      const next = own.nextElementSibling?.closest('[data-testid="product-row"]');
      return next?.querySelector('a[href]')?.textContent.trim() ?? null;
    });
    assert.ok(following, 'a row follows the one deleted');
    await row('gone_b').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await row('gone_b').waitFor({ state: 'detached' });
    await focusSettles(page, `a product deleted (the focus belongs on the link of "${following}")`, (name) => {
      const at = document.activeElement;
      return at?.tagName === 'A' && at.textContent.trim() === name && !!at.closest('[data-testid="product-row"]');
    }, following);

    // A refused "Create" puts the focus on the field that refused.
    await page.getByRole('button', { name: 'New product' }).first().focus();
    await page.keyboard.press('Enter');
    const create = page.getByTestId('create-product-form');
    await create.locator('#product-name').fill('not a name!');
    await create.getByRole('button', { name: 'Create' }).focus();
    await page.keyboard.press('Enter');
    await create.locator('.field .error').first().waitFor();
    await focusSettles(page, 'a refused "Create"', () => {
      const field = document.querySelector('[data-testid="create-product-form"] .field:has(> .error)');
      return !!field && document.activeElement?.id === field.getAttribute('data-field');
    });
    await page.keyboard.press('Escape');

    // A node moved down twice by its own button: the focus follows it, and it moved two places.
    const product = await server.api.post('/products', { name: 'moves', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/' });
    const runId = seedExtractionRun(server, product.id, [{ name: 'Shop', features: [{ name: 'First' }, { name: 'Second' }, { name: 'Third' }] }]);
    await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
    await page.goto(`${server.url}/document-preparation/?productId=${product.id}`);
    const node = (title) => page.getByTestId('outline-node').filter({ has: page.locator('.tree-title', { hasText: new RegExp(`^${title}$`) }) });
    await node('First').getByRole('button', { name: 'Move down' }).focus();
    const order = async () => {
      const view = await server.api.get(`/generation/products/${product.id}/outline`);
      const shop = [];
      const walk = (list) => list.forEach((item) => { if (item.title === 'Shop') shop.push(...item.children.map((child) => child.title)); walk(item.children); });
      walk(view.nodes);
      return shop;
    };
    for (const expected of [['Second', 'First', 'Third'], ['Second', 'Third', 'First']]) {
      await page.keyboard.press('Enter');
      await until(`the order ${expected.join(', ')}`, async () => JSON.stringify(await order()) === JSON.stringify(expected));
      await focusSettles(page, `a node moved down to ${expected.indexOf('First') + 1}`, () => {
        const at = document.activeElement;
        return at?.getAttribute('data-step') === 'down' && at.closest('[role="treeitem"]')?.querySelector('.tree-title')?.textContent.trim() === 'First';
      });
    }

    // A deleted node hands the focus to the tree, on its parent.
    await node('Third').locator('.tree-title').click();
    await page.getByTestId('node-panel').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await node('Third').waitFor({ state: 'detached' });
    await focusSettles(page, 'a node deleted', () => document.activeElement?.getAttribute('role') === 'treeitem'
      && document.activeElement.querySelector('.tree-title')?.textContent.trim() === 'Shop');

    // A draft accepted: the keyboard goes on in the chapter's text; a save keeps it on Save.
    const { nodes } = seeded;
    await walk.provider.script([chatAnswerStep('# 注销\n\n1. Open the menu\n2. Sign out\n')]);
    const chapter = `/generation/products/${seeded.product.id}/chapters/${nodes['注销'].id}`;
    await server.api.post(`/generation/products/${seeded.product.id}/chapters`, { nodeId: nodes['注销'].id });
    await until('the draft of "注销"', async () => (await server.api.get(chapter))?.draftId);
    await page.goto(`${server.url}/document-generation/?productId=${seeded.product.id}`);
    await page.locator(`[data-testid="chapter-node"][data-node-id="${nodes['注销'].id}"] .tree-title`).click();
    const panel = page.getByTestId('chapter-panel');
    // "Keep editing" puts the review, and itself, aside: the keyboard stays
    // in the chapter's card, and the review comes back by its own button.
    await panel.getByRole('button', { name: 'Keep editing' }).focus();
    await page.keyboard.press('Enter');
    await panel.getByTestId('chapter-draft').waitFor({ state: 'detached' });
    await focusSettles(page, 'the review put aside', () => {
      const at = document.activeElement;
      return !!at && at !== document.body && !!at.closest('[data-testid="chapter-panel"]');
    });
    await panel.getByRole('button', { name: 'Review the draft' }).focus();
    await page.keyboard.press('Enter');
    // The review reads its draft again before "Accept" can be pressed.
    await panel.getByTestId('draft-diff').waitFor();
    await panel.getByRole('button', { name: 'Accept the draft' }).focus();
    await page.keyboard.press('Enter');
    await focusSettles(page, 'a draft accepted', () => document.activeElement?.id === 'chapter-markdown');
    await page.keyboard.type('\nChecked.\n');
    await panel.getByRole('button', { name: 'Save', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('Chapter saved').first().waitFor();
    await focusSettles(page, 'a chapter saved', () => document.activeElement?.tagName === 'BUTTON' && document.activeElement.textContent.trim() === 'Save');
    assert.match((await server.api.get(chapter)).markdown, /Checked\./);
  } finally {
    await context.close();
  }
  assert.deepEqual(seen.pageErrors, []);
  assert.deepEqual(seen.outside, []);
});

// The menu listens for Escape from the moment it is drawn, before the page
// is painted and the interface's later effects run: an Escape sent in the
// same turn as the click that opened it, once the click's render is done,
// folds it again.
test('on a phone, an Escape pressed as soon as the menu shows folds it', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en-US', viewport: { width: 390, height: 844 } });
  try {
    await page.goto(`${server.url}/projects/`);
    await page.getByTestId('nav-toggle').waitFor();
    const shownThenFolded = await page.evaluate(async () => {
      const nav = document.getElementById('shell-nav');
      const shown = () => nav.getClientRects().length > 0 && getComputedStyle(nav).visibility !== 'hidden';
      document.querySelector('[data-testid="nav-toggle"]').click();
      // The click's render runs in a microtask; effects after paint do not.
      for (let n = 0; n < 5 && !shown(); n += 1) await Promise.resolve();
      const opened = shown();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      for (let n = 0; n < 5 && shown(); n += 1) await Promise.resolve();
      return { opened, folded: !shown() };
    });
    assert.deepEqual(shownThenFolded, { opened: true, folded: true });
  } finally {
    await context.close();
  }
});

test('on a phone, Escape folds the open menu and gives the focus back to "Menu"', async () => {
  const { page, context } = await openPage(browser, server, { locale: 'en-US', viewport: { width: 390, height: 844 } });
  try {
    await page.goto(`${server.url}/projects/`);
    await page.getByTestId('nav-toggle').focus();
    await page.keyboard.press('Enter');
    await page.locator('#shell-nav a').nth(1).focus();
    await page.keyboard.press('Escape');
    await page.locator('#shell-nav').waitFor({ state: 'hidden' });
    await focusSettles(page, 'the menu folded', () => document.activeElement?.getAttribute('data-testid') === 'nav-toggle');
  } finally {
    await context.close();
  }
});
