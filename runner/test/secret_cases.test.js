'use strict';
// The one table of cases the server's matcher reads too
// (tests/fixtures/secret_cases.json): each shown form of a known secret is
// in no text and painted in the picture, each of the writer's words beside
// an ordinary-word secret is kept as written, in the matcher, in the
// snapshot, in a page reading and in the picture. Beside the table, what a
// reader reads together (two halves in two containers of a row, a code in
// six one-character fields), capitals a style sheet draws under a Turkish
// language, a writer's button named like a username, and a settings page
// beside 200 ordinary secrets of a test team.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { PNG } = require('pngjs');
const { handleWithoutSecrets, scrubText } = require('../lib/sensitive');
const { secretWindows, judgedSecretWindows, foldForMatch, hideRanges, learnVerdicts, hardToGuess, CREDENTIAL_CUES } = require('../lib/secret_windows');
const { KnownSecrets } = require('../lib/android/secrets');
const { maskedShare, useServedSiteBrowser } = require('./helpers');
const { ORDINARY, SETTINGS_LINES } = require('./secret_team');

const CASES = require(path.resolve(__dirname, '../../tests/fixtures/secret_cases.json'));
// The server hands its estimator's verdicts with its secrets; the table
// holds that estimator's verdicts of its secrets' pieces.
learnVerdicts(CASES.verdicts);
// A matcher that takes the table's verdicts only, and notes every piece it
// would have had to judge itself.
const unjudged = [];
const byTheTable = (secrets) => secretWindows(secrets, {
  judge: (piece) => {
    if (!Object.prototype.hasOwnProperty.call(CASES.verdicts, piece)) unjudged.push(piece);
    return CASES.verdicts[piece];
  },
});

const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
// The text outside the hidden part, in the pieces a snapshot keeps of it.
// A shown form with a few characters of its text on each side: all the
// cases stand on one page, and another case's text may hold the same
// characters as words of its own (a kept "MyPassword1" beside a shown
// "Password1").
const inContext = (c) => {
  const at = c.text.indexOf(c.hidden);
  return c.text.slice(Math.max(0, at - 4), at) + c.hidden + c.text.slice(at + c.hidden.length, at + c.hidden.length + 4);
};

// A case whose secret is the whole text of its node: no line of the text
// reads as it (another case's text may hold the same word in a sentence).
const standsAlone = (c) => c.hidden === c.text;
const linesOf = (text) => text.split('\n').map((line) => line.replace(/^\s*- [\w-]+: /, '').trim());

const outside = (c) => {
  const at = c.text.indexOf(c.hidden);
  return [c.text.slice(0, at), c.text.slice(at + c.hidden.length)].map((part) => part.trim()).filter((part) => part.length > 1);
};

test('the table: each shown form is hidden and nothing else, each writer\'s word is kept, each pair folds alike', () => {
  assert.ok(CASES.shown.length > 0 && CASES.kept.length > 0 && CASES.same.length > 0);
  for (const c of CASES.shown) {
    const at = c.text.indexOf(c.hidden);
    assert.ok(at >= 0, `${c.name}: the hidden part is in the text`);
    assert.deepEqual(byTheTable([c.secret]).ranges(c.text), [[at, at + c.hidden.length]], c.name);
    // The device's list of known secrets reads a view's text alike.
    const known = new KnownSecrets();
    known.add([c.secret]);
    assert.equal(known.shows(c.text), true, `${c.name} on a device`);
    assert.equal(scrubText(c.text, new Set([c.secret])), c.text.slice(0, at) + '***' + c.text.slice(at + c.hidden.length), `${c.name} in an answer`);
  }
  for (const c of CASES.kept) {
    assert.deepEqual(byTheTable([c.secret]).ranges(c.text), [], c.name);
    const known = new KnownSecrets();
    known.add([c.secret]);
    assert.equal(known.shows(c.text), false, `${c.name} on a device`);
    assert.equal(scrubText(c.text, new Set([c.secret])), c.text, `${c.name} in an answer`);
  }
  for (const [a, b] of CASES.same) assert.equal(foldForMatch(a), foldForMatch(b), `${a} and ${b}`);
  assert.deepEqual(unjudged, [], 'every piece the runner looks for has the server\'s verdict');
});

