// The project overview's card for the other-language copy of a product: start
// it, follow its steps and progress through "project-clone.updated", cancel
// it, resume a failed one, and open the new product when it is done.
import { api } from '../../api/client';
import type { ProductView, ProjectCloneJobView } from '../../api/types';
import { aside, errorWords, localized, t } from '../../i18n';
import { pageHref } from '../../shell/navigation';
import { Button, Card, ErrorNotice, ProgressBar } from '../../ui/components';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';
import { JobStatus } from '../../ui/JobStatus';
import { useJob } from '../../ui/useJob';

const ACTIVE = new Set(['queued', 'running']);

function otherLanguage(documentLanguage: string): string {
  const first = documentLanguage.split(',').map((part) => part.trim()).find((part) => part === 'en' || part === 'zh-CN');
  return first === 'en' ? 'zh-CN' : 'en';
}

function failureText(code: string): string {
  return t('clone.failedWith', { code: errorWords(code) ?? code });
}

function CloneJob({ job }: { job: ProjectCloneJobView }) {
  // A step that failed with the server's own words for it (what is taken,
  // what to do) has told the failure: the job's line would say it again.
  const told = job.steps.some((step) => step.status === 'failed' && !!step.detailI18n);
  return (
    <div class="stack" data-testid="clone-job" data-status={job.status}>
      <div class="row">
        <JobStatus status={job.status}>{t(`clone.status.${job.status}`)}</JobStatus>
        <span class="muted small">{t(`clone.language.${job.targetLanguage}`)}</span>
      </div>
      {ACTIVE.has(job.status) && <ProgressBar percent={job.progress} label={`${job.progress}%`} />}
      <ol class="small" data-testid="clone-steps">
        {job.steps.map((step) => (
          <li key={step.id} data-step={step.id} data-status={step.status}>
            {t(`clone.step.${step.id}`)} · {t(`clone.stepStatus.${step.status}`)}
            {step.detail && <span class="muted">{aside(localized(step.detail, step.detailI18n))}</span>}
          </li>
        ))}
      </ol>
      {job.errorCode && job.status !== 'cancelled' && !told && <p class="error" data-testid="clone-error">{failureText(job.errorCode)}</p>}
    </div>
  );
}

export function CloneCard({ product }: { product: ProductView }) {
  const { job, busy, error, readError, act } = useJob<ProjectCloneJobView>(product.id, {
    read: () => api.clones.latest(product.id),
    event: 'project-clone.updated',
    pick: (event) => event.job as ProjectCloneJobView | undefined,
    product: product.id,
    productOf: (job) => job.sourceProductId,
  });
  const target = otherLanguage(product.documentLanguage);

  const start = (resume: boolean) => act(() => api.clones.start(product.id, { targetLanguage: target, resume }));
  const active = !!job && ACTIVE.has(job.status);
  // A cancelled copy keeps nothing of what it made: it asks first.
  const [ask, question] = useConfirm();
  const cancel = (shown: ProjectCloneJobView) => ask({
    action: 'clone.cancel', title: t('clone.cancel'),
    message: t('clone.cancelBody', { language: t(`clone.language.${shown.targetLanguage}`) }),
    confirmLabel: t('clone.cancel'), run: () => act(() => api.clones.cancel(product.id, shown.id)),
  });

  return (
    <Card title={t('clone.title')} testId="clone-card">
      <div class="stack">
        <p class="muted">{t('clone.intro', { language: t(`clone.language.${target}`) })}</p>
        {job && <CloneJob job={job} />}
        <ErrorNotice error={error ?? readError} />
        <div class="row">
          {active && job && (
            <Button variant="danger" disabled={busy} {...asks('clone.cancel')} {...endsItself('clone.cancel')} onClick={() => cancel(job)}>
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
      {question}
    </Card>
  );
}
