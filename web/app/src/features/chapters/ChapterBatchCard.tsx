// A batch over the selected node's subtree: started over "/ws", followed by
// its updates there, and cancelled. The batch shown stays while the user
// selects other nodes, until one of them has an active batch of its own.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ChapterBatchView, OutlineNodeView } from '../../api/types';
import { t } from '../../i18n';
import { type CommandReplies, sendCommand } from '../../realtime/command';
import { newRequestId, realtime } from '../../realtime/connection';
import { Button, Card, Checkbox, ProgressBar } from '../../ui/components';
import { showError } from '../../ui/toasts';
import { useJob } from '../../ui/useJob';
import { FINAL_BATCH } from './chapterStatus';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';

const START_REPLIES: CommandReplies<ChapterBatchView> = {
  answers: ['chapter.batch.started'],
  value: (event) => event.batch as ChapterBatchView,
  refusal: 'chapter.batch.failed',
};

export function ChapterBatchCard(props: {
  productId: number;
  documentId: number;
  node: OutlineNodeView;
  onUpdate: () => void;
  onBatch: (batch: ChapterBatchView) => void;
}) {
  const { productId, documentId, node } = props;
  const nodeId = useRef(node.id);
  nodeId.current = node.id;
  const { job: batch, busy, act, reread } = useJob<ChapterBatchView>(`${productId}/${documentId}`, {
    read: () => api.chapters.activeBatch(productId, documentId, nodeId.current),
    event: ['chapter.batch.updated', 'chapter.batch.cancelled'],
    pick: (event) => event.batch as ChapterBatchView,
    product: productId,
    follow: 'shown',
    onFailure: showError,
  });
  const [subtree, setSubtree] = useState(true);
  const [replace, setReplace] = useState(false);

  const firstNode = useRef(node.id);
  useEffect(() => {
    if (node.id !== firstNode.current) reread();
  }, [node.id]);
  useEffect(() => {
    if (!batch) return;
    props.onBatch(batch);
    props.onUpdate();
  }, [batch]);

  const start = () => act(() => sendCommand('batch', {
    type: 'chapter.batch.start', productId, documentId, rootNodeId: node.id, includeDescendants: subtree, replaceExisting: replace,
  }, START_REPLIES));
  // The cancelled batch comes back as its update.
  const cancel = () => {
    if (!batch) return;
    realtime().send({ type: 'chapter.batch.cancel', requestId: newRequestId('batch'), batchId: batch.id });
  };

  const [ask, question] = useConfirm();
  const live = batch && !FINAL_BATCH.has(batch.status);
  const done = batch ? batch.succeeded + batch.failed : 0;
  return (
    <Card title={t('chapter.batch')} testId="chapter-batch">
      {batch && (
        <div data-testid="chapter-batch-status" data-status={batch.status}>
          <ProgressBar percent={batch.targets.length ? Math.round((done / batch.targets.length) * 100) : 100}
            label={t('chapter.batchProgress', { done, total: batch.targets.length, failed: batch.failed })} />
          {!live && <p class="small muted">{t('chapter.batchEnded', { status: t(`chapter.status.${batch.status}`) })}</p>}
        </div>
      )}
      <Checkbox id="batch-subtree" checked={subtree} onChange={setSubtree} label={t('chapter.batchSubtree')} />
      <Checkbox id="batch-replace" checked={replace} onChange={setReplace} label={t('chapter.batchReplace')} />
      {/* Keyed apart: the start never takes the place of the cancel under the
          focus, where a second Enter would start a new batch. */}
      <div class="row">
        {live ? (
          <Button key="cancel" variant="danger" {...asks('chapter.batchCancel')} {...endsItself('chapter.batchCancel')} onClick={() => ask({
            action: 'chapter.batchCancel', title: t('chapter.batchCancel'),
            message: t('chapter.batchCancelBody', { left: batch.targets.length - done }), confirmLabel: t('chapter.batchCancel'), run: cancel,
          })}>{t('chapter.batchCancel')}</Button>
        ) : (
          <Button key="start" disabled={busy || (node.kind === 'home' && subtree)} onClick={start}>{t('chapter.batchStart')}</Button>
        )}
      </div>
      {question}
    </Card>
  );
}
