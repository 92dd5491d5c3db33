// Publishing a product through the cloud platform: whether publishing can be
// offered at all, releases of a fresh docs export with the publish job's
// progress, the product's subdomain and custom domain with the DNS records to
// create, a site under a site id, and the withdrawal of what was published.
// The platform's domain and job changes arrive as realtime events.
import { api } from '../api/client';
import { ProductPublishing } from '../features/publishing/ProductPublishing';
import { t } from '../i18n';
import { pageHref } from '../shell/navigation';
import type { PageProps } from '../shell/pageProps';
import { Badge, Card, EmptyState, ErrorNotice } from '../ui/components';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'publishing.title';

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