// The table of every word that names a credential (the one list, by kind)
// and every ordinary noun beside it, in every form, with every link and
// every value: a value is masked exactly where the form binds it to a cue of
// a kind the value may be, every other text is kept. The server's tests
// fill the same table from the same lists by the same reading, so both
// sides are held to one verdict per text.
const CUE_LIST = require('../lib/secret_words').credentialCues();
const cueTable = () => {
  const { values, ordinary, forms, shownOnce } = CASES.credentialCues;
  const between = ['', ...CUE_LIST.links.filter((link) => !link.endsWith(' '))];
  const verbs = CUE_LIST.links.filter((link) => link.endsWith(' '));
  // A cue that ends in a link ("sign in as") binds its value by itself.
  const binds = (cue) => between.some((link) => link !== '' && cue.length > link.length && cue.endsWith(link));
  const cases = [];
  for (const kind of ['password', 'pin', 'username', 'code', 'ordinary']) {
    for (const cue of kind === 'ordinary' ? ordinary : CUE_LIST[kind]) {
      forms.forEach(({ text: shape, bound }, form) => {
        const links = bound === 'verb' ? verbs : bound === 'always' ? [''] : between;
        for (const link of links) {
          const binding = {
            link: link !== '' || binds(cue),
            mark: link !== '' && !/[A-Za-z]$/.test(link),
            never: false,
          }[bound] ?? true;
          for (const { value, kinds } of values) {
            const text = shape.replaceAll('{cue}', () => cue).replaceAll('{link}', () => link).replaceAll('{value}', () => value);
            const shown = kind !== 'ordinary' && binding && kinds.includes(kind);
            cases.push({ name: `${shown ? 'shown' : 'kept'}: ${text}`, cue, link, form, text, secret: value, hidden: shown ? value : '' });
          }
        }
      });
    }
  }
  for (const text of shownOnce) cases.push({ name: `shown: ${text}`, form: -1, text, secret: values[0].value, hidden: values[0].value });
  return cases;
};
const cueCases = (group) => cueTable().filter((c) => (group === 'shown') === (c.hidden !== ''));

test('every word that names a credential, in every form and with every link: each value masked exactly where it is bound to a cue of its kind', () => {
  const cases = cueTable();
  const shown = cases.filter((c) => c.hidden !== '');
  assert.ok(shown.length > cases.length / 5 && shown.length < (cases.length * 4) / 5, 'both verdicts are many');
  // One matcher of each kind for each value.
  const matchers = new Map();
  const of = (secret) => {
    if (!matchers.has(secret)) {
      const known = new KnownSecrets();
      known.add([secret]);
      matchers.set(secret, { matcher: byTheTable([secret]), known, secrets: new Set([secret]) });
    }
    return matchers.get(secret);
  };
  for (const c of cases) {
    const { matcher, known, secrets } = of(c.secret);
    const at = c.text.indexOf(c.hidden);
    assert.deepEqual(matcher.ranges(c.text), c.hidden === '' ? [] : [[at, at + c.hidden.length]], c.name);
    assert.equal(known.shows(c.text), c.hidden !== '', `${c.name} on a device`);
    // An answer's snapshot lines are read by their own rules first: the
    // texts in the form of a snapshot are the matcher's and the device's.
    if (c.text.startsWith('- ')) continue;
    const hidden = c.hidden === '' ? c.text : c.text.slice(0, at) + '***' + c.text.slice(at + c.hidden.length);
    assert.equal(scrubText(c.text, secrets), hidden, `${c.name} in an answer`);
  }
});

