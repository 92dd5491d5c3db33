// What a product page shows before a product is chosen.
import { t } from '../i18n';
import { pageHref } from '../shell/navigation';
import { Card, EmptyState } from './components';

export function NoProduct({ titleKey }: { titleKey: string }) {
  return (
    <>
      <div class="page-head"><h1>{t(titleKey)}</h1></div>
      <Card testId="no-product">
        <EmptyState>
          <span>{t('overview.noProduct')}</span>
          <a class="btn btn-primary" href={pageHref('projects')}>{t('nav.projects')}</a>
        </EmptyState>
      </Card>
    </>
  );
}
