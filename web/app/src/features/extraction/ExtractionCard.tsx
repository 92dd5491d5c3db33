// Requirement extraction on the outline page: start a run, follow its stage
// and chunk progress (the run publishes no events, so an active run is
// polled, and the newest run is read again when the page is back in front),
// see its mode, failed chunks and the documents it left out, cancel it, and make the outline draft
// from a finished run. Over an existing outline that merge reopens it and
// adds, marks removed and deletes nodes: the card shows what it will do and
// asks first.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ExtractionRunView, OutlineMergePreview, OutlineMergePreviewNode, OutlineView } from '../../api/types';
import { hasMessage, localized, t } from '../../i18n';
import { Badge, Button, Card, ConfirmDialog, ProgressBar } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { showError, showToast } from '../../ui/toasts';
import { JobStatus } from '../../ui/JobStatus';
import { useJob } from '../../ui/useJob';
import { useWhenBack } from '../../ui/useWhenBack';
import { OmittedDocumentsNotice } from './OmittedDocumentsNotice';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';

const POLL_MS = 1000;

// The run's reason in the interface's language, part by part; the text as
// the server kept it when a part has no words here (a row from elsewhere).
function reasonText(run: ExtractionRunView): string {
  const parts = run.failureReasonI18n ?? [];
  if (parts.length === 0 || !parts.every((part) => hasMessage(part.code))) return run.failureReason ?? '';
  return parts.map((part) => t(part.code, part.params)).join(t('extraction.reasonSeparator'));
}

const isActive = (run: ExtractionRunView | null): boolean => !!run && (run.status === 'queued' || run.status === 'running');