function casesPage() {
  const rows = [];
  CASES.shown.forEach((c, n) => rows.push(`<p id="shown-${n}" style="white-space:pre-wrap">${escapeHtml(c.text)}</p>`));
  CASES.kept.forEach((c, n) => rows.push(`<p id="kept-${n}" style="white-space:pre-wrap">${escapeHtml(c.text)}</p>`));
  return `<!doctype html><html><body style="font-size:20px;width:1200px">${rows.join('\n')}
<div id="row" style="display:flex;gap:0"><div><span id="half-1">Xq7v</span></div><section><b id="half-2">Lm93-Tz</b></section></div>
<div id="boxes" style="display:flex;gap:8px">${'735194'.split('').map((digit, i) =>
    `<div><input id="box-${i}" maxlength="1" value="${digit}" style="width:40px;height:40px;font-size:24px"></div>`).join('')}</div>
<p id="turkish" lang="tr" style="text-transform:uppercase">kapı-şifre-2026</p>
<button id="admin" style="font-size:24px">Admin settings</button>
</body></html>`;
}

const SETTINGS_PAGE = `<!doctype html><html><body style="font-size:24px">${SETTINGS_LINES.map((line, n) => `<p id="line-${n}">${line}</p>`).join('')}</body></html>`;

// The page's own matcher is handed the list: each cue alone, and each link
// after the first cue, with the easy secret after it, in the first text.
const cuesOnPage = (group) => cueCases(group).filter((c) => c.form === 0 && c.secret === CASES.credentialCues.values[0].value && (c.link === '' || c.cue === CUE_LIST.password[0]));
const CUES_PAGE = `<!doctype html><html><body style="font-size:20px;width:1200px">${['shown', 'kept'].flatMap((group) =>
  cuesOnPage(group).map((c, n) => `<p id="${group}-${n}">${escapeHtml(c.text)}</p>`)).join('')}</body></html>`;

const site = useServedSiteBrowser(() => http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  const pages = { '/settings.html': SETTINGS_PAGE, '/cues.html': CUES_PAGE };
  response.end(pages[request.url] || casesPage());
}));

const run = (command, params = {}, secrets = []) => handleWithoutSecrets(site.browser, command, params, secrets);
const decode = (base64) => PNG.sync.read(Buffer.from(base64, 'base64'));

// The box of an element, or of one part of its text.
const boxOf = (selector, part = null) => site.browser.page().evaluate(({ selector, part }) => {
  const element = document.querySelector(selector);
  let r = element.getBoundingClientRect();
  if (part !== null) {
    const text = element.firstChild;
    const at = text.data.indexOf(part);
    const range = document.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + part.length);
    r = range.getBoundingClientRect();
  }
  return { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: Math.max(r.height, 10) };
}, { selector, part });

// A value only the runner knows (a field's, one it typed) is judged by its
// own estimator, with the other languages' common words the server's has
// (one list): "contraseña" or "пароль" met in a field is a common word, so
// the writer's "contraseñas" and "парольную" keep it.
test('the runner\'s own estimates: other languages\' common words are easy, as the server judges them', () => {
  for (const [piece, hard] of Object.entries(CASES.ownEstimates)) assert.equal(hardToGuess(piece), hard, piece);
  const matcher = judgedSecretWindows([]);
  matcher.add('contraseña', { met: true });
  matcher.add('пароль', { met: true });
  for (const text of ['Cambie sus contraseñas cada mes', 'Смените парольную фразу']) assert.deepEqual(matcher.ranges(text), [], text);
  assert.deepEqual(matcher.ranges('contraseña'), [[0, 10]], 'the value itself is still hidden');
});

