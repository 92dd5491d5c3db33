// A new release: a fresh docs export of the product, uploaded to the
// platform, and the publish job that puts it live.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import { ACTIVE_JOB_STATUSES, type ReleaseView, type SubdomainView } from '../../api/publishing';
import type { DocsExportJobView, ProductView } from '../../api/types';
import { PublishJob, usePublishJob } from './PublishStatus';
import { buildExport } from './buildExport';
import { t } from '../../i18n';
import { Button, Card, Field, TextInput } from '../../ui/components';
import { focusIsFree } from '../../ui/focusKeeper';
import { showError, showToast } from '../../ui/toasts';

export function ReleaseCard({ product, subdomain, onSettled }: { product: ProductView; subdomain: SubdomainView | null; onSettled: () => void }) {
  const [prefix, setPrefix] = useState('');
  const [exportJob, setExportJob] = useState<DocsExportJobView | null>(null);
  const [release, setRelease] = useState<ReleaseView | null>(null);
  const { job, busy, act, update } = usePublishJob(product.id, showError);

  useEffect(() => {
    if (job && !ACTIVE_JOB_STATUSES.includes(job.status)) onSettled();
  }, [job?.status]);

  const publish = () =>
    act(async () => {
      setRelease(null);
      update(() => null);
      const built = await buildExport(product, '/', setExportJob);
      const [created, started] = await api.publishing.startRelease(product.id, built.id, prefix.trim() || null);
      setRelease(created);
      showToast('success', t('publishing.releaseStarted', { id: created.id }));
      return started;
    });

  // Host names are case-blind; the platform's subdomain record wins over the release's text.
  const host = subdomain?.fullDomain || release?.subdomain.trim().toLowerCase();
  const live = job?.status === 'succeeded' && host;
  // The release going live is what "Export and publish" made: the keyboard
  // goes to its address, unless the writer has gone on elsewhere meanwhile.
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!live) return;
    const focused = document.activeElement;
    if (!focusIsFree() && focused && !card.current?.contains(focused)) return;
    card.current?.querySelector<HTMLElement>('[data-testid="release-live"] a')?.focus();
  }, [live]);
  return (
    <Card title={t('publishing.release')} testId="release-card">
      <div class="stack" ref={card}>
      <div class="row" style={{ alignItems: 'flex-end' }}>
        {!subdomain && (
          <Field label={t('publishing.prefix')} id="release-prefix" hint={t('publishing.prefixHint')}>
            <TextInput id="release-prefix" value={prefix} onInput={setPrefix} />
          </Field>
        )}
        <Button variant="primary" disabled={busy} onClick={publish}>{t('publishing.publish')}</Button>
      </div>
      {busy && exportJob && !release && (
        <div class="muted small" data-testid="release-export">{t('publishing.exporting', { progress: exportJob.progress })}</div>
      )}
      {job && <PublishJob job={job} />}
      {live && (
        <div class="notice" role="status" data-testid="release-live">
          {t('publishing.live')} <a href={`https://${host}/`} target="_blank" rel="noreferrer">{host}</a>
        </div>
      )}
      </div>
    </Card>
  );
}
