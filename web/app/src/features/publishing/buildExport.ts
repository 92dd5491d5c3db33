// Builds the docs export of a site served at `siteBase` and waits until it
// has finished. A product with a website publishes it: the website at the
// site's root and the docs below it under "docs/", the one layout the export
// accepts for it; without a website the docs are the site.
import { api, ApiError } from '../../api/client';
import type { DocsExportJobView, ProductView } from '../../api/types';
import { defaultBasePath, exportLanguagesOf } from '../docsExport/DocsExportPanel';
import { t } from '../../i18n';

export async function buildExport(product: ProductView, siteBase: string, onProgress: (job: DocsExportJobView) => void) {
  const includeWebsite = product.hasWebsite;
  let job = await api.docsExport.start(product.id, {
    language: exportLanguagesOf(product.documentLanguage)[0],
    basePath: defaultBasePath(includeWebsite, siteBase),
    includeWebsite,
  });
  onProgress(job);
  while (job.status === 'queued' || job.status === 'running') {
    await new Promise((resolve) => setTimeout(resolve, 500));
    job = await api.docsExport.get(product.id, job.id);
    onProgress(job);
  }
  if (job.status !== 'succeeded') throw new ApiError(0, job.errorCode ?? 'docs.exportFailed', job.errorMessage || t('publishing.exportFailed'));
  return job;
}