function MergeGroup(props: { testId: string; label: string; nodes: OutlineMergePreviewNode[] }) {
  if (props.nodes.length === 0) return null;
  return (
    <div data-testid={props.testId}>
      <div class="small">{t(props.label, { count: props.nodes.length })}</div>
      <ul class="small merge-list" tabIndex={0}>
        {props.nodes.map((node) => (
          <li data-node-id={node.id ?? undefined}>
            {node.title}
            {node.hasChapter && <> <Badge kind="warning">{t('extraction.mergeHasChapter')}</Badge></>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function MergePreview({ preview }: { preview: OutlineMergePreview }) {
  const nothing = preview.added.length + preview.removed.length + preview.deleted.length === 0;
  return (
    <div class="stack" data-testid="extraction-merge-preview">
      {preview.status === 'confirmed' && <div class="notice notice-warning">{t('extraction.mergeConfirmed')}</div>}
      <MergeGroup testId="merge-added" label="extraction.mergeAdded" nodes={preview.added} />
      <MergeGroup testId="merge-removed" label="extraction.mergeRemoved" nodes={preview.removed} />
      <MergeGroup testId="merge-deleted" label="extraction.mergeDeleted" nodes={preview.deleted} />
      {nothing && <div class="small muted">{t('extraction.mergeNothing')}</div>}
    </div>
  );
}

export function ExtractionCard(props: { productId: number; onDraft: (outline: OutlineView) => void }) {
  const { productId } = props;
  // A failed look-up of the runs stays in the card: it is not an action the
  // user took, and the page around it reports a missing product its own way.
  const { job: run, busy, readError, act, reread } = useJob<ExtractionRunView>(productId, {
    read: async () => (await api.extraction.list(productId, 1))[0] ?? null,
    // The run publishes no events: an active run is read again until it ends.
    // A run whose end is not written yet ("ending") is read again until it is.
    poll: { every: POLL_MS, active: (current) => isActive(current) || current?.status === 'ending', read: (current) => api.extraction.get(productId, current.id) },
    onFailure: showError,
  });
  const active = isActive(run);
  // A run started in another tab sends nothing here: the newest run is read
  // again when this page comes back to the front, and when the run shown ends
  // (a newer one may have started meanwhile).
  useWhenBack(reread);
  const wasActive = useRef(false);
  useEffect(() => {
    if (wasActive.current && !active) reread();
    wasActive.current = active;
  }, [run?.id, active]);
  const loadError = readError ? errorText(readError) : null;

  const start = () => act(() => api.extraction.start(productId));
  const cancel = () => act(async () => (run ? api.extraction.cancel(productId, run.id) : null));
  const [ask, question] = useConfirm();
  const [merge, setMerge] = useState<{ runId: number; preview: OutlineMergePreview } | null>(null);
  const makeDraft = async (runId: number) => {
    props.onDraft(await api.extraction.draftOutline(productId, runId));
    showToast('success', t('extraction.drafted'));
  };
  // Without an outline there is nothing to lose: the draft is made at once.
  const draft = () => act(async () => {
    if (!run) return;
    const preview = await api.extraction.previewDraftOutline(productId, run.id);
    if (preview.status === null) await makeDraft(run.id);
    else setMerge({ runId: run.id, preview });
  });

  const finished = run && (run.status === 'succeeded' || run.status === 'partial') && run.nodeCounts;
  const percent = run && run.totalChunks > 0 ? Math.round((run.processedChunks / run.totalChunks) * 100) : null;

  return (
    <Card title={t('extraction.title')} testId="extraction" actions={
      <>
        {/* Keyed apart: the start never takes the place of the cancel under the
            focus, where a second Enter would start a new run. */}
        {active
          ? <Button key="cancel" disabled={busy} {...asks('extraction.cancel')} {...endsItself('extraction.cancel')} onClick={() => ask({
            action: 'extraction.cancel', title: t('extraction.cancel'), message: t('extraction.cancelBody'),
            confirmLabel: t('extraction.cancel'), run: cancel,
          })}>{t('extraction.cancel')}</Button>
          : <Button key="start" disabled={busy} onClick={start}>{t('extraction.start')}</Button>}
        {finished && <Button variant="primary" aria-haspopup="dialog" disabled={busy} onClick={draft}>{t('extraction.useAsDraft')}</Button>}
      </>
    }>
      {loadError && <div class="notice notice-error" data-testid="extraction-load-error">{loadError}</div>}
      {!run && <p class="muted small">{t('extraction.hint')}</p>}
      {!run && <p class="muted" data-testid="extraction-none">{t('extraction.none')}</p>}
      {run && (
        <div class="stack" data-testid="extraction-run" data-run-id={run.id} data-status={run.status}>
          <div class="row">
            <strong>{t('extraction.run', { version: run.version })}</strong>
            <JobStatus status={run.status}>
              <span data-testid="extraction-status">{t(`extraction.status.${run.status}`)}</span>
            </JobStatus>
            {/* A run that has ended is in its status alone: its last stage would say it again. */}
            {active && <span class="muted small" data-testid="extraction-stage">{t(`extraction.stage.${run.stage}`)}</span>}
            {run.mode && <Badge><span data-testid="extraction-mode" data-mode={run.mode}>{t(`extraction.mode.${run.mode}`)}</span></Badge>}
          </div>
          {active && <ProgressBar percent={percent} label={t('extraction.title')} />}
          <div class="small" data-testid="extraction-progress">
            {t('extraction.progress', { processed: run.processedChunks, total: run.totalChunks })}
            {run.failedChunks > 0 && <> · <span data-testid="extraction-failed-count">{t('extraction.failedCount', { count: run.failedChunks })}</span></>}
          </div>
          {run.nodeCounts && (
            <div class="small" data-testid="extraction-counts">{t('extraction.counts', run.nodeCounts)}</div>
          )}
          {run.failureReason && <div class="notice notice-warning" data-testid="extraction-reason">{reasonText(run)}</div>}
          {run.omittedDocuments && <OmittedDocumentsNotice record={run.omittedDocuments} kind="material" testId="extraction-omitted" />}
          {run.chunkLimitDocuments && <OmittedDocumentsNotice record={run.chunkLimitDocuments} kind="chunkLimit" testId="extraction-chunk-limit" />}
          {run.untoldDocuments && <OmittedDocumentsNotice record={run.untoldDocuments} kind="untold" testId="extraction-untold" />}
          {run.chunkFailures.length > 0 && (
            <div>
              <div class="small muted">{t('extraction.failures')}</div>
              <ul class="small" data-testid="extraction-failures" style={{ margin: 0, paddingLeft: '18px' }}>
                {run.chunkFailures.map((failure) => (
                  <li data-chunk-index={failure.index}>
                    {t('text.labelled', {
                      label: t('extraction.chunk', { number: failure.index + 1, label: failure.sourceLabel }),
                      value: localized(failure.reason, failure.reasonI18n),
                    })}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
      {merge && (
        <ConfirmDialog action="extraction.replaceOutline"
          title={t('extraction.mergeTitle')}
          message={<MergePreview preview={merge.preview} />}
          confirmLabel={t('extraction.mergeConfirm')}
          onConfirm={() => makeDraft(merge.runId)}
          onClose={() => setMerge(null)}
        />
      )}
      {question}
    </Card>
  );
}
