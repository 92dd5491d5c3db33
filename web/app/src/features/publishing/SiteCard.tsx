// The product as a site under a site id: availability, deployment of a fresh
// export, and the withdrawal of what was published.
import { useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { SiteAvailabilityView, SubdomainView } from '../../api/publishing';
import type { DocsExportJobView, ProductView } from '../../api/types';
import { buildExport } from './buildExport';
import { t } from '../../i18n';
import { Badge, Button, Card, ConfirmDialog, Field, fieldError, focusSoon, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';

// A refusal of the site id, in the interface's language, under the field.
function siteIdError(error: unknown): string | undefined {
  if (!(error instanceof ApiError)) return undefined;
  if (error.code === 'sitePublishing.invalidSiteId' || fieldError(error, 'siteId')) return errorText(error);
  return undefined;
}

// Withdrawing releases the product's domain on the platform: there is
// something to withdraw once it holds one or has a site published.
function hasPublication(product: ProductView, subdomain: SubdomainView | null, deployedUrl: string | null): boolean {
  return !!product.publishedSiteId || !!deployedUrl || (subdomain !== null && subdomain.status !== 'released');
}

export function SiteCard({ product, subdomain, onChanged }: { product: ProductView; subdomain: SubdomainView | null; onChanged: () => void }) {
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
      // What the action made: the published site's address.
      focusSoon('[data-testid="site-deployed"] a');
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
      {deployedUrl && <div class="notice" role="status" data-testid="site-deployed"><a href={deployedUrl} target="_blank" rel="noreferrer">{deployedUrl}</a></div>}
      {product.publishedSiteId && <div class="muted small">{t('publishing.publishedSite', { site: product.publishedSiteId })}</div>}
      {hasPublication(product, subdomain, deployedUrl) && (
        <div class="row">
          <Button aria-haspopup="dialog" variant="danger" disabled={busy} onClick={() => setConfirming(true)}>{t('publishing.withdraw')}</Button>
        </div>
      )}
      {confirming && (
        <ConfirmDialog action="publishing.withdraw"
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
