// The product's small website: its pages (the home page and up to five
// more), each page's blocks edited in place, images uploaded to the server,
// the page assistant's drafts to accept or discard, and the saved page as
// the server renders it, in a sandboxed frame.
import { WebsiteEditor } from '../features/website/WebsiteEditor';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';
import { NoProduct } from '../ui/NoProduct';

export const titleKey = 'nav.website';

export default function Website({ productId }: PageProps) {
  if (productId === null) return <NoProduct titleKey={titleKey} />;
  return <WebsiteEditor productId={productId} title={t(titleKey)} />;
}
