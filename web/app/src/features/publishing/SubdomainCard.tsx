// The product's subdomain on the platform: allocate, verify, release.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { SubdomainView } from '../../api/publishing';
import { StatusBadge } from './PublishStatus';
import { t } from '../../i18n';
import { Button, Card, ConfirmDialog, Field, focusSoon, TextInput } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';

export function SubdomainCard({ productId, subdomain, setSubdomain }: { productId: number; subdomain: SubdomainView | null; setSubdomain: (view: SubdomainView | null) => void }) {
  const [prefix, setPrefix] = useState('');
  const [confirming, setConfirming] = useState(false);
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
            <Button small disabled={busy} data-testid="subdomain-verify" onClick={() => run(async () => setSubdomain(await api.publishing.verifySubdomain(productId)))}>{t('publishing.verify')}</Button>
            <Button aria-haspopup="dialog" small variant="danger" disabled={busy} onClick={() => setConfirming(true)}>{t('publishing.releaseSubdomain')}</Button>
          </div>
        </>
      ) : (
        <div class="row" style={{ alignItems: 'flex-end' }}>
          <Field label={t('publishing.prefix')} id="subdomain-prefix">
            <TextInput id="subdomain-prefix" value={prefix} onInput={setPrefix} />
          </Field>
          <Button disabled={busy || !prefix.trim()} onClick={() => run(async () => {
            setSubdomain(await api.publishing.allocateSubdomain(productId, prefix));
            // The form is gone: the keyboard goes on at the new address's first action.
            focusSoon('[data-testid="subdomain"] [data-testid="subdomain-verify"]');
          })}>{t('publishing.allocate')}</Button>
        </div>
      )}
      {confirming && subdomain && (
        <ConfirmDialog action="publishing.releaseSubdomain"
          title={t('publishing.releaseSubdomain')}
          message={t('publishing.releaseSubdomainBody', { domain: subdomain.fullDomain })}
          confirmLabel={t('publishing.releaseSubdomain')}
          onConfirm={async () => {
            const domain = subdomain.fullDomain;
            await api.publishing.releaseSubdomain(productId);
            setSubdomain(null);
            showToast('success', t('publishing.subdomainReleased', { domain }));
            focusSoon('#subdomain-prefix');
          }}
          onClose={() => setConfirming(false)}
        />
      )}
    </Card>
  );
}
