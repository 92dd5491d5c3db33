// Every place a writer types, wherever it is: the walk of every view of every
// page (page_walk.mjs) finds the typing fields of each view from the page
// itself (a text field, a text area, an editable element, shown, enabled and
// not read-only), types into each, and tries each way of leaving it, in both
// languages: a menu link, the product switcher, Back, a reload, another node
// of the page's tree, and for a field in a dialog the dialog's Escape, a
// click beside it and its Cancel. Each one asks (the interface's question, or
// the browser's before a reload), and on "no" the page, the dialog and the
// typed text are as they were. A field a page gains later is walked with no change here.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { browser, openPage, pageSettled, server, until, useServerAndBrowser } from './harness.mjs';
import { WALK_LANGUAGES, findInEveryView, seedWalkProduct, walkServerEnv } from './page_walk.mjs';

const runner = walkServerEnv();
useServerAndBrowser(runner.env);
after(runner.cleanUp);

// What the guard takes for typing: the fields a writer types words into.
const FIELDS = [
  'input:not([type])', ...['text', 'email', 'url', 'tel', 'password', 'number'].map((type) => `input[type="${type}"]`),
  'textarea', '[contenteditable=""]', '[contenteditable="true"]',
].map((field) => `${field}:not(:disabled):not([readonly])`).join(', ');

// The question's titles in each language: leaving the page, opening another
// node or another version, closing a dialog.
const TITLES = {
  'zh-CN': ['离开此页？', '打开另一个节点？', '打开另一个版本？', '关闭此对话框？'],
  en: ['Leave this page?', 'Open another node?', 'Open another version?', 'Close this dialog?'],
};
const CANCEL = { 'zh-CN': '取消', en: 'Cancel' };

const question = (page) => page.locator('[role="dialog"][data-asks="page.leaveUnsaved"]');

// Text that differs from what the field holds and that the field takes.
function typedFor(type, before) {
  const text = { number: '7', email: 'typed@example.com', url: 'https://typed.example/' }[type] ?? 'typed, not saved';
  return text === before ? `${text}2` : text;
}

