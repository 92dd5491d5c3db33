// Two texts line by line (ui/lineDiff.ts): each line kept, removed or added,
// the words changed inside a changed line marked, in a box that scrolls and
// takes the keyboard's focus to scroll.
import type { DiffLine } from './lineDiff';

export function DiffLines(props: { lines: DiffLine[]; label: string; testId?: string }) {
  return (
    <div class="diff" data-testid={props.testId} role="table" aria-label={props.label} tabIndex={0}>
      {props.lines.map((line) => (
        <div class="diff-line" data-op={line.op} data-words={line.parts ? '' : undefined} role="row">
          <span class="diff-mark" aria-hidden="true">{line.op === 'added' ? '+' : line.op === 'removed' ? '−' : ' '}</span>
          <span class="diff-text" role="cell">{line.parts
            ? line.parts.map((part) => (part.changed
              ? (line.op === 'removed' ? <del class="diff-word">{part.text}</del> : <ins class="diff-word">{part.text}</ins>)
              : part.text))
            : line.text || ' '}</span>
        </div>
      ))}
    </div>
  );
}
