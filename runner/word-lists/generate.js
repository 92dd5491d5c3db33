#!/usr/bin/env node
// Writes the one file of words both judges of a secret read, the server
// (through a header generated beside it) and the runner:
//
//   password, pin, username, code, links   the words that name a credential
//       of each kind and the words that join one to its value: the hand
//       list (runner/lib/credential_cues.json) and, for the password, the
//       system's own translations of its password prompt ("Password: " in
//       Linux-PAM's and shadow's gettext catalogues), one per language the
//       machine's catalogues hold;
//   words   the common words of the languages a product's help is written
//       in, by rank: the list at index i holds the words of rank i + 1. The hand list
//       (runner/lib/common_words.json: words chosen as passwords, and the
//       languages the packs lack) at rank 1, then the word lists of
//       zxcvbn-ts's language packs (this folder's package.json, pinned by its
//       lockfile), each word at its rank in its own list (the lowest where
//       lists share it), each list cut at a rank;
//   rankPlaces   the last place a word takes among the words the
//       estimators are given (a word ranked further down counts as one there).
//
// Every text is taken in a plain fold (NFKC, lower case, trimmed) and kept
// once; both loaders fold again as they compare.
//
//   node generate.js --cues FILE --hand-words FILE --locale DIR --json OUT --header OUT [--copy OUT ...]
//
// An output is rewritten only when its text changes, so what depends on it
// is not built again for nothing.
'use strict';

const fs = require('fs');
const path = require('path');

const LANGUAGES = ['ar', 'cs', 'de', 'en', 'es-es', 'fi', 'fr', 'id', 'it', 'ja', 'nl-be', 'pl', 'pt-br'];
// How far down each kind of list the judge reads: the most common words a
// writer writes, fewer of the names and of the words counted in an
// encyclopedia. Past these ranks a word adds little a guesser would try
// early, and the file stays about a megabyte and a half.
const CUT = { common: 10000, names: 2000, wikipedia: 5000 };
// Shorter words are met inside almost any text and make nothing easier.
const SHORTEST_WORD = 3;
// The estimators take the common words a piece holds as their own words, a
// word at the place of its rank (its guesses grow with the place), up to
// this place: a word further down counts as one there. Each place costs
// the estimator a step at each character of a piece, so the bound keeps an
// estimate cheap.
const RANK_PLACES = 256;
const CATALOGUES = ['Linux-PAM.mo', 'shadow.mo'];
const PROMPT = 'Password: ';

function args(argv) {
  const out = { copy: [] };
  for (let i = 2; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    if (name === 'copy') out.copy.push(argv[i + 1]);
    else out[name.replace(/-(\w)/g, (_, c) => c.toUpperCase())] = argv[i + 1];
  }
  for (const need of ['cues', 'handWords', 'locale', 'json', 'header']) {
    if (!out[need]) throw new Error(`--${need.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())} is missing`);
  }
  return out;
}

