// Publishing a product through the cloud platform: whether publishing can be
// offered at all, releases of a fresh docs export with the publish job's
// progress, the product's subdomain and custom domain with the DNS records to
// create, a site under a site id, and the withdrawal of what was published.
// The platform's domain and job changes arrive as realtime events.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import { ACTIVE_JOB_STATUSES } from '../api/publishing';
import type { CustomDomainView, PublishJobView, ReleaseView, SiteAvailabilityView, SubdomainView } from '../api/publishing';
import type { DocsExportJobView, ProductView } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { t, termFor } from '../i18n';
import { realtime } from '../realtime/connection';
import { pageHref } from '../shell/navigation';
import { Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, Field, TextInput, fieldError, formatTime } from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { errorText } from '../ui/errorText';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';
import { defaultBasePath, exportLanguagesOf } from '../features/docsExport/DocsExportPanel';

export const titleKey = 'publishing.title';

type BadgeKind = 'success' | 'warning' | 'danger' | 'info';

function statusKind(status: string): BadgeKind {
  if (['succeeded', 'ready', 'active', 'activated', 'live'].includes(status)) return 'success';
  if (['failed', 'error', 'cancelled'].includes(status)) return 'danger';
  return 'warning';
}

function StatusBadge({ status }: { status: string }) {
  return <Badge kind={statusKind(status)}>{termFor('publishing.state', status)}</Badge>;
}

// Builds the docs export of a site served at `siteBase` and waits until it
// has finished. A product with a website publishes it: the website at the
// site's root and the docs below it under "docs/", the one layout the export
// accepts for it; without a website the docs are the site.
async function buildExport(product: ProductView, siteBase: string, onProgress: (job: DocsExportJobView) => void) {
  const includeWebsite = product.hasWebsite;
  let job = await api.docsExport.start(product.id, {
    language: exportLanguagesOf(product.documentLanguage)[0],
    basePath: defaultBasePath(includeWebsite, siteBase),
    includeWebsite,
  });
  onProgress(job);
  while (job.status === 'queued' || job.status === 'running') {
    await new Promise((resolve) => setTimeout(resolve, 500));
    job = await api.docsExport.get(product.id, job.id);
    onProgress(job);
  }
  if (job.status !== 'succeeded') throw new ApiError(0, job.errorCode ?? 'docs.exportFailed', job.errorMessage || t('publishing.exportFailed'));
  return job;
}

// Keeps a record current from the realtime events of one product.
function useProductEvent<V>(type: string, member: string, productId: number, apply: (value: V | null) => void) {
  useEffect(
    () =>
      realtime().on(type, (event) => {
        if (event.productId === productId) apply((event[member] as V | null) ?? null);
      }),
    [type, member, productId],
  );
}

// The publish job the component started, kept current by its realtime
// updates; events of other jobs leave it alone.
function useFollowedPublishJob(): [PublishJobView | null, (job: PublishJobView | null) => void] {
  const [job, setJob] = useState<PublishJobView | null>(null);
  useEffect(
    () =>
      realtime().on('publish-job.updated', (event) => {
        const fresh = event.job as PublishJobView | undefined;
        setJob((current) => (current && fresh && fresh.id === current.id ? fresh : current));
      }),
    [],
  );
  return [job, setJob];
}

function PublishJob({ job }: { job: PublishJobView }) {
  return (
    <div class="row" data-testid="publish-job" data-status={job.status}>
      <span>{t('publishing.job', { id: job.id })}</span>
      <StatusBadge status={job.status} />
      <span class="muted small">{termFor('publishing.stage', job.stage)}</span>
      {job.errorMessage && <span class="error">{job.errorMessage}</span>}
    </div>
  );
}

function ReleaseCard({ product, subdomain, onSettled }: { product: ProductView; subdomain: SubdomainView | null; onSettled: () => void }) {
  const [prefix, setPrefix] = useState('');
  const [exportJob, setExportJob] = useState<DocsExportJobView | null>(null);
  const [release, setRelease] = useState<ReleaseView | null>(null);
  const [job, setJob] = useFollowedPublishJob();
  const [busy, run] = useBusy(showError);

  useEffect(() => {
    if (job && !ACTIVE_JOB_STATUSES.includes(job.status)) onSettled();
  }, [job?.status]);

  const publish = () =>
    run(async () => {
      setRelease(null);
      setJob(null);
      const built = await buildExport(product, '/', setExportJob);
      const [created, started] = await api.publishing.startRelease(product.id, built.id, prefix.trim() || null);
      setRelease(created);
      setJob(started);
      showToast('success', t('publishing.releaseStarted', { id: created.id }));
    });

  // Host names are case-blind; the platform's subdomain record wins over the release's text.
  const host = subdomain?.fullDomain || release?.subdomain.trim().toLowerCase();
  const live = job?.status === 'succeeded' && host;
  return (
    <Card title={t('publishing.release')} testId="release-card">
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
    </Card>
  );
}

