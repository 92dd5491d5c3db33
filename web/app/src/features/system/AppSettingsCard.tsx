// The application's own settings.
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Card, Checkbox, ErrorNotice } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

export function AppSettingsCard() {
  const settings = useLoad(() => api.settings.app(), []);
  const [, run] = useBusy(showError);
  const toggle = (value: boolean) => run(async () => {
    settings.setData(await api.settings.updateApp({ allowUiIdentifierEdits: value }));
    showToast('success', t('overview.saved'));
  });
  return (
    <Card title={t('appSettings.title')} testId="app-settings">
      <ErrorNotice error={settings.error} />
      {settings.data && (
        <>
          <Checkbox id="allow-ui-identifier-edits" checked={settings.data.allowUiIdentifierEdits} label={t('appSettings.allowUiIdentifierEdits')} onChange={toggle} />
          <p class="small muted">{t('appSettings.allowUiIdentifierEditsHint')}</p>
        </>
      )}
    </Card>
  );
}
