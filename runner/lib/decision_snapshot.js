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

module.exports = { decisionSnapshot, boundAriaText };
