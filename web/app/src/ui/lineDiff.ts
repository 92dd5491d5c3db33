// A line diff of two texts by their longest common subsequence of lines:
// every line of both, in order, marked kept, removed (only in `before`) or
// added (only in `after`).
export type DiffLine = { op: 'same' | 'removed' | 'added'; text: string };

// Beyond this many line pairs the table would be too large to build; the
// common head and tail are cut off first, so only the changed middle counts.
const MAX_CELLS = 4_000_000;

export function lineDiff(before: string, after: string): DiffLine[] {
  const a = before === '' ? [] : before.split('\n');
  const b = after === '' ? [] : after.split('\n');
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  const x = a.slice(head, a.length - tail);
  const y = b.slice(head, b.length - tail);
  const out: DiffLine[] = a.slice(0, head).map((text) => ({ op: 'same', text }));
  if (x.length * y.length > MAX_CELLS) {
    x.forEach((text) => out.push({ op: 'removed', text }));
    y.forEach((text) => out.push({ op: 'added', text }));
  } else {
    // common[i][j]: the longest common run of x[i..] and y[j..].
    const width = y.length + 1;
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
  }
  a.slice(a.length - tail).forEach((text) => out.push({ op: 'same', text }));
  return out;
}