let seeded;
let other;
for (const language of WALK_LANGUAGES) {
  test(`text typed in any field of any view survives every way of leaving it in ${language.lang}`, async (t) => {
    seeded ??= await seedWalkProduct(server, runner);
    // Another product, for the switcher to go to.
    other ??= await server.api.post('/products', {
      name: 'typing_other', environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
    });
    const { page, context, seen } = await openPage(browser, server, { locale: language.locale });
    // The browser's question before a reload is answered "stay" while a
    // reload is tried, and "leave" when the walk itself goes on to the next
    // page with an editor that still counts an edit of its own (the website
    // editor after an edit put back).
    const browserAsked = [];
    let stayOnReload = false;
    page.on('dialog', (dialog) => {
      browserAsked.push(dialog.type());
      void (stayOnReload ? dialog.dismiss() : dialog.accept());
    });
    const walkedFields = new Set();
    const titles = TITLES[language.lang];

    // One way of leaving with `text` typed in `field`: it asks, and "no"
    // (Cancel, else Escape) keeps everything as it was.
    async function asksAndStays(field, text, way, leave, answer = 'Cancel') {
      const url = page.url();
      await leave();
      const asked = question(page);
      // The question comes at once; waiting longer for it only hides that it did not.
      await asked.waitFor({ timeout: 15000 }).catch((error) => {
        throw new Error(`${way} did not ask: ${error.message}`);
      });
      const title = (await asked.locator('.modal-head h2').innerText()).trim();
      assert.ok(titles.includes(title), `${way}: the question "${title}" is not in ${language.lang}`);
      if (answer === 'Escape') await page.keyboard.press('Escape');
      else await asked.getByRole('button', { name: CANCEL[language.lang], exact: true }).click();
      await asked.waitFor({ state: 'detached' });
      await pageSettled(page);
      assert.equal(page.url(), url, `${way}: the page stays`);
      assert.equal(await field.inputValue().catch(() => field.innerText()), text, `${way}: the typed text stays`);
    }

    const check = async (current, view = {}) => {
      const problems = [];
      const dialog = page.locator('[role="dialog"]').last();
      const inDialog = !!view.opener;
      const scope = inDialog ? dialog : page.locator('main');
      const fields = scope.locator(FIELDS).filter({ visible: true });
      const count = await fields.count();
      for (let index = 0; index < count; index += 1) {
        const field = fields.nth(index);
        const about = await field.evaluate((element) => ({
          key: element.id || element.getAttribute('name') || element.getAttribute('aria-label') || element.getAttribute('placeholder') || '',
          type: element instanceof HTMLInputElement ? element.type : element.tagName.toLowerCase(),
          editable: element.isContentEditable && !(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement),
        }));
        const key = `${new URL(page.url()).pathname}${inDialog ? ' dialog' : ''} ${about.key}`;
        if (walkedFields.has(key)) continue;
        walkedFields.add(key);
        const read = () => (about.editable ? field.innerText() : field.inputValue());
        const before = await read();
        const text = typedFor(about.type, before);
        try {
          if (about.editable) {
            await field.click();
            await page.keyboard.insertText(text);
          } else await field.fill(text);
          const ways = [
            ['Back', () => page.evaluate(() => history.back()), 'Escape'],
          ];
          if (!inDialog) {
            // A link to another page (the brand's link goes to the home page, which may be this one).
            const href = await page.evaluate(() => [...document.querySelectorAll('#shell-nav a[href]')].map((link) => link.getAttribute('href'))
              .find((to) => new URL(to, location.href).pathname !== location.pathname));
            ways.push(['a menu link', () => page.locator(`#shell-nav a[href="${href}"]`).click()]);
            ways.push(['the product switcher', () => page.getByTestId('product-switcher').selectOption(String(other.id))]);
            const items = page.locator('main [role="treeitem"][aria-selected="false"] .tree-title');
            if ((await items.count()) > 0) ways.push(['another node', () => items.first().click()]);
          } else {
            ways.push(['the dialog\'s Escape', () => page.keyboard.press('Escape')]);
            ways.push(['a click beside the dialog', () => page.mouse.click(2, 2)]);
            // The dialog's own Cancel, where it has one, asks as its ✕ does.
            const cancel = dialog.getByRole('button', { name: CANCEL[language.lang], exact: true });
            if ((await cancel.count()) > 0) {
              const handle = await cancel.first().elementHandle();
              ways.push(['the dialog\'s Cancel', () => handle.click()]);
            }
          }
          for (const [way, leave, answer] of ways) {
            if (way === 'the dialog\'s Escape' || way === 'a click beside the dialog') {
              // The field keeps the focus it would have while typing.
              await field.focus();
            }
            await asksAndStays(field, text, `${about.key}: ${way}`, leave, answer);
          }
          // A reload asks through the browser; "stay" keeps the page and the text.
          browserAsked.length = 0;
          stayOnReload = true;
          await page.evaluate(() => setTimeout(() => location.reload()));
          await until(`${about.key}: the browser to ask before the reload`, () => browserAsked.includes('beforeunload'));
          stayOnReload = false;
          await pageSettled(page);
          assert.equal(await read(), text, `${about.key}: a refused reload keeps the typed text`);
          // Put back as it was loaded: the next field starts from a page with
          // nothing typed.
          if (about.editable) await field.evaluate((element, value) => { element.textContent = value; }, before);
          else await field.fill(before);
        } catch (error) {
          problems.push(`${about.key}: ${error.message.split('\n')[0]}`);
          stayOnReload = false;
          // What is left of the failed try: an open question, the field's text.
          if (await question(page).count()) await page.keyboard.press('Escape');
          await field.fill(before).catch(() => undefined);
        }
      }
      return problems;
    };
    let result;
    try {
      result = await findInEveryView(page, server, seeded, check);
    } finally {
      await context.close();
    }
    t.diagnostic(`walked ${walkedFields.size} fields: ${[...walkedFields].join('; ')}`);
    assert.deepEqual(result.found, [], `${result.found.length} fields lose typed text`);
    // Every kind of place the writer types in was met (the document chat,
    // opened by a button of its own, and the batch's notes, shown while no
    // batch runs, are tried in leaving.test.mjs).
    for (const expected of ['node-title', 'node-summary', 'node-goal', 'chapter-markdown', 'chapter-instruction', 'chat-instruction',
      'explore-node-notes', 'related-info', 'product-title', 'profile-homepage', 'website-site-title', 'article-title',
      'article-content', 'model-name', 'generate-notes']) {
      assert.ok([...walkedFields].some((key) => key.endsWith(` ${expected}`)), `the field ${expected} was not met by the walk`);
    }
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.outside, []);
  });
}
