// The export of a product's documentation as a static site: the options, the
// job's progress as "docs-export.updated" events report it, and the archive,
// downloaded by the browser or saved through the desktop client's dialog.
import { useState } from 'preact/hooks';
import { ApiError, api } from '../../api/client';
import type { DocsExportJobView, DocsExportStartInput, ProductView } from '../../api/types';
import { errorForCode, t } from '../../i18n';
import { canSaveExportArchive, saveExportArchive } from '../../shell/desktop';
import { Button, Card, Checkbox, ErrorNotice, Field, ProgressBar, Select, TextInput } from '../../ui/components';
import { JobStatus } from '../../ui/JobStatus';
import { showError, showToast } from '../../ui/toasts';
import { useJob } from '../../ui/useJob';
import { useLoad } from '../../ui/useLoad';

type Language = 'zh-CN' | 'en';
type Theme = 'dark' | 'light';

const FINAL = new Set(['succeeded', 'failed']);

// An export's states carry no update time; its progress only grows, and an
// ended state comes last.
function stateOrder(job: DocsExportJobView): number {
  return FINAL.has(job.status) ? Number.MAX_SAFE_INTEGER : job.progress;
}

// The product's document languages that an export can be made in, in the
// product's order; an export in any other language is refused.
export function exportLanguagesOf(documentLanguage: string): Language[] {
  const found: Language[] = [];
  for (const part of documentLanguage.split(',')) {
    const code = part.trim();
    if ((code === 'zh-CN' || code === 'en') && !found.includes(code)) found.push(code);
  }
  return found.length ? found : ['zh-CN'];
}

// The docs' base path in a site served at `siteBase` (ending in "/"): the
// website takes the root and the docs lie under "docs/".
export function defaultBasePath(includeWebsite: boolean, siteBase = '/'): string {
  return includeWebsite ? `${siteBase}docs/` : siteBase;
}

// The text of an export error in the interface's language.
export function exportErrorText(code: string | null, message: string | null): string {
  // A job too large says how much its docs hold ("… the docs hold N bytes").
  const held = code === 'docs.exportTooLarge' ? /the docs hold (\d+) bytes/.exec(message ?? '') : null;
  if (held) return t('docs.exportTooLargeHeld', { size: String(Math.ceil(Number(held[1]) / 1048576)) });
  return code ? errorForCode(code, message || code) : message || t('export.failed');
}

// The server keeps its exports in memory only: one it no longer knows was
// lost when it restarted (or has expired), and will never end by itself.
// It is shown as failed, which frees the form for a new start.
export function lostExport(shown: DocsExportJobView): DocsExportJobView {
  return { ...shown, status: 'failed', stage: 'failed', errorCode: 'docs.exportNotFound', errorMessage: null };
}

async function readExport(productId: number, shown: DocsExportJobView): Promise<DocsExportJobView> {
  try {
    return await api.docsExport.get(productId, shown.id);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return lostExport(shown);
    throw error;
  }
}

function ExportOptions(props: {
  product: ProductView;
  busy: boolean;
  onStart: (input: DocsExportStartInput, refused: (text: string) => void) => void;
}) {
  const { product } = props;
  const languages = exportLanguagesOf(product.documentLanguage);
  const [language, setLanguage] = useState<Language>(languages[0]);
  const [theme, setTheme] = useState<Theme>(product.documentTheme === 'light' ? 'light' : 'dark');
  const [includeWebsite, setIncludeWebsite] = useState(product.hasWebsite);
  const [basePath, setBasePath] = useState(defaultBasePath(product.hasWebsite));
  const [basePathEdited, setBasePathEdited] = useState(false);
  const [basePathError, setBasePathError] = useState<string | undefined>(undefined);

  const toggleWebsite = (checked: boolean) => {
    setIncludeWebsite(checked);
    // Until the user writes a base path of their own, it follows the website choice.
    if (!basePathEdited) setBasePath(defaultBasePath(checked));
  };

  const start = () => {
    setBasePathError(undefined);
    props.onStart({ language, defaultTheme: theme, includeWebsite, basePath: basePath.trim() }, setBasePathError);
  };

  return (
    <div class="stack">
      <div class="row">
        <Field label={t('export.language')} id="export-language">
          <Select id="export-language" value={language} onChange={setLanguage}
            options={languages.map((code) => ({ value: code, label: t(`language.${code}`) }))} />
        </Field>
        <Field label={t('export.theme')} id="export-theme">
          <Select id="export-theme" value={theme} onChange={setTheme}
            options={[{ value: 'dark', label: t('export.theme.dark') }, { value: 'light', label: t('export.theme.light') }]} />
        </Field>
        <Field label={t('export.basePath')} id="export-base-path" error={basePathError} hint={t('export.basePathHint')}>
          <TextInput id="export-base-path" value={basePath} invalid={!!basePathError}
            onInput={(value) => { setBasePath(value); setBasePathEdited(true); setBasePathError(undefined); }} />
        </Field>
      </div>
      {/* A product without a website can only export its docs: the job would refuse it. */}
      <Checkbox id="export-include-website" checked={includeWebsite} onChange={toggleWebsite} label={t('export.includeWebsite')}
        disabled={!product.hasWebsite} />
      {!product.hasWebsite && <p class="small muted">{t('export.noWebsite')}</p>}
      <div class="row">
        <Button variant="primary" disabled={props.busy} onClick={start}>{t('export.start')}</Button>
      </div>
    </div>
  );
}

