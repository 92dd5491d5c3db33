// The screenshot refresh of a product's documentation: start it in a target
// language, follow it through "screenshot-refresh.updated", read the report
// of every image with its reason, cancel it, resume an interrupted job and
// dismiss the failures the user has seen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { request } from '../api/client';
import { errorWords, t, termFor } from '../i18n';
import { realtime } from '../realtime/connection';
import { Badge, Button, Card, Field, ProgressBar, Select } from '../ui/components';
import { showError } from '../ui/toasts';

type Language = 'en' | 'zh-CN';

export interface RefreshItem {
  image: string;
  chapter: string;
  status: string;
  method: string;
  reason: string;
  backup: string;
}

export interface RefreshReport {
  items: RefreshItem[];
  summary: { total: number; replaced: number; deleted: number; skipped: number; failed: number; pending: number };
  dismissedFailures: string[];
}

export interface RefreshJobView {
  id: string;
  productId: number;
  targetLanguage: string;
  status: string;
  stage: string;
  progress: number;
  currentItem: string | null;
  totalDocuments: number;
  processedDocuments: number;
  resumable: boolean;
  report: RefreshReport | null;
  rawReport: string | null;
  errorCode: string | null;
  createdAt: string;
  updatedAt: string;
}

const ACTIVE = new Set(['queued', 'running']);

const base = (productId: number) => `/products/${productId}/screenshot-refreshes`;

export const refreshApi = {
  latest: (productId: number) => request<RefreshJobView | null>('GET', `${base(productId)}/latest`),
  start: (productId: number, targetLanguage: Language, resume: boolean) =>
    request<RefreshJobView>('POST', base(productId), { targetLanguage, resume }),
  cancel: (productId: number, jobId: string) =>
    request<RefreshJobView>('DELETE', `${base(productId)}/${encodeURIComponent(jobId)}`),
  dismiss: (productId: number, jobId: string) =>
    request<RefreshJobView>('POST', `${base(productId)}/${encodeURIComponent(jobId)}/dismiss-failures`, {}),
};

// The failed images the user has not dismissed yet.
export function undismissedFailures(report: RefreshReport | null): RefreshItem[] {
  if (!report) return [];
  const dismissed = new Set(report.dismissedFailures);
  return report.items.filter((item) => item.status === 'failed' && !dismissed.has(item.image));
}

function errorText(code: string | null): string {
  return errorWords(code) ?? code ?? '';
}

function RefreshReportTable({ report }: { report: RefreshReport }) {
  const dismissed = new Set(report.dismissedFailures);
  return (
    <table class="table" data-testid="screenshot-refresh-items">
      <thead>
        <tr>
          <th>{t('screenshotRefresh.column.image')}</th>
          <th>{t('screenshotRefresh.column.status')}</th>
          <th>{t('screenshotRefresh.column.reason')}</th>
        </tr>
      </thead>
      <tbody>
        {report.items.map((item) => (
          <tr key={item.image} data-image={item.image} data-status={item.status}>
            <td><code>{item.image}</code></td>
            <td>
              {termFor('screenshotRefresh.item', item.status)}
              {dismissed.has(item.image) && <span class="small muted"> ({t('screenshotRefresh.dismissed')})</span>}
            </td>
            <td class="small">{item.reason}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function ScreenshotRefreshCard({ productId }: { productId: number }) {
  const [job, setJob] = useState<RefreshJobView | null>(null);
  const [language, setLanguage] = useState<Language>('en');
  const [busy, setBusy] = useState(false);
  // Events can overtake an answer: the newest view by update time wins.
  const newest = useRef<RefreshJobView | null>(null);

  const take = (view: RefreshJobView | null) => {
    if (view && newest.current && newest.current.id === view.id && newest.current.updatedAt > view.updatedAt) return;
    newest.current = view;
    setJob(view);
  };

  useEffect(() => {
    let live = true;
    newest.current = null;
    setJob(null);
    refreshApi.latest(productId).then(
      (view) => {
        if (!live) return;
        take(view);
        if (view && (view.targetLanguage === 'en' || view.targetLanguage === 'zh-CN')) setLanguage(view.targetLanguage);
      },
      (error) => live && showError(error),
    );
    const off = realtime().on('screenshot-refresh.updated', (event) => {
      const view = event.job as RefreshJobView | undefined;
      if (!view || view.productId !== productId) return;
      if (newest.current && newest.current.id !== view.id && newest.current.createdAt > view.createdAt) return;
      take(view);
    });
    return () => {
      live = false;
      off();
    };
  }, [productId]);

  const act = async (work: () => Promise<RefreshJobView>) => {
    setBusy(true);
    try {
      take(await work());
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const active = !!job && ACTIVE.has(job.status);
  const failures = undismissedFailures(job?.report ?? null);
  const summary = job?.report?.summary;
  const kind = job?.status === 'succeeded' ? 'success' : job?.status === 'failed' ? 'danger' : 'info';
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
            onClick={() => void act(() => refreshApi.start(productId, language, false))}>
            {t('screenshotRefresh.start')}
          </Button>
          {job?.resumable && !active && (
            <Button disabled={busy} onClick={() => void act(() => refreshApi.start(productId, language, true))}>
              {t('screenshotRefresh.resume')}
            </Button>
          )}
          {active && job && (
            <Button disabled={busy} onClick={() => void act(() => refreshApi.cancel(productId, job.id))}>
              {t('screenshotRefresh.cancel')}
            </Button>
          )}
          {!active && job && failures.length > 0 && (
            <Button disabled={busy} onClick={() => void act(() => refreshApi.dismiss(productId, job.id))}>
              {t('screenshotRefresh.dismiss')}
            </Button>
          )}
        </div>
        {job && (
          <div class="stack" data-testid="screenshot-refresh-job" data-job-id={job.id} data-status={job.status}
            data-stage={job.stage} data-resumable={job.resumable ? 'true' : 'false'}>
            <div class="row">
              <Badge kind={kind}>
                {termFor('screenshotRefresh.status', job.status)}
              </Badge>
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
    </Card>
  );
}
