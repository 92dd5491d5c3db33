// A batch over the selected node's subtree; its updates arrive over "/ws".
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { ChapterBatchView, OutlineNodeView } from '../../api/types';
import { FINAL_BATCH } from './chapterStatus';
import { t } from '../../i18n';
import { newRequestId, realtime } from '../../realtime/connection';
import { Button, Card, Checkbox, ProgressBar } from '../../ui/components';
import { showError } from '../../ui/toasts';

export function BatchPanel(props: {
  productId: number;
  documentId: number;
  node: OutlineNodeView;
  onUpdate: () => void;
  onBatch: (batch: ChapterBatchView) => void;
}) {
  const [batch, setBatch] = useState<ChapterBatchView | null>(null);
  useEffect(() => {
    if (batch) props.onBatch(batch);
  }, [batch]);
  const [subtree, setSubtree] = useState(true);
  const [replace, setReplace] = useState(false);
  const requestId = useRef('');

  useEffect(() => {
    let live = true;
    api.chapters.activeBatch(props.productId, props.documentId, props.node.id).then(
      (found) => live && found && setBatch(found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [props.productId, props.documentId, props.node.id]);

  useEffect(() => {
    const follow = (view: ChapterBatchView) => {
      setBatch((current) => (current && current.id === view.id ? view : current));
      props.onUpdate();
    };
    const offStarted = realtime().on('chapter.batch.started', (event) => {
      if (event.requestId !== requestId.current) return;
      setBatch(event.batch as ChapterBatchView);
      props.onUpdate();
    });
    const offUpdated = realtime().on('chapter.batch.updated', (event) => follow(event.batch as ChapterBatchView));
    const offCancelled = realtime().on('chapter.batch.cancelled', (event) => follow(event.batch as ChapterBatchView));
    const offFailed = realtime().on('chapter.batch.failed', (event) => {
      if (event.requestId !== requestId.current) return;
      const error = event.error as { code: string; message: string };
      showError(new ApiError(400, error.code, error.message));
    });
    return () => {
      offStarted();
      offUpdated();
      offCancelled();
      offFailed();
    };
  }, []);

  const start = () => {
    requestId.current = newRequestId('batch');
    realtime().send({
      type: 'chapter.batch.start', requestId: requestId.current, productId: props.productId,
      documentId: props.documentId, rootNodeId: props.node.id, includeDescendants: subtree, replaceExisting: replace,
    });
  };
  const cancel = () => {
    if (!batch) return;
    realtime().send({ type: 'chapter.batch.cancel', requestId: newRequestId('batch'), batchId: batch.id });
  };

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
      <div class="row">
        {live ? (
          <Button variant="danger" onClick={cancel}>{t('chapter.batchCancel')}</Button>
        ) : (
          <Button disabled={props.node.kind === 'home' && subtree} onClick={start}>{t('chapter.batchStart')}</Button>
        )}
      </div>
    </Card>
  );
}
