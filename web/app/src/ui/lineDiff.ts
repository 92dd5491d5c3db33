// A line diff of two texts by their longest common subsequence of lines:
// every line of both, in order, marked kept, removed (only in `before`) or
// added (only in `after`). A line removed where another is added (a
// paragraph changed) is compared with it word by word too, so the words that
// changed are marked inside it: words as the script has them, which for
// Chinese or Japanese, written without spaces, are found by the browser's
// word segmentation, not by spaces.
export type DiffPart = { changed: boolean; text: string };
export type DiffLine = { op: 'same' | 'removed' | 'added'; text: string; parts?: DiffPart[] };

// Beyond this many line pairs the table would be too large to build; the
// common head and tail are cut off first, so only the changed middle counts.
const MAX_CELLS = 4_000_000;

// The text's words, each space and each mark between them its own piece.
const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null;
export function wordsOf(text: string): string[] {
  if (segmenter) return [...segmenter.segment(text)].map((piece) => piece.segment);
  // Without segmentation: a character of a script written without spaces
  // counts as a word.
  return text.match(/[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]|\s+|[^\s\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]+/g) ?? [];
}

// The two texts' words, each marked as kept or changed on its side.
function wordParts(before: string, after: string): [DiffPart[], DiffPart[]] | null {
  const ops = sequenceDiff(wordsOf(before), wordsOf(after));
  if (!ops) return null;
  const join = (side: 'removed' | 'added') => {
    const parts: DiffPart[] = [];
    for (const op of ops) {
      if (op.op !== 'same' && op.op !== side) continue;
      const changed = op.op !== 'same';
      const last = parts[parts.length - 1];
      if (last && last.changed === changed) last.text += op.text;
      else parts.push({ changed, text: op.text });
    }
    return parts;
  };
  return [join('removed'), join('added')];
}

export function lineDiff(before: string, after: string): DiffLine[] {
  const lines = linesOnly(before, after);
  // Each run of removed lines next to a run of added ones: the first of
  // each compared word by word, the second of each, and so on.
  for (let at = 0; at < lines.length;) {
    let removedEnd = at;
    while (removedEnd < lines.length && lines[removedEnd].op === 'removed') removedEnd += 1;
    let addedEnd = removedEnd;
    while (addedEnd < lines.length && lines[addedEnd].op === 'added') addedEnd += 1;
    const pairs = Math.min(removedEnd - at, addedEnd - removedEnd);
    for (let k = 0; k < pairs; k += 1) {
      const removed = lines[at + k];
      const added = lines[removedEnd + k];
      const parts = wordParts(removed.text, added.text);
      if (!parts) continue;
      removed.parts = parts[0];
      added.parts = parts[1];
    }
    at = addedEnd > at ? addedEnd : at + 1;
  }
  return lines;
}

// The operations that turn `x` into `y` by their longest common subsequence;
// null beyond the size a table is built for.
function sequenceDiff(x: string[], y: string[]): DiffLine[] | null {
  if (x.length * y.length > MAX_CELLS) return null;
  const out: DiffLine[] = [];
  const width = y.length + 1;
  // common[i][j]: the longest common run of x[i..] and y[j..].
  const common = new Uint32Array((x.length + 1) * width);
  for (let i = x.length - 1; i >= 0; i -= 1) {
    for (let j = y.length - 1; j >= 0; j -= 1) {
      common[i * width + j] = x[i] === y[j]
        ? common[(i + 1) * width + j + 1] + 1
        : Math.max(common[(i + 1) * width + j], common[i * width + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < x.length || j < y.length) {
    if (i < x.length && j < y.length && x[i] === y[j]) {
      out.push({ op: 'same', text: x[i] });
      i += 1;
      j += 1;
    } else if (i < x.length && (j === y.length || common[(i + 1) * width + j] >= common[i * width + j + 1])) {
      out.push({ op: 'removed', text: x[i] });
      i += 1;
    } else {
      out.push({ op: 'added', text: y[j] });
      j += 1;
    }
  }
  return out;
}

function linesOnly(before: string, after: string): DiffLine[] {
  const a = before === '' ? [] : before.split('\n');
  const b = after === '' ? [] : after.split('\n');
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  const x = a.slice(head, a.length - tail);
  const y = b.slice(head, b.length - tail);
  const out: DiffLine[] = a.slice(0, head).map((text) => ({ op: 'same', text }));
  const middle = sequenceDiff(x, y);
  if (middle) out.push(...middle);
  else {
    x.forEach((text) => out.push({ op: 'removed', text }));
    y.forEach((text) => out.push({ op: 'added', text }));
  }
  a.slice(a.length - tail).forEach((text) => out.push({ op: 'same', text }));
  return out;
}
