// The documentation of the current product as its site shows it, served by
// the server's docs preview in a frame, with the export of that site beside it.
import { useState } from 'preact/hooks';
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import { Button, Card } from '../ui/components';
import { NoProduct } from '../ui/NoProduct';
import { DocsExportPanel } from '../features/docsExport/DocsExportPanel';

export const titleKey = 'nav.preview';

export function previewAddress(productId: number): string {
  return `/preview/${productId}/`;
}

export default function Preview({ productId }: PageProps) {
  // A new key loads the frame again from the site's root.
  const [generation, setGeneration] = useState(0);
  if (productId === null) return <NoProduct titleKey={titleKey} />;
  const address = previewAddress(productId);
  return (
    <>
      <div class="page-head">
        <h1>{t(titleKey)}</h1>
        <span class="spacer" />
        <Button onClick={() => setGeneration((value) => value + 1)}>{t('action.refresh')}</Button>
        <a class="btn" href={address} target="_blank" rel="noopener">{t('preview.openSite')}</a>
      </div>
      <Card testId="docs-preview">
        <iframe
          key={generation}
          class="preview-frame"
          data-testid="docs-preview-frame"
          title={t('preview.frame')}
          src={address}
        />
      </Card>
      <DocsExportPanel productId={productId} />
    </>
  );
}
