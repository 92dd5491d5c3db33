// The machine's readiness: the six tools with installation and its progress,
// the model configurations, the app settings and the server's environment.
import { ModelsCard } from '../features/models/ModelsCard';
import { ReadinessCard } from '../features/readiness/ReadinessCard';
import { AppSettingsCard } from '../features/system/AppSettingsCard';
import { SystemCard } from '../features/system/SystemCard';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';

export const titleKey = 'environment.title';

export default function EnvironmentPage(_props: PageProps) {
  return (
    <>
      <div class="page-head"><h1>{t('environment.title')}</h1></div>
      <ReadinessCard />
      <ModelsCard />
      <div class="grid-2">
        <AppSettingsCard />
        <SystemCard />
      </div>
    </>
  );
}
