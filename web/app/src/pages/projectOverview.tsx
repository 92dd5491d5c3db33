// One product: its settings (fixed fields read-only), profile, project
// folder, credentials (masks only), related information, requirement
// material with search, and its install packages.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ProductView } from '../api/types';
import { CloneCard } from '../features/clone/CloneCard';
import { PackagesCard } from '../features/packages/PackagesCard';
import { CredentialCard } from '../features/products/CredentialCard';
import { FolderCard } from '../features/products/FolderCard';
import { ProfileCard } from '../features/products/ProfileCard';
import { RelatedInfoCard } from '../features/products/RelatedInfoCard';
import { RequirementsCard } from '../features/products/RequirementsCard';
import { SettingsCard } from '../features/products/SettingsCard';
import { projectTypeLabel } from '../features/products/productForm';
import { t } from '../i18n';
import { pageHref } from '../shell/navigation';
import type { PageProps } from '../shell/pageProps';
import { NoProduct } from '../ui/NoProduct';
import { Badge, ErrorNotice } from '../ui/components';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'overview.title';

export default function ProjectOverviewPage({ productId }: PageProps) {
  const loaded = useLoad(() => (productId ? api.products.get(productId) : Promise.resolve(null)), [productId]);
  const [product, setProduct] = useState<ProductView | null>(null);
  useEffect(() => setProduct(loaded.data ?? null), [loaded.data]);
  if (!productId) return <NoProduct titleKey={titleKey} />;
  return (
    <>
      <div class="page-head">
        <h1>{product ? product.title || product.name : t('overview.title')}</h1>
        {product && <Badge kind="info">{projectTypeLabel(product.projectType)}</Badge>}
        {product && <span class="muted mono small">{product.name}</span>}
        <span class="spacer" />
        <a class="btn" href={pageHref('document-preparation', productId)}>{t('nav.documentPreparation')}</a>
      </div>
      <ErrorNotice error={loaded.error} />
      {product && (
        <>
          <SettingsCard product={product} onSaved={setProduct} />
          <div class="grid-2">
            <FolderCard product={product} onSynced={setProduct} />
            <ProfileCard product={product} onSaved={setProduct} />
          </div>
          <div class="grid-2">
            <CredentialCard productId={product.id} />
            <RelatedInfoCard productId={product.id} />
          </div>
          <PackagesCard product={product} />
          <RequirementsCard productId={product.id} />
          <CloneCard product={product} />
        </>
      )}
    </>
  );
}
