// After a batch: its nodes whose generated draft still waits, each to open
// for review or to accept from the list.
import { api } from '../../api/client';
import type { ChapterBatchView, ChapterView, OutlineNodeView } from '../../api/types';
import { t } from '../../i18n';
import { Button, Card } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';

export function PendingDrafts(props: {
  productId: number;
  batch: ChapterBatchView;
  nodes: OutlineNodeView[];
  chapters: Map<number, ChapterView>;
  onSelect: (id: number) => void;
  onChanged: (chapter: ChapterView) => void;
}) {
  const [busy, run] = useBusy(showError);
  const pending = props.batch.targets
    .map((id) => ({ node: props.nodes.find((node) => node.id === id), chapter: props.chapters.get(id) }))
    .filter((entry): entry is { node: OutlineNodeView; chapter: ChapterView } => !!entry.node && !!entry.chapter?.draftId);
  if (pending.length === 0) return null;
  const accept = (chapter: ChapterView) => run(async () => {
    props.onChanged(await api.chapters.applyDraft(props.productId, chapter.draftId as string));
    showToast('success', t('chapter.draftAccepted'));
  });
  return (
    <Card title={t('chapter.pendingDrafts', { count: pending.length })} testId="pending-drafts">
      <ul class="pending-list">
        {pending.map(({ node, chapter }) => (
          <li key={node.id} data-testid="pending-draft" data-node-id={node.id}>
            <span class="tree-title" onClick={() => props.onSelect(node.id)}>{node.title}</span>
            <span class="spacer" />
            <Button small onClick={() => props.onSelect(node.id)}>{t('chapter.reviewDraft')}</Button>
            <Button small variant="primary" disabled={busy} onClick={() => void accept(chapter)}>{t('chapter.acceptDraft')}</Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}