const fold = (text) => String(text).normalize('NFKC').toLowerCase().trim();
// A prompt's marks around its word: "Password: ", "Mot de passe :",
// "密码： ", "ពាក្យ​សម្ងាត់​ ៖ " (zero-width spaces inside).
const strip = (text) => fold(text).replace(/\p{Cf}/gu, '').replace(/[\s\p{P}\p{Cf}]+$/u, '').replace(/^[\s\p{P}\p{Cf}]+/u, '');
// A text both a JSON string and a C string literal can hold as it is.
const writable = (text) => text !== '' && !/[\\"\p{Cc}]/u.test(text);

// The translations of a gettext catalogue (.mo), by their original.
function readCatalogue(file) {
  const bytes = fs.readFileSync(file);
  const magic = bytes.length >= 28 ? bytes.readUInt32LE(0) : 0;
  const little = magic === 0x950412de;
  if (!little && (bytes.length < 28 || bytes.readUInt32BE(0) !== 0x950412de)) throw new Error(`${file}: not a gettext catalogue`);
  const word = (at) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
  const count = word(8);
  const originals = word(12);
  const translations = word(16);
  const text = (table, i) => {
    const length = word(table + 8 * i);
    const at = word(table + 8 * i + 4);
    if (at + length > bytes.length) throw new Error(`${file}: an entry runs past the end`);
    return bytes.toString('utf8', at, at + length);
  };
  const entries = new Map();
  for (let i = 0; i < count; i++) entries.set(text(originals, i), text(translations, i));
  const header = entries.get('') || '';
  const charset = /charset=([\w-]+)/i.exec(header);
  if (charset && charset[1].toLowerCase() !== 'utf-8') throw new Error(`${file}: charset ${charset[1]}, not UTF-8`);
  return entries;
}

// The password prompt in every language the catalogues hold. The sign it
// gives is a word a translator chose for "Password" in a prompt; in another
// language the same letters can be an ordinary word ("parola" is Italian
// for "word", "sandi" Indonesian for a cipher, "heslo" Czech for a slogan),
// so a cue still counts only as the matchers bind it to its value (a colon,
// "is", quotes), never alone.
function promptTranslations(localeDir) {
  const found = [];
  let catalogues = 0;
  for (const locale of fs.readdirSync(localeDir).sort()) {
    for (const name of CATALOGUES) {
      const file = path.join(localeDir, locale, 'LC_MESSAGES', name);
      if (!fs.existsSync(file)) continue;
      catalogues += 1;
      const translated = readCatalogue(file).get(PROMPT);
      if (translated) found.push(strip(translated));
    }
  }
  if (catalogues === 0) {
    throw new Error(`no ${CATALOGUES.join(' nor ')} below ${localeDir}: install libpam-runtime and login (scripts/install-deps.sh)`);
  }
  return found;
}

function listKind(name) {
  if (/common/i.test(name)) return 'common';
  if (/wiki/i.test(name)) return 'wikipedia';
  if (/name/i.test(name)) return 'names';
  return null;  // the small themed lists (numbers, months, colours) come whole
}

// [[word, rank], ...] by rank, each word once at its lowest rank.
function rankedWords(handWords) {
  const rank = new Map();
  const take = (word, at) => {
    const folded = fold(word);
    if ([...folded].length < SHORTEST_WORD || !writable(folded)) return;
    if (!rank.has(folded) || rank.get(folded) > at) rank.set(folded, at);
  };
  for (const word of handWords) take(word, 1);
  for (const language of LANGUAGES) {
    const { dictionary } = require(`@zxcvbn-ts/language-${language}`);
    for (const [name, list] of Object.entries(dictionary)) {
      if (!Array.isArray(list)) continue;
      const kind = listKind(name);
      const cut = kind ? CUT[kind] : list.length;
      list.slice(0, cut).forEach((word, i) => take(word, i + 1));
    }
  }
  return [...rank].sort((a, b) => a[1] - b[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

// Each text once, in its plain fold, in the order first met.
function unique(texts, where) {
  const out = [];
  for (const text of texts) {
    const folded = fold(text);
    if (!writable(folded)) throw new Error(`${where}: ${JSON.stringify(text)} cannot be written as a C text`);
    if (!out.includes(folded)) out.push(folded);
  }
  return out;
}

function build(options) {
  const hand = JSON.parse(fs.readFileSync(options.cues, 'utf8'));
  const handWords = JSON.parse(fs.readFileSync(options.handWords, 'utf8')).words;
  const kinds = ['password', 'pin', 'username', 'code'];
  for (const kind of [...kinds, 'links']) {
    if (!Array.isArray(hand[kind])) throw new Error(`${options.cues}: "${kind}" is no list`);
  }
  const data = {};
  data.password = unique([...hand.password, ...promptTranslations(options.locale)], options.cues);
  for (const kind of kinds.slice(1)) data[kind] = unique(hand[kind], options.cues);
  // The links are matched as they stand (" is" keeps its blank).
  data.links = hand.links.map((link) => {
    if (!writable(link)) throw new Error(`${options.cues}: the link ${JSON.stringify(link)} cannot be written as a C text`);
    return link.normalize('NFKC').toLowerCase();
  });
  data.words = rankedWords(handWords);
  data.rankPlaces = RANK_PLACES;
  return data;
}

const cTexts = (texts) => texts.map((text) => JSON.stringify(text) + ',').join(' ');

function header(data) {
  const lines = [
    '// Generated by the build (runner/word-lists/generate.js) into the one file',
    '// of words both judges of a secret read, secret_words.json beside the',
    '// build\'s other generated files. Edit the hand lists',
    '// (runner/lib/credential_cues.json, runner/lib/common_words.json), not this one.',
    '#pragma once',
    '',
    '// The words that name a credential of each kind, and the words that join',
    '// one to its value, as C texts, each followed by a comma.',
  ];
  for (const kind of ['password', 'pin', 'username', 'code']) {
    lines.push(`#define QORVA_${kind.toUpperCase()}_CUES ${cTexts(data[kind])}`);
  }
  lines.push('#define QORVA_CREDENTIAL_CUES QORVA_PASSWORD_CUES QORVA_PIN_CUES QORVA_USERNAME_CUES QORVA_CODE_CUES');
  lines.push(`#define QORVA_CUE_LINKS ${cTexts(data.links)}`);
  lines.push('', '// The last place a common word takes among the estimator\'s own words.', `#define QORVA_RANK_PLACES ${data.rankPlaces}`);
  lines.push('', '// The common words by rank, one a line.', 'struct QorvaCommonWord {', '    const char* word;', '    int rank;', '};');
  lines.push('inline constexpr QorvaCommonWord kQorvaCommonWords[] = {');
  for (const [word, rank] of data.words) lines.push(`    {${JSON.stringify(word)}, ${rank}},`);
  lines.push('};');
  return lines.join('\n') + '\n';
}

// Writes `text` to `file` through a file beside it, unless it holds it already.
function writeIfChanged(file, text) {
  try {
    if (fs.readFileSync(file, 'utf8') === text) return;
  } catch {
    // not there yet
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const partial = `${file}.${process.pid}.partial`;
  fs.writeFileSync(partial, text);
  fs.renameSync(partial, file);
}

function main() {
  const options = args(process.argv);
  const data = build(options);
  const groups = [];
  for (const [word, rank] of data.words) (groups[rank - 1] ||= []).push(word);
  const json = JSON.stringify({ ...data, words: Array.from(groups, (group) => group || []) }) + '\n';
  writeIfChanged(options.json, json);
  for (const copy of options.copy) writeIfChanged(copy, json);
  writeIfChanged(options.header, header(data));
}

if (require.main === module) {
  try {
    main();
  } catch (error) {
    process.stderr.write(`generate.js: ${error.message}\n`);
    process.exit(1);
  }
}

module.exports = { readCatalogue, promptTranslations, strip, rankedWords };
