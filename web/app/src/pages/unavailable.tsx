// Page folders whose subsystem is not built yet: they say so and lead on.
import type { PageProps } from '../boot';
import { t } from '../i18n';
import { NAV_ITEMS, currentFolder, pageHref } from '../shell/navigation';
import { Card, EmptyState } from '../ui/components';

const item = NAV_ITEMS.find((entry) => entry.folder === currentFolder());
export const titleKey = item?.label ?? 'nav.unavailable';

export default function Unavailable({ productId }: PageProps) {
  return (
    <>
      <div class="page-head">
        <h1>{t(titleKey)}</h1>
      </div>
      <Card testId="unavailable">
        <EmptyState>
          <strong>{t('unavailable.title')}</strong>
          <span>{t('unavailable.body')}</span>
          <div class="row">
            <a class="btn" href={pageHref('projects', productId)}>{t('nav.projects')}</a>
            <a class="btn" href={pageHref('document-preparation', productId)}>{t('nav.documentPreparation')}</a>
          </div>
        </EmptyState>
      </Card>
    </>
  );
}
