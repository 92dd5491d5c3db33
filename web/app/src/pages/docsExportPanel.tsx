// The export of a product's documentation as a static site: the options, the
// job's progress as "docs-export.updated" events report it, and the archive,
// downloaded by the browser or saved through the desktop client's dialog.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { DocsExportJobView, ProductView } from '../api/types';
import { errorForCode, t } from '../i18n';
import { realtime } from '../realtime/connection';
import { canSaveExportArchive, saveExportArchive } from '../shell/desktop';
import { Badge, Button, Card, Checkbox, ErrorNotice, Field, ProgressBar, Select, TextInput } from '../ui/components';
import { showError, showToast } from '../ui/toasts';

type Language = 'zh-CN' | 'en';
type Theme = 'dark' | 'light';

const FINAL = new Set(['succeeded', 'failed']);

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

export function defaultBasePath(includeWebsite: boolean): string {
  return includeWebsite ? '/docs/' : '/';
}

// The text of an export error in the interface's language.
export function exportErrorText(code: string | null, message: string | null): string {
  return code ? errorForCode(code, message || code) : message || t('export.failed');
}

function ExportOptions(props: {
  product: ProductView;
  busy: boolean;
  onStart: (job: DocsExportJobView) => void;
}) {
  const { product } = props;
  const languages = exportLanguagesOf(product.documentLanguage);
  const [language, setLanguage] = useState<Language>(languages[0]);
  const [theme, setTheme] = useState<Theme>(product.documentTheme === 'light' ? 'light' : 'dark');
  const [includeWebsite, setIncludeWebsite] = useState(product.hasWebsite);
  const [basePath, setBasePath] = useState(defaultBasePath(product.hasWebsite));
  const [basePathEdited, setBasePathEdited] = useState(false);
  const [basePathError, setBasePathError] = useState<string | undefined>(undefined);
  const [starting, setStarting] = useState(false);

  const toggleWebsite = (checked: boolean) => {
    setIncludeWebsite(checked);
    // Until the user writes a base path of their own, it follows the website choice.
    if (!basePathEdited) setBasePath(defaultBasePath(checked));
  };

  const start = async () => {
    setStarting(true);
    setBasePathError(undefined);
    try {
      const job = await api.docsExport.start(product.id, {
        language, defaultTheme: theme, includeWebsite, basePath: basePath.trim(),
      });
      props.onStart(job);
    } catch (error) {
      if (error instanceof ApiError && error.code === 'docs.exportBasePathInvalid') {
        setBasePathError(exportErrorText(error.code, error.message));
      } else {
        showError(error);
      }
    } finally {
      setStarting(false);
    }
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
        <Button variant="primary" disabled={starting || props.busy} onClick={() => void start()}>{t('export.start')}</Button>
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

  const kind = job.status === 'succeeded' ? 'success' : job.status === 'failed' ? 'danger' : 'info';
  return (
    <div class="stack" data-testid="docs-export-job" data-job-id={job.id} data-status={job.status} data-stage={job.stage}>
      <div class="row">
        <Badge kind={kind}>{t(`export.status.${job.status}`)}</Badge>
        <span class="small muted">{t(`export.stage.${job.stage}`)}</span>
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
  const [product, setProduct] = useState<ProductView | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [job, setJob] = useState<DocsExportJobView | null>(null);
  const jobId = useRef<string | null>(null);
  // Events can overtake the start route's answer: the newest view of every
  // job of this product seen so far, so the answer never replaces a later state.
  const seen = useRef(new Map<string, DocsExportJobView>());

  useEffect(() => {
    let live = true;
    setProduct(null);
    setLoadError(null);
    api.products.get(productId).then(
      (view) => live && setProduct(view),
      (error) => live && setLoadError(error),
    );
    return () => {
      live = false;
    };
  }, [productId]);

  useEffect(() => {
    seen.current.clear();
    return realtime().on('docs-export.updated', (event) => {
      const view = event.job as DocsExportJobView | undefined;
      if (!view || typeof view.id !== 'string' || view.productId !== productId) return;
      seen.current.set(view.id, view);
      if (view.id === jobId.current) setJob(view);
    });
  }, [productId]);

  const started = (view: DocsExportJobView) => {
    jobId.current = view.id;
    setJob(seen.current.get(view.id) ?? view);
  };

  const running = !!job && !FINAL.has(job.status);
  return (
    <Card title={t('export.title')} testId="docs-export">
      {loadError ? <ErrorNotice error={loadError} />
        : product ? <ExportOptions key={product.id} product={product} busy={running} onStart={started} /> : <ProgressBar />}
      {job && <ExportJob job={job} />}
    </Card>
  );
}
