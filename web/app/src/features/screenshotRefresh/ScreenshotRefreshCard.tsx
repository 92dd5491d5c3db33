// The screenshot refresh of a product's documentation: start it in a target
// language, follow it through "screenshot-refresh.updated", read the report
// of every image with its reason, cancel it, resume an interrupted job and
// dismiss the failures the user has seen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { RefreshItem, RefreshJobView, RefreshLanguage, RefreshReport } from '../../api/types';
import { errorWords, hasMessage, localized, t, termFor } from '../../i18n';
import { Button, Card, Field, ProgressBar, Select, Table } from '../../ui/components';
import { JobStatus } from '../../ui/JobStatus';
import { useConfirm } from '../../ui/confirm';
import { asks } from '../../ui/destructive';
import { endsItself } from '../../ui/focusKeeper';
import { showError } from '../../ui/toasts';
import { useJob } from '../../ui/useJob';

type Language = RefreshLanguage;

const ACTIVE = new Set(['queued', 'running']);

// The failed images the user has not dismissed yet.
export function undismissedFailures(report: RefreshReport | null): RefreshItem[] {
  if (!report) return [];
  const dismissed = new Set(report.dismissedFailures);
  return report.items.filter((item) => item.status === 'failed' && !dismissed.has(item.image));
}

function errorText(code: string | null): string {
  return errorWords(code) ?? code ?? '';
}

// An image's reason: the server's own reasons (fixed English texts) in the
// interface's language; the agent's, which it writes in English, quoted as
// it wrote them and marked as English.
function ReasonText({ item }: { item: RefreshItem }) {
  if (item.reasonI18n && hasMessage(item.reasonI18n.code)) return <>{localized(item.reason, item.reasonI18n)}</>;
  if (!item.reason) return null;
  return <q lang="en">{item.reason}</q>;
}

function RefreshReportTable({ report }: { report: RefreshReport }) {
  const dismissed = new Set(report.dismissedFailures);
  return (
    <Table
      head={[
        t('screenshotRefresh.column.image'),
        t('screenshotRefresh.column.status'),
        t('screenshotRefresh.column.reason'),
      ]}
      testId="screenshot-refresh-items" wrap={false}>
      {report.items.map((item) => (
        <tr key={item.image} data-image={item.image} data-status={item.status}>
          <td><code>{item.image}</code></td>
          <td>
            {termFor('screenshotRefresh.item', item.status)}
            {dismissed.has(item.image) && <span class="small muted"> ({t('screenshotRefresh.dismissed')})</span>}
          </td>
          <td class="small"><ReasonText item={item} /></td>
        </tr>
      ))}
    </Table>
  );
}

export function ScreenshotRefreshCard({ productId }: { productId: number }) {
  const [language, setLanguage] = useState<Language>('en');
  const { job, busy, readError, act } = useJob<RefreshJobView>(productId, {
    read: () => api.screenshotRefresh.latest(productId),
    event: 'screenshot-refresh.updated',
    pick: (event) => event.job as RefreshJobView | undefined,
    product: productId,
    onFailure: showError,
  });
  useEffect(() => {
    if (readError) showError(readError);
  }, [readError]);
  // The language select starts at the one of the first job the card shows of a product.
  const chosenFor = useRef<number | null>(null);
  useEffect(() => {
    if (!job || chosenFor.current === productId) return;
    chosenFor.current = productId;
    if (job.targetLanguage === 'en' || job.targetLanguage === 'zh-CN') setLanguage(job.targetLanguage);
  }, [job, productId]);

  const active = !!job && ACTIVE.has(job.status);
  // A cancel ends the agent's work where it is: it asks first.
  const [ask, question] = useConfirm();
  const cancel = (shown: RefreshJobView) => ask({
    action: 'screenshotRefresh.cancel', title: t('screenshotRefresh.cancel'),
    message: t('screenshotRefresh.cancelBody', { processed: shown.processedDocuments, total: shown.totalDocuments }),
    confirmLabel: t('screenshotRefresh.cancel'), run: () => act(() => api.screenshotRefresh.cancel(productId, shown.id)),
  });
  const failures = undismissedFailures(job?.report ?? null);
  const summary = job?.report?.summary;
  return (
    <Card title={t('screenshotRefresh.title')} testId="screenshot-refresh">
      <div class="stack">
        <p class="small muted">{t('screenshotRefresh.note')}</p>
        <div class="row">
          <Field label={t('screenshotRefresh.language')} id="screenshot-refresh-language">
            <Select id="screenshot-refresh-language" value={language} onChange={setLanguage} disabled={active}
              options={[{ value: 'en', label: t('language.en') }, { value: 'zh-CN', label: t('language.zh-CN') }]} />
          </Field>
        </div>
        <div class="row">
          <Button variant="primary" disabled={busy || active}
            onClick={() => void act(() => api.screenshotRefresh.start(productId, language, false))}>
            {t('screenshotRefresh.start')}
          </Button>
          {job?.resumable && !active && (
            <Button disabled={busy} onClick={() => void act(() => api.screenshotRefresh.start(productId, language, true))}>
              {t('screenshotRefresh.resume')}
            </Button>
          )}
          {active && job && (
            <Button disabled={busy} {...asks('screenshotRefresh.cancel')} {...endsItself('screenshotRefresh.cancel')} onClick={() => cancel(job)}>
              {t('screenshotRefresh.cancel')}
            </Button>
          )}
          {!active && job && failures.length > 0 && (
            <Button disabled={busy} onClick={() => void act(() => api.screenshotRefresh.dismiss(productId, job.id))}>
              {t('screenshotRefresh.dismiss')}
            </Button>
          )}
        </div>
        {job && (
          <div class="stack" data-testid="screenshot-refresh-job" data-job-id={job.id} data-status={job.status}
            data-stage={job.stage} data-resumable={job.resumable ? 'true' : 'false'}>
            <div class="row">
              <JobStatus status={job.status}>
                {termFor('screenshotRefresh.status', job.status)}
              </JobStatus>
              <span class="small muted">{t('screenshotRefresh.documents', { processed: job.processedDocuments, total: job.totalDocuments })}</span>
            </div>
            {active && <ProgressBar percent={job.progress} label={t('screenshotRefresh.progress', { percent: job.progress })} />}
            {active && job.currentItem && <p class="small" data-testid="screenshot-refresh-current">{job.currentItem}</p>}
            {job.errorCode && (
              <p class="notice notice-error" role="alert" data-testid="screenshot-refresh-error" data-code={job.errorCode}>
                {errorText(job.errorCode)}
              </p>
            )}
            {summary && <p class="small" data-testid="screenshot-refresh-summary">{t('screenshotRefresh.summary', { ...summary })}</p>}
            {job.report && job.report.items.length > 0 && <RefreshReportTable report={job.report} />}
          </div>
        )}
      </div>
      {question}
    </Card>
  );
}
