// The writing page: the live exploration of one outline node and the batch
// exploration of many features, both driven over the realtime channel.
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import { ExplorationBatchCard } from '../features/exploration/ExplorationBatchCard';
import { ExplorationLiveCard } from '../features/exploration/ExplorationLiveCard';
import { ScreenshotRefreshCard } from '../features/screenshotRefresh/ScreenshotRefreshCard';

export const titleKey = 'nav.documentCreation';

export default function DocumentCreation({ productId }: PageProps) {
  return (
    <>
      <div class="page-head">
        <h1>{t(titleKey)}</h1>
      </div>
      <ExplorationLiveCard productId={productId} />
      <ExplorationBatchCard productId={productId} />
      {productId !== null && <ScreenshotRefreshCard productId={productId} />}
    </>
  );
}
