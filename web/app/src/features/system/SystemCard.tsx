// The server's version, system, data folder, database and browser.
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Card, ErrorNotice } from '../../ui/components';
import { useLoad } from '../../ui/useLoad';

export function SystemCard() {
  const env = useLoad(() => api.system.environment(), []);
  const data = env.data;
  return (
    <Card title={t('system.title')}>
      <ErrorNotice error={env.error} />
      {data && (
        <dl class="facts">
          <dt>{t('system.version')}</dt><dd>{data.appVersion}</dd>
          <dt>{t('system.platform')}</dt><dd>{data.platform}</dd>
          <dt>{t('system.dataRoot')}</dt><dd class="mono">{data.dataRoot}</dd>
          <dt>{t('system.database')}</dt><dd class="mono">{data.databasePath}</dd>
          <dt>{t('system.chrome')}</dt><dd class="mono">{data.chrome.available ? data.chrome.path : t('system.chromeMissing')}</dd>
        </dl>
      )}
    </Card>
  );
}
