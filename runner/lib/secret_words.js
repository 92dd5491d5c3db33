'use strict';
// The one file of words both judges of a secret read, the server (through a
// header generated from it) and this runner: the words that name a
// credential of each kind and the words that join one to its value, and the
// common words of the languages a product's help is written in, by rank.
// The build generates it (scripts/generate-secret-words.sh, from the hand
// lists credential_cues.json and common_words.json beside this file, the
// system's translations of its password prompt and zxcvbn-ts's language
// packs) into lib/generated/, and the runner is copied whole with it.
const fs = require('fs');
const path = require('path');

const FILE = path.join(__dirname, 'generated', 'secret_words.json');

let data = null;
function secretWords() {
  if (data) return data;
  let text;
  try {
    text = fs.readFileSync(FILE, 'utf8');
  } catch (error) {
    throw new Error(`${FILE} is missing (${error.code}): the build generates it (scripts/generate-secret-words.sh)`);
  }
  data = JSON.parse(text);
  return data;
}

// The cues by kind, with `cues`, every kind's words in one list.
let cues = null;
function credentialCues() {
  if (cues) return cues;
  const { password, pin, username, code, links } = secretWords();
  cues = { password, pin, username, code, links, cues: [...password, ...pin, ...username, ...code] };
  return cues;
}

// The common words by their text, with their rank; the longest word's characters.
let common = null;
function commonWords() {
  if (common) return common;
  const ranks = new Map();
  let longest = 0;
  secretWords().words.forEach((group, i) => {
    for (const word of group) {
      if (!ranks.has(word)) ranks.set(word, i + 1);
      longest = Math.max(longest, [...word].length);
    }
  });
  common = { ranks, longest, places: secretWords().rankPlaces };
  return common;
}

// A text no password holds (a noncharacter): it keeps a place among the
// estimator's own words.
const NO_WORD = '\uffff';

// The common words `text` (folded) holds, as the estimator's own words: the
// estimator reads a word's rank from its place in the list it is given, so
// each takes the place of its rank, up to the file's `rankPlaces` (a word
// further down counts as one there), the places between held by NO_WORD.
// The server gives its estimator the same list (core/secret_index.cpp).
function commonWordsIn(text) {
  const { ranks, longest, places } = commonWords();
  const chars = [...text];
  const found = new Map();
  for (let first = 0; first < chars.length; first++) {
    let word = '';
    for (let last = first; last < chars.length && last - first < longest; last++) {
      word += chars[last];
      const rank = ranks.get(word);
      if (rank !== undefined) found.set(word, rank);
    }
  }
  const byRank = [...found].sort((a, b) => a[1] - b[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const words = [];
  for (const [word, rank] of byRank) {
    const place = Math.max(Math.min(rank, places), words.length + 1);
    while (words.length + 1 < place) words.push(NO_WORD);
    words.push(word);
  }
  return words;
}

module.exports = { secretWords, credentialCues, commonWordsIn, FILE };
