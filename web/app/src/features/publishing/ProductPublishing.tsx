// Everything published of one product, kept current by the platform's events.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { SubdomainView } from '../../api/publishing';
import { CustomDomainCard } from './CustomDomainCard';
import { ReleaseCard } from './ReleaseCard';
import { ReleasesCard } from './ReleasesCard';
import { SiteCard } from './SiteCard';
import { SubdomainCard } from './SubdomainCard';
import { useProductEvent } from './useProductEvent';
import { ErrorNotice } from '../../ui/components';
import { useLoad } from '../../ui/useLoad';

export function ProductPublishing({ productId, customDomainsEnabled }: { productId: number; customDomainsEnabled: boolean }) {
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
      <SiteCard product={product.data} subdomain={subdomain.data ?? null} onChanged={refresh} />
    </>
  );
}
