// The page of every address that names no page.
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import { pageHref } from '../shell/navigation';
import { Card, EmptyState } from '../ui/components';

export const titleKey = 'notFound.title';

export default function NotFound({ productId }: PageProps) {
  return (
    <Card testId="not-found">
      <EmptyState>
        <strong>{t('notFound.title')}</strong>
        <span class="mono">{location.pathname}</span>
        <a class="btn btn-primary" href={pageHref('projects', productId)}>{t('notFound.back')}</a>
      </EmptyState>
    </Card>
  );
}