function ExportJob({ job }: { job: DocsExportJobView }) {
  const desktop = canSaveExportArchive();
  const archive = api.docsExport.archivePath(job.productId, job.id);
  const fileName = job.fileName ?? 'qorva-docs.zip';

  const save = async () => {
    try {
      const path = await saveExportArchive(archive, fileName);
      if (path !== null) showToast('success', t('export.saved', { path }));
    } catch (error) {
      showToast('error', t('export.saveFailed'), error instanceof Error ? error.message : String(error));
    }
  };

  return (
    <div class="stack" data-testid="docs-export-job" data-job-id={job.id} data-status={job.status} data-stage={job.stage}>
      <div class="row">
        <JobStatus status={job.status}>{t(`export.status.${job.status}`)}</JobStatus>
        {/* An ended job's stage only repeats its state ("Failed", "Completed"). */}
        {!FINAL.has(job.status) && <span class="small muted" data-testid="docs-export-stage">{t(`export.stage.${job.stage}`)}</span>}
      </div>
      {job.status !== 'failed' && <ProgressBar percent={job.progress} label={t('export.progress', { percent: job.progress })} />}
      {job.status === 'failed' && (
        <p class="notice notice-error" role="alert" data-testid="docs-export-error" data-code={job.errorCode ?? undefined}>
          {exportErrorText(job.errorCode, job.errorMessage)}
        </p>
      )}
      {job.status === 'succeeded' && (
        <div class="row">
          {desktop ? (
            <Button variant="primary" onClick={() => void save()}>{t('export.download')}</Button>
          ) : (
            <a class="btn btn-primary" href={archive} download={fileName}>{t('export.download')}</a>
          )}
          <span class="small muted">{fileName}</span>
        </div>
      )}
    </div>
  );
}

export function DocsExportPanel({ productId }: { productId: number }) {
  const { data: product, error: loadError } = useLoad(() => api.products.get(productId), [productId]);
  const { job, busy, act } = useJob<DocsExportJobView>(productId, {
    // The panel shows only the export it started; after a new connection it
    // reads that one again, since the events it missed are not sent again.
    read: (shown) => (shown ? readExport(productId, shown) : Promise.resolve(null)),
    event: 'docs-export.updated',
    pick: (event) => {
      const view = event.job as DocsExportJobView | undefined;
      return view && typeof view.id === 'string' ? view : undefined;
    },
    product: productId,
    follow: 'shown',
    laterState: (current, view) => stateOrder(view) >= stateOrder(current),
    onFailure: showError,
  });
  // A refused base path is said beside its field; any other refusal is a toast.
  const start = (input: DocsExportStartInput, refused: (text: string) => void) => act(async () => {
    try {
      return await api.docsExport.start(productId, input);
    } catch (error) {
      if (!(error instanceof ApiError && error.code === 'docs.exportBasePathInvalid')) throw error;
      refused(exportErrorText(error.code, error.message));
      return null;
    }
  });

  const running = !!job && !FINAL.has(job.status);
  return (
    <Card title={t('export.title')} testId="docs-export">
      {loadError ? <ErrorNotice error={loadError} />
        : product ? <ExportOptions key={product.id} product={product} busy={running || busy} onStart={start} /> : <ProgressBar />}
      {job && <ExportJob job={job} />}
    </Card>
  );
}
