// Requirement extraction on the outline page: start a run, follow its stage
// and chunk progress (the run publishes no events, so an active run is
// polled), see its mode and failed chunks, cancel it, and make the outline
// draft from a finished run.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ExtractionRunView, OutlineView } from '../api/types';
import { t } from '../i18n';
import { Badge, Button, Card, ProgressBar } from '../ui/components';
import { errorText } from '../ui/errorText';
import { showError, showToast } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';

const POLL_MS = 1000;

const isActive = (run: ExtractionRunView | null) => !!run && (run.status === 'queued' || run.status === 'running');

function statusKind(status: string): 'success' | 'warning' | 'danger' | 'info' {
  if (status === 'succeeded') return 'success';
  if (status === 'partial') return 'warning';
  if (status === 'failed') return 'danger';
  return 'info';
}

export function ExtractionCard(props: { productId: number; onDraft: (outline: OutlineView) => void }) {
  const { productId } = props;
  const [run, setRun] = useState<ExtractionRunView | null>(null);
  const [busy, act] = useBusy(showError);
  // A failed look-up of the runs stays in the card: it is not an action the
  // user took, and the page around it reports a missing product its own way.
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    setRun(null);
    setLoadError(null);
    api.extraction.list(productId, 1).then((runs) => setRun(runs[0] ?? null), (failure) => setLoadError(errorText(failure)));
  }, [productId]);

  const active = isActive(run);
  useEffect(() => {
    if (!run || !active) return undefined;
    const timer = setTimeout(() => {
      api.extraction.get(productId, run.id).then(setRun, showError);
    }, POLL_MS);
    return () => clearTimeout(timer);
  }, [run, active, productId]);

  const start = () => act(async () => setRun(await api.extraction.start(productId)));
  const cancel = () => act(async () => { if (run) setRun(await api.extraction.cancel(productId, run.id)); });
  const draft = () => act(async () => {
    if (!run) return;
    props.onDraft(await api.extraction.draftOutline(productId, run.id));
    showToast('success', t('extraction.drafted'));
  });

  const finished = run && (run.status === 'succeeded' || run.status === 'partial') && run.nodeCounts;
  const percent = run && run.totalChunks > 0 ? Math.round((run.processedChunks / run.totalChunks) * 100) : null;

  return (
    <Card title={t('extraction.title')} testId="extraction" actions={
      <>
        {active
          ? <Button disabled={busy} onClick={cancel}>{t('extraction.cancel')}</Button>
          : <Button disabled={busy} onClick={start}>{t('extraction.start')}</Button>}
        {finished && <Button variant="primary" disabled={busy} onClick={draft}>{t('extraction.useAsDraft')}</Button>}
      </>
    }>
      {loadError && <div class="notice notice-error" data-testid="extraction-load-error">{loadError}</div>}
      {!run && <p class="muted small">{t('extraction.hint')}</p>}
      {!run && <p class="muted" data-testid="extraction-none">{t('extraction.none')}</p>}
      {run && (
        <div class="stack" data-testid="extraction-run" data-run-id={run.id} data-status={run.status}>
          <div class="row">
            <strong>{t('extraction.run', { version: run.version })}</strong>
            <Badge kind={statusKind(run.status)}>
              <span data-testid="extraction-status">{t(`extraction.status.${run.status}`)}</span>
            </Badge>
            <span class="muted small" data-testid="extraction-stage">{t(`extraction.stage.${run.stage}`)}</span>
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
          {run.failureReason && <div class="notice notice-warning" data-testid="extraction-reason">{run.failureReason}</div>}
          {run.chunkFailures.length > 0 && (
            <div>
              <div class="small muted">{t('extraction.failures')}</div>
              <ul class="small" data-testid="extraction-failures" style={{ margin: 0, paddingLeft: '18px' }}>
                {run.chunkFailures.map((failure) => (
                  <li data-chunk-index={failure.index}>
                    {t('extraction.chunk', { number: failure.index + 1, label: failure.sourceLabel })}: {failure.reason}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </Card>
  );
}
