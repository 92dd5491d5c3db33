// The project overview's card for the other-language copy of a product: start
// it, follow its steps and progress through "project-clone.updated", cancel
// it, resume a failed one, and open the new product when it is done.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ProductView, ProjectCloneJobView } from '../api/types';
import { errorWords, t } from '../i18n';
import { realtime } from '../realtime/connection';
import { pageHref } from '../shell/navigation';
import { Badge, Button, Card, ErrorNotice, ProgressBar } from '../ui/components';

const ACTIVE = new Set(['queued', 'running']);
const BADGE: Record<string, 'success' | 'warning' | 'danger' | 'info'> = {
  queued: 'info', running: 'info', succeeded: 'success', failed: 'danger', cancelled: 'warning',
};

function otherLanguage(documentLanguage: string): string {
  const first = documentLanguage.split(',').map((part) => part.trim()).find((part) => part === 'en' || part === 'zh-CN');
  return first === 'en' ? 'zh-CN' : 'en';
}

function failureText(code: string): string {
  return t('clone.failedWith', { code: errorWords(code) ?? code });
}

// The view to show of two: the newer job, or the later state of the same job
// (an event may overtake the answer that started the job).
function newer(current: ProjectCloneJobView | null, view: ProjectCloneJobView): ProjectCloneJobView {
  if (!current) return view;
  if (current.id === view.id) return view.updatedAt >= current.updatedAt ? view : current;
  return view.createdAt >= current.createdAt ? view : current;
}

function CloneJob({ job }: { job: ProjectCloneJobView }) {
  return (
    <div class="stack" data-testid="clone-job" data-status={job.status}>
      <div class="row">
        <Badge kind={BADGE[job.status] ?? 'info'}>{t(`clone.status.${job.status}`)}</Badge>
        <span class="muted small">{t(`clone.language.${job.targetLanguage}`)}</span>
      </div>
      {ACTIVE.has(job.status) && <ProgressBar percent={job.progress} label={`${job.progress}%`} />}
      <ol class="small" data-testid="clone-steps">
        {job.steps.map((step) => (
          <li data-step={step.id} data-status={step.status}>
            {t(`clone.step.${step.id}`)} · {t(`clone.stepStatus.${step.status}`)}
            {step.detail && <span class="muted"> ({step.detail})</span>}
          </li>
        ))}
      </ol>
      {job.errorCode && job.status !== 'cancelled' && <p class="error" data-testid="clone-error">{failureText(job.errorCode)}</p>}
    </div>
  );
}

export function CloneCard({ product }: { product: ProductView }) {
  const [job, setJob] = useState<ProjectCloneJobView | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const target = otherLanguage(product.documentLanguage);

  useEffect(() => {
    let live = true;
    setJob(null);
    // The answer may come after a start's answer or an event, which are newer.
    const load = () =>
      api.clones.latest(product.id).then(
        (view) => live && view && setJob((current) => newer(current, view)),
        (failure) => live && setError(failure),
      );
    load();
    const offs = [
      realtime().on('project-clone.updated', (event) => {
        const view = event.job as ProjectCloneJobView | undefined;
        if (!view || view.sourceProductId !== product.id) return;
        setJob((current) => newer(current, view));
      }),
      // Events sent while the connection was down are not sent again: the
      // server greets each new connection, and the card reads the job anew.
      realtime().on('connected', load),
    ];
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [product.id]);

  const act = async (run: () => Promise<ProjectCloneJobView>) => {
    setBusy(true);
    setError(null);
    try {
      const view = await run();
      setJob((current) => (current?.id === view.id ? newer(current, view) : view));
    } catch (failure) {
      setError(failure);
    } finally {
      setBusy(false);
    }
  };
  const start = (resume: boolean) => act(() => api.clones.start(product.id, { targetLanguage: target, resume }));
  const active = !!job && ACTIVE.has(job.status);

  return (
    <Card title={t('clone.title')} testId="clone-card">
      <div class="stack">
        <p class="muted">{t('clone.intro', { language: t(`clone.language.${target}`) })}</p>
        {job && <CloneJob job={job} />}
        <ErrorNotice error={error} />
        <div class="row">
          {active && job && (
            <Button variant="danger" disabled={busy} onClick={() => act(() => api.clones.cancel(product.id, job.id))}>
              {t('clone.cancel')}
            </Button>
          )}
          {!active && job?.resumable && (
            <Button variant="primary" disabled={busy} onClick={() => start(true)}>{t('clone.resume')}</Button>
          )}
          {!active && (
            <Button variant={job?.resumable ? 'default' : 'primary'} disabled={busy} onClick={() => start(false)}>
              {job?.resumable ? t('clone.restart') : t('clone.start')}
            </Button>
          )}
          {job?.status === 'succeeded' && job.targetProductId && (
            <a class="btn" data-testid="clone-target" href={pageHref('project-overview', job.targetProductId)}>
              {t('clone.openTarget')}
            </a>
          )}
        </div>
      </div>
    </Card>
  );
}