function ReleasesCard({ productId, version }: { productId: number; version: number }) {
  const releases = useLoad(() => api.publishing.releases(productId), [productId, version]);
  const [target, setTarget] = useState<ReleaseView | null>(null);
  const [job, setJob] = useFollowedPublishJob();
  const rollback = async (release: ReleaseView) => {
    const [, started] = await api.publishing.rollback(release.id);
    setJob(started);
    await releases.reload();
  };
  return (
    <Card title={t('publishing.releases')} testId="releases" actions={<Button small onClick={() => void releases.reload()}>{t('action.refresh')}</Button>}>
      <ErrorNotice error={releases.error} />
      {job && <PublishJob job={job} />}
      {releases.data && releases.data.length === 0 && <EmptyState>{t('publishing.noReleases')}</EmptyState>}
      {releases.data && releases.data.length > 0 && (
        <table class="table">
          <thead>
            <tr><th>#</th><th>{t('publishing.status')}</th><th>{t('publishing.created')}</th><th>{t('publishing.activated')}</th><th /></tr>
          </thead>
          <tbody>
            {releases.data.map((release) => (
              <tr key={release.id} data-testid={`release-${release.id}`}>
                <td>{release.id}</td>
                <td><StatusBadge status={release.status} /></td>
                <td>{formatTime(release.createdAt)}</td>
                <td>{formatTime(release.activatedAt)}</td>
                <td><Button small onClick={() => setTarget(release)}>{t('publishing.rollback')}</Button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {target && (
        <ConfirmDialog
          title={t('publishing.rollbackTitle')}
          message={t('publishing.rollbackBody', { id: target.id })}
          confirmLabel={t('publishing.rollback')}
          onConfirm={() => rollback(target)}
          onClose={() => setTarget(null)}
        />
      )}
    </Card>
  );
}

function SubdomainCard({ productId, subdomain, setSubdomain }: { productId: number; subdomain: SubdomainView | null; setSubdomain: (view: SubdomainView | null) => void }) {
  const [prefix, setPrefix] = useState('');
  const [busy, run] = useBusy(showError);
  return (
    <Card title={t('publishing.subdomain')} testId="subdomain">
      {subdomain ? (
        <>
          <div class="row">
            <span class="mono">{subdomain.fullDomain}</span>
            <StatusBadge status={subdomain.status} />
            {subdomain.lastError && <span class="error">{subdomain.lastError}</span>}
          </div>
          <div class="muted small">{t('publishing.cname', { target: subdomain.cnameTarget })}</div>
          <div class="row">
            <Button small disabled={busy} onClick={() => run(async () => setSubdomain(await api.publishing.verifySubdomain(productId)))}>{t('publishing.verify')}</Button>
            <Button small variant="danger" disabled={busy} onClick={() => run(async () => { await api.publishing.releaseSubdomain(productId); setSubdomain(null); })}>{t('publishing.releaseSubdomain')}</Button>
          </div>
        </>
      ) : (
        <div class="row" style={{ alignItems: 'flex-end' }}>
          <Field label={t('publishing.prefix')} id="subdomain-prefix">
            <TextInput id="subdomain-prefix" value={prefix} onInput={setPrefix} />
          </Field>
          <Button disabled={busy || !prefix.trim()} onClick={() => run(async () => setSubdomain(await api.publishing.allocateSubdomain(productId, prefix)))}>{t('publishing.allocate')}</Button>
        </div>
      )}
    </Card>
  );
}

function CustomDomainCard({ productId, enabled }: { productId: number; enabled: boolean }) {
  const loaded = useLoad(() => api.publishing.customDomain(productId), [productId]);
  const [hostname, setHostname] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useBusy(showError);
  useProductEvent<CustomDomainView>('custom-domain.updated', 'binding', productId, (view) => loaded.setData(view));
  const binding = loaded.data ?? null;
  const act = (call: () => Promise<CustomDomainView>) => run(async () => loaded.setData(await call()));
  return (
    <Card title={t('publishing.customDomain')} testId="custom-domain">
      <ErrorNotice error={loaded.error} />
      {!enabled && <div class="muted small">{t('publishing.customDomainsOff')}</div>}
      {binding ? (
        <>
          <div class="row">
            <span class="mono">{binding.hostname}</span>
            <StatusBadge status={binding.status} />
            {binding.certificate && <span class="muted small">{t('publishing.certificate', { status: termFor('publishing.state', binding.certificate.status) })}</span>}
            {binding.lastError && <span class="error">{binding.lastError}</span>}
          </div>
          {binding.dnsRecords.length > 0 && (
            <table class="table" data-testid="dns-records">
              <thead><tr><th>{t('publishing.recordType')}</th><th>{t('publishing.recordHost')}</th><th>{t('publishing.recordValue')}</th><th>TTL</th></tr></thead>
              <tbody>
                {binding.dnsRecords.map((record) => (
                  <tr key={`${record.recordType}-${record.host}`}>
                    <td>{record.recordType}</td><td class="mono">{record.host}</td><td class="mono">{record.value}</td><td>{record.ttl}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div class="row">
            <Button small disabled={busy} onClick={() => act(() => api.publishing.verifyCustomDomain(productId))}>{t('publishing.verify')}</Button>
            <Button small disabled={busy} onClick={() => act(() => api.publishing.retryCustomDomain(productId))}>{t('publishing.retry')}</Button>
            <Button small variant="danger" disabled={busy} onClick={() => setConfirming(true)}>{t('publishing.removeDomain')}</Button>
          </div>
        </>
      ) : (
        loaded.data === null && (
          <div class="row" style={{ alignItems: 'flex-end' }}>
            <Field label={t('publishing.hostname')} id="custom-hostname">
              <TextInput id="custom-hostname" value={hostname} onInput={setHostname} placeholder="docs.example.com" />
            </Field>
            <Button disabled={busy || !hostname.trim() || !enabled} onClick={() => act(() => api.publishing.bindCustomDomain(productId, hostname))}>{t('publishing.bind')}</Button>
          </div>
        )
      )}
      {confirming && (
        <ConfirmDialog
          title={t('publishing.removeDomain')}
          message={t('publishing.removeDomainBody', { host: binding?.hostname ?? '' })}
          confirmLabel={t('publishing.removeDomain')}
          onConfirm={async () => { await api.publishing.unbindCustomDomain(productId); loaded.setData(null); }}
          onClose={() => setConfirming(false)}
        />
      )}
    </Card>
  );
}

// A refusal of the site id, in the interface's language, under the field.
function siteIdError(error: unknown): string | undefined {
  if (!(error instanceof ApiError)) return undefined;
  if (error.code === 'sitePublishing.invalidSiteId' || fieldError(error, 'siteId')) return errorText(error);
  return undefined;
}

function SiteCard({ product, onChanged }: { product: ProductView; onChanged: () => void }) {
  const [siteId, setSiteId] = useState(product.publishingSiteId ?? '');
  const [availability, setAvailability] = useState<SiteAvailabilityView | null>(null);
  const [progress, setProgress] = useState<DocsExportJobView | null>(null);
  const [deployedUrl, setDeployedUrl] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, run, error] = useBusy(showError);
  const deploy = () =>
    run(async () => {
      const normalised = siteId.trim().toLowerCase();
      const built = await buildExport(product, `/${normalised}/`, setProgress);
      const deployment = await api.publishing.deploySite(product.id, built.id, normalised);
      setDeployedUrl(deployment.url);
      showToast('success', t('publishing.siteDeployed', { site: deployment.siteId }));
      onChanged();
    });
  return (
    <Card title={t('publishing.site')} testId="site">
      <div class="row" style={{ alignItems: 'flex-end' }}>
        <Field label={t('publishing.siteId')} id="site-id" hint={t('publishing.siteIdHint')} error={siteIdError(error)}>
          <TextInput id="site-id" value={siteId} onInput={(value) => { setSiteId(value); setAvailability(null); }} />
        </Field>
        <Button small disabled={busy || !siteId.trim()} onClick={() => run(async () => setAvailability(await api.publishing.siteAvailability(product.id, siteId)))}>{t('publishing.checkSite')}</Button>
        <Button variant="primary" disabled={busy || !siteId.trim()} onClick={deploy}>{t('publishing.deploySite')}</Button>
      </div>
      {availability && (
        <div class="row" data-testid="site-availability">
          <Badge kind={availability.available ? 'success' : 'danger'}>{availability.available ? t('publishing.available') : t('publishing.taken')}</Badge>
          <span class="mono">{availability.domain}</span>
          <span class="muted small">{availability.reason}</span>
        </div>
      )}
      {busy && progress && <div class="muted small">{t('publishing.exporting', { progress: progress.progress })}</div>}
      {deployedUrl && <div class="notice" role="status"><a href={deployedUrl} target="_blank" rel="noreferrer">{deployedUrl}</a></div>}
      {product.publishedSiteId && <div class="muted small">{t('publishing.publishedSite', { site: product.publishedSiteId })}</div>}
      <div class="row">
        <Button variant="danger" disabled={busy} onClick={() => setConfirming(true)}>{t('publishing.withdraw')}</Button>
      </div>
      {confirming && (
        <ConfirmDialog
          title={t('publishing.withdraw')}
          message={t('publishing.withdrawBody')}
          confirmLabel={t('publishing.withdraw')}
          onConfirm={async () => {
            const answer = await api.publishing.withdrawSite(product.id);
            showToast('success', t('publishing.withdrawn', { domain: answer.domain }));
            setDeployedUrl(null);
            onChanged();
          }}
          onClose={() => setConfirming(false)}
        />
      )}
    </Card>
  );
}

function ProductPublishing({ productId, customDomainsEnabled }: { productId: number; customDomainsEnabled: boolean }) {
  const product = useLoad(() => api.products.get(productId), [productId]);
  const subdomain = useLoad(() => api.publishing.subdomain(productId), [productId]);
  const [version, setVersion] = useState(0);
  useProductEvent<SubdomainView>('subdomain.updated', 'subdomain', productId, (view) => subdomain.setData(view));
  const refresh = () => {
    setVersion((value) => value + 1);
    void product.reload();
    void subdomain.reload();
  };
  if (!product.data) return <ErrorNotice error={product.error} />;
  return (
    <>
      <ErrorNotice error={subdomain.error} />
      <ReleaseCard product={product.data} subdomain={subdomain.data ?? null} onSettled={refresh} />
      <ReleasesCard productId={productId} version={version} />
      {subdomain.data !== undefined && <SubdomainCard productId={productId} subdomain={subdomain.data} setSubdomain={subdomain.setData} />}
      <CustomDomainCard productId={productId} enabled={customDomainsEnabled} />
      <SiteCard product={product.data} onChanged={refresh} />
    </>
  );
}

export default function PublishingPage({ productId }: PageProps) {
  const capabilities = useLoad(() => api.publishing.capabilities(), []);
  const account = useLoad(() => api.account.status(), []);
  const ready = capabilities.data?.configured && account.data?.signedIn;
  return (
    <>
      <div class="page-head"><h1>{t(titleKey)}</h1></div>
      <Card title={t('publishing.platform')} testId="publishing-status">
        <ErrorNotice error={capabilities.error ?? account.error} />
        {capabilities.data && !capabilities.data.configured && (
          <div class="notice notice-warning" role="status" data-testid="publishing-disabled">{t('publishing.notConfigured')}</div>
        )}
        {capabilities.data?.configured && (
          <div class="row">
            <Badge kind="success">{t('publishing.configured')}</Badge>
            {capabilities.data.platformDomain && <span class="mono">{capabilities.data.platformDomain}</span>}
            {account.data && (account.data.signedIn ? <Badge kind="success">{account.data.user?.email ?? ''}</Badge> : <Badge>{t('publishing.signedOut')}</Badge>)}
            {account.data && !account.data.signedIn && <a href={pageHref('account')}>{t('publishing.signIn')}</a>}
          </div>
        )}
      </Card>
      {ready && productId === null && (
        <Card testId="no-product">
          <EmptyState>
            <span>{t('publishing.noProduct')}</span>
            <a class="btn btn-primary" href={pageHref('projects')}>{t('nav.projects')}</a>
          </EmptyState>
        </Card>
      )}
      {ready && productId !== null && (
        <ProductPublishing productId={productId} customDomainsEnabled={capabilities.data?.customDomainsEnabled ?? false} />
      )}
    </>
  );
}
