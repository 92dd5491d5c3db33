'use strict';
// The page snapshot an agent decides its next action on: the accessibility
// tree in Playwright's "ai" form (its refs work as "aria-ref=…" locators),
// cut to a depth and a number of nodes so one answer stays small.
const DEFAULT_DEPTH = 8;
const DEFAULT_MAX_NODES = 40;

function positiveInteger(value, fallback) {
  return Number.isInteger(value) && value > 0 ? value : fallback;
}

// Cuts the YAML text: node lines ("- …") deeper than `depth` levels are
// dropped with everything under them, and only the first `maxNodes` nodes
// are kept. Lines that are no node (properties such as "/url: …") follow
// the node they belong to.
function boundAriaText(text, depth, maxNodes) {
  const lines = String(text || '').split('\n').filter((line) => line.trim() !== '');
  const kept = [];
  let totalNodes = 0;
  let keptNodes = 0;
  let keepingCurrent = false;
  let truncated = false;
  for (const line of lines) {
    const indent = line.length - line.trimStart().length;
    const isNode = line.trimStart().startsWith('- ');
    if (isNode) {
      totalNodes += 1;
      const level = Math.floor(indent / 2) + 1;
      keepingCurrent = level <= depth && keptNodes < maxNodes;
      if (keepingCurrent) keptNodes += 1;
      else truncated = true;
    }
    if (keepingCurrent || !isNode && kept.length === 0) kept.push(line);
  }
  return { snapshot: kept.join('\n'), totalNodes, truncated };
}

// A node line of the snapshot: its role, its name in quotes, its flags
// ("[ref=e5]", "[level=2]") and, after ": ", the text it holds.
const NODE_LINE = /^(\s*- )([A-Za-z][A-Za-z-]*)( "(?:[^"\\]|\\.)*")?((?: \[[^\]\n]*\])*)(?:(:)(?: (.*))?)?$/;

// A quoted YAML or JSON text as its characters; null when it is not one.
function unquoted(text) {
  if (text.length < 2 || text[0] !== '"' || text[text.length - 1] !== '"') return null;
  try {
    return JSON.parse(text.replace(/\\x([0-9a-fA-F]{2})/g, '\\u00$1'));
  } catch {
    return null;
  }
}

// The snapshot with every part of a text that shows a secret only when the
// texts are read in order hidden: a screen reader reads the nodes one
// after another, as the page's own text reads them (two halves of a
// password in two containers, a code in cells of a table, one half a
// button's name and the other a link's), and so is each text here, the
// names and the texts of all node lines a space apart. `ranges(text)` tells
// where a text shows a secret; a part it touches is written as `mark`
// (where a quoted part's escapes make its places unsure, all of it).
function hideReadInOrder(snapshot, ranges, mark) {
  const lines = String(snapshot || '').split('\n');
  const parts = [];
  let joined = '';
  const add = (line, at, raw) => {
    const quoted = raw.startsWith('"');
    const text = quoted ? unquoted(raw) : raw;
    if (text === null || text.trim() === '') return;
    if (joined) joined += ' ';
    parts.push({ line, at, raw, text, quoted, start: joined.length });
    joined += text;
  };
  lines.forEach((line, index) => {
    const match = NODE_LINE.exec(line);
    if (!match) return;
    const [, lead, role, name = '', flags = '', colon = '', value = ''] = match;
    if (name) add(index, lead.length + role.length + 1, name.slice(1));
    if (colon && value) add(index, lead.length + role.length + name.length + flags.length + 2, value);
  });
  const spans = parts.length > 1 ? ranges(joined) : [];
  if (!spans.length) return snapshot;
  // Each line's changes from its end back, so the earlier places hold.
  const changes = new Map();
  for (const part of parts) {
    const end = part.start + part.text.length;
    const touching = spans.filter(([s, e]) => s < end && e > part.start);
    if (!touching.length) continue;
    let edits;
    const plainText = part.quoted ? part.raw.slice(1, -1) : part.raw;
    if (part.quoted && plainText !== part.text) {
      edits = [[part.at, part.at + part.raw.length, `"${mark}"`]];
    } else {
      const offset = part.at + (part.quoted ? 1 : 0);
      edits = touching.map(([s, e]) => [offset + Math.max(s, part.start) - part.start, offset + Math.min(e, end) - part.start, mark]);
    }
    if (!changes.has(part.line)) changes.set(part.line, []);
    changes.get(part.line).push(...edits);
  }
  for (const [index, edits] of changes) {
    let line = lines[index];
    edits.sort((a, b) => b[0] - a[0]);
    for (const [from, to, text] of edits) line = line.slice(0, from) + text + line.slice(to);
    lines[index] = line;
  }
  return lines.join('\n');
}

async function decisionSnapshot(page, params) {
  const depth = positiveInteger(params && params.depth, DEFAULT_DEPTH);
  const maxNodes = positiveInteger(params && params.maxNodes, DEFAULT_MAX_NODES);
  const aria = await page.ariaSnapshot({ mode: 'ai' });
  let title = '';
  try {
    title = await page.title();
  } catch {
    // a page in the middle of a navigation has no title yet
  }
  return { ...boundAriaText(aria, depth, maxNodes), url: page.url(), title };
}

module.exports = { decisionSnapshot, boundAriaText, hideReadInOrder };
