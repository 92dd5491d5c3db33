// The draft beside the current text as a line diff, to accept, discard or
// leave for later; an accept that would throw away unsaved edits asks first.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ChapterDraft } from '../../api/types';
import { t } from '../../i18n';
import { Button, ConfirmDialog, ErrorNotice } from '../../ui/components';
import { lineDiff } from '../../ui/lineDiff';
import { DiffLines } from '../../ui/DiffLines';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';

export function DraftReview(props: {
  productId: number;
  draftId: string;
  // The title of the chapter's node, named in the question before a discard.
  title: string;
  current: string;
  dirty: boolean;
  busy: boolean;
  onAccept: () => Promise<void>;
  onDiscard: () => Promise<void>;
  onKeepEditing: () => void;
  // The draft was just asked for: once it is shown its "Accept" takes the focus.
  takeFocus?: boolean;
  onFocused?: () => void;
}) {
  const [draft, setDraft] = useState<ChapterDraft | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [confirming, setConfirming] = useState(false);
  const [ask, question] = useConfirm();
  const discard = () => ask({
    action: 'chapter.discardDraft', title: t('chapter.discardDraft'), message: t('chapter.discardDraftBody', { title: props.title }),
    confirmLabel: t('chapter.discardDraft'), run: props.onDiscard,
  });
  useEffect(() => {
    let live = true;
    setDraft(null);
    api.authoring.draft(props.productId, props.draftId).then((found) => live && setDraft(found), (failure) => live && setError(failure));
    return () => {
      live = false;
    };
  }, [props.productId, props.draftId]);
  const lines = useMemo(() => (draft ? lineDiff(props.current, draft.markdown) : []), [draft, props.current]);
  const added = lines.filter((line) => line.op === 'added').length;
  const removed = lines.filter((line) => line.op === 'removed').length;
  const head = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!draft || !props.takeFocus) return;
    head.current?.querySelector<HTMLElement>('button:not(:disabled)')?.focus();
    props.onFocused?.();
  }, [draft, props.takeFocus]);
  const accept = () => (props.dirty ? setConfirming(true) : void props.onAccept());
  return (
    <div class="draft-review" data-testid="chapter-draft">
      <div class="row" ref={head}>
        <strong>{t('chapter.draft')}</strong>
        {draft && <span class="small muted" data-testid="draft-diff-summary">{t('chapter.diffSummary', { added, removed })}</span>}
        <span class="spacer" />
        <Button small variant="primary" disabled={props.busy || !draft} onClick={accept}>{t('chapter.acceptDraft')}</Button>
        <Button small variant="danger" disabled={props.busy} {...asks('chapter.discardDraft')} onClick={discard}>{t('chapter.discardDraft')}</Button>
        <Button small disabled={props.busy} onClick={props.onKeepEditing}>{t('chapter.keepEditing')}</Button>
      </div>
      <ErrorNotice error={error} />
      {draft && <DiffLines lines={lines} label={t('chapter.diff')} testId="draft-diff" />}
      {confirming && (
        <ConfirmDialog action="chapter.acceptOverEdits" title={t('chapter.acceptDraft')} message={t('chapter.acceptDiscardsEdits')} confirmLabel={t('chapter.acceptDraft')}
          onClose={() => setConfirming(false)} onConfirm={props.onAccept} />
      )}
      {question}
    </div>
  );
}
