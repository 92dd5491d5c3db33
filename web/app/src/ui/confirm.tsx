// The one way an action that replaces, removes, cancels or discards asks
// first: `ask(question)` shows the question in the shared confirmation
// dialog (Cancel first, Escape leaves everything as it was) and runs the
// action only on its answer; `dialog` goes anywhere in the component's output.
import type { ComponentChildren, JSX } from 'preact';
import { useState } from 'preact/hooks';
import { ConfirmDialog } from './components';
import type { DestructiveAction } from './destructive';

export interface Question {
  action: DestructiveAction;
  title: string;
  // What will go, named.
  message: ComponentChildren;
  confirmLabel: string;
  run: () => Promise<unknown> | unknown;
}

export function useConfirm(): [(question: Question) => void, JSX.Element | null] {
  const [question, setQuestion] = useState<Question | null>(null);
  const dialog = question && (
    <ConfirmDialog action={question.action} title={question.title} message={question.message} confirmLabel={question.confirmLabel}
      onConfirm={async () => { await question.run(); }} onClose={() => setQuestion(null)} />
  );
  return [setQuestion, dialog];
}
