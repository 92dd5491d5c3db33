// The product's own domain: the binding, the DNS records to create, its
// certificate, and its removal; the platform's changes arrive as events.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { CustomDomainView } from '../../api/publishing';
import { StatusBadge } from './PublishStatus';
import { useProductEvent } from './useProductEvent';
import { t, termFor } from '../../i18n';
import { Button, Card, ConfirmDialog, ErrorNotice, Field, TextInput, Table } from '../../ui/components';
import { showError } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

export function CustomDomainCard({ productId, enabled }: { productId: number; enabled: boolean }) {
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
            <Table
              head={[
                t('publishing.recordType'),
                t('publishing.recordHost'),
                t('publishing.recordValue'),
                'TTL',
              ]}
              testId="dns-records" wrap={false}>
              {binding.dnsRecords.map((record) => (
                <tr key={`${record.recordType}-${record.host}`}>
                  <td>{record.recordType}</td><td class="mono">{record.host}</td><td class="mono">{record.value}</td><td>{record.ttl}</td>
                </tr>
              ))}
            </Table>
          )}
          <div class="row">
            <Button small disabled={busy} onClick={() => act(() => api.publishing.verifyCustomDomain(productId))}>{t('publishing.verify')}</Button>
            <Button small disabled={busy} onClick={() => act(() => api.publishing.retryCustomDomain(productId))}>{t('publishing.retry')}</Button>
            <Button aria-haspopup="dialog" small variant="danger" disabled={busy} onClick={() => setConfirming(true)}>{t('publishing.removeDomain')}</Button>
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
        <ConfirmDialog action="publishing.removeDomain"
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