test('on a page: every shown form is in no answer and painted, every writer\'s word is kept and left unpainted', async () => {
  const secrets = [...new Set([...CASES.shown, ...CASES.kept].map((c) => c.secret)), 'Xq7vLm93Tz', '735194', 'Kapı-Şifre-2026', 'admin'];
  await run('navigate', { url: `${site.origin}/cases.html` }, secrets);
  const snapshot = (await run('snapshot', { depth: 50, maxNodes: 500 })).snapshot;
  const reading = await run('observe', { script: 'document.body.innerText' });
  for (const [what, text] of [['snapshot', snapshot], ['reading', reading]]) {
    for (const c of CASES.shown) {
      // A page's snapshot writes a paragraph on one line: a case that
      // rests on its line breaks is the matcher's.
      if (what === 'snapshot' && c.breaks) continue;
      if (standsAlone(c)) assert.ok(!linesOf(text).includes(c.hidden), `${what}: ${c.name}`);
      else assert.ok(!text.includes(inContext(c)), `${what}: ${c.name}`);
      // The snapshot writes a text with quotes in it quoted (a JSON text):
      // its words are kept, its quotes escaped.
      for (const part of outside(c)) {
        if (what === 'snapshot' && part.includes('"')) continue;
        assert.ok(text.includes(part), `${what}: ${c.name} keeps "${part}"`);
      }
    }
    for (const c of CASES.kept) {
      if (what === 'snapshot' && c.breaks) continue;
      for (const line of c.text.split('\n')) assert.ok(text.includes(line), `${what}: ${c.name} keeps "${line}": ${text}`);
    }
    for (const part of ['Xq7v', 'Lm93-Tz', 'KAPI-ŞİFRE-2026', 'kapı-şifre-2026']) assert.ok(!text.includes(part), `${what}: ${part}`);
    assert.ok(text.includes('Admin settings'), `${what}: the writer's button`);
  }
  assert.doesNotMatch(snapshot, /textbox[^\n]*: [735194]\n/, 'each box of the code reads as set');

  // The writer's button is found by its words, and so is a menu's line
  // that holds a username after an ordinary noun.
  await run('execute', { action: 'click', selector: 'text=Admin settings' });
  await run('execute', { action: 'click', selector: 'text=Account info' });

  const png = decode(await run('screenshot', { fullPage: true }));
  for (const [n, c] of CASES.shown.entries()) {
    assert.equal(maskedShare(png, await boxOf(`#shown-${n}`, c.hidden)), 1, `${c.name} is painted`);
  }
  for (const [n, c] of CASES.kept.entries()) assert.equal(maskedShare(png, await boxOf(`#kept-${n}`)), 0, `${c.name} is left`);
  for (const selector of ['#half-1', '#half-2', ...'735194'.split('').map((_, i) => `#box-${i}`), '#turkish']) {
    assert.equal(maskedShare(png, await boxOf(selector)), 1, `${selector} is painted`);
  }
  assert.equal(maskedShare(png, await boxOf('#admin')), 0, "the writer's button is left");
});

test('on a page: an easy secret after each word that names a credential is painted, after a word that only begins with one left', async () => {
  const secret = CASES.credentialCues.values[0].value;
  await run('navigate', { url: `${site.origin}/cues.html` }, [secret]);
  const png = decode(await run('screenshot', { fullPage: true }));
  for (const [group, share] of [['shown', 1], ['kept', 0]]) {
    for (const [n, c] of cuesOnPage(group).entries()) assert.equal(maskedShare(png, await boxOf(`#${group}-${n}`, secret)), share, c.name);
  }
});

test('200 ordinary secrets of a test team leave a settings page as it is', async () => {
  await run('navigate', { url: `${site.origin}/settings.html` }, ORDINARY);
  const snapshot = (await run('snapshot', { depth: 50, maxNodes: 500 })).snapshot;
  for (const line of SETTINGS_LINES) assert.ok(snapshot.includes(line), `${line}: ${snapshot}`);
  const png = decode(await run('screenshot', { fullPage: true }));
  for (let n = 0; n < SETTINGS_LINES.length; n++) {
    assert.equal(maskedShare(png, await boxOf(`#line-${n}`)), 0, `${SETTINGS_LINES[n]} is left`);
  }
  // Beside them, a line that shows one of them as itself is no plain line.
  assert.equal(hideRanges('Signed in as summer2024', judgedSecretWindows(ORDINARY).ranges('Signed in as summer2024'), '*'), 'Signed in as *');
});
