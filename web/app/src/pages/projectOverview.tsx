// One product: its settings (fixed fields read-only), profile, project
// folder, credentials (masks only), related information, requirement
// material with search, and its install packages.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, api } from '../api/client';
import type { PackageView, ProductView, ProjectInspection } from '../api/types';
import type { PageProps } from '../shell/pageProps';
import { t } from '../i18n';
import { pageHref } from '../shell/navigation';
import {
  Badge, Button, Card, ConfirmDialog, EmptyState, ErrorNotice, Field, FilePicker, Pager, ProgressBar, TextArea, TextInput, fieldError,
  formatBytes, formatTime,
} from '../ui/components';
import { showError, showToast } from '../ui/toasts';
import { NoProduct } from '../ui/NoProduct';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';
import { InspectionSummary, ProductFields, draftFromProduct, inputFromDraft, projectTypeLabel } from '../features/products/productForm';
import { CloneCard } from '../features/clone/CloneCard';

export const titleKey = 'overview.title';

function unplacedError(error: unknown) {
  return error instanceof ApiError && error.field ? null : error;
}

function SettingsCard({ product, onSaved }: { product: ProductView; onSaved: (p: ProductView) => void }) {
  const [draft, setDraft] = useState(() => draftFromProduct(product));
  const [busy, run, error] = useBusy();
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const saved = await api.products.update(product.id, inputFromDraft(draft));
      setDraft(draftFromProduct(saved));
      onSaved(saved);
      showToast('success', t('overview.saved'));
    });
  };
  return (
    <Card title={t('overview.settings')} testId="product-settings">
      <form class="stack" onSubmit={save}>
        <ProductFields draft={draft} onChange={setDraft} error={error} existing />
        <ErrorNotice error={unplacedError(error)} />
        <div class="row"><Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button></div>
      </form>
    </Card>
  );
}

function ProfileCard({ product, onSaved }: { product: ProductView; onSaved: (p: ProductView) => void }) {
  const [icon, setIcon] = useState(product.iconDataUrl ?? '');
  const [homepage, setHomepage] = useState(product.homepageUrl ?? '');
  const [error, setError] = useState<unknown>(null);
  const readIcon = (file: File) => {
    const reader = new FileReader();
    reader.onload = () => setIcon(String(reader.result ?? ''));
    reader.readAsDataURL(file);
  };
  const save = async (event: Event) => {
    event.preventDefault();
    setError(null);
    try {
      onSaved(await api.products.updateProfile(product.id, { name: product.name, iconDataUrl: icon || null, homepageUrl: homepage || null }));
      showToast('success', t('overview.saved'));
    } catch (failure) {
      setError(failure);
    }
  };
  return (
    <Card title={t('overview.profile')}>
      <form class="stack" onSubmit={save}>
        <div class="row">
          <img src={icon || '/images/project-icon.png'} alt="" width={48} height={48} style={{ borderRadius: '8px', border: '1px solid var(--color-border)' }} />
          <Field label={t('overview.icon')} id="profile-icon" error={fieldError(error, 'iconDataUrl')}>
            <FilePicker id="profile-icon" label={t('file.choose')} accept="image/png,image/jpeg,image/gif,image/webp" onFile={readIcon} />
          </Field>
          {icon && <Button small onClick={() => setIcon('')}>{t('overview.removeIcon')}</Button>}
        </div>
        <Field label={t('overview.homepage')} id="profile-homepage" error={fieldError(error, 'homepageUrl')}>
          <TextInput id="profile-homepage" value={homepage} placeholder="https://" invalid={!!fieldError(error, 'homepageUrl')} onInput={setHomepage} />
        </Field>
        <ErrorNotice error={error instanceof ApiError && ['iconDataUrl', 'homepageUrl'].includes(error.field ?? '') ? null : error} />
        <div class="row"><Button type="submit" variant="primary">{t('action.save')}</Button></div>
      </form>
    </Card>
  );
}

function FolderCard({ product, onSynced }: { product: ProductView; onSynced: (p: ProductView) => void }) {
  const [inspection, setInspection] = useState<ProjectInspection | null>(null);
  const [busy, run] = useBusy(showError);
  const sync = () => run(async () => {
    const answer = await api.projects.sync(product.id);
    setInspection(answer.inspection);
    onSynced(answer.project);
  });
  return (
    <Card title={t('overview.folder')} actions={<Button disabled={busy || !product.rootPath} onClick={sync}>{t('overview.sync')}</Button>}>
      {product.rootPath ? <div class="mono">{product.rootPath}</div> : <div class="muted">{t('overview.noFolder')}</div>}
      {busy && <ProgressBar label={t('overview.sync')} />}
      {inspection && <InspectionSummary inspection={inspection} />}
    </Card>
  );
}

function CredentialCard({ productId }: { productId: number }) {
  const current = useLoad(() => api.products.credential(productId), [productId]);
  const [username, setUsername] = useState('');
  const [secret, setSecret] = useState('');
  const [error, setError] = useState<unknown>(null);
  const save = async (event: Event) => {
    event.preventDefault();
    setError(null);
    try {
      current.setData(await api.products.saveCredential(productId, username, secret));
      setUsername('');
      setSecret('');
      showToast('success', t('overview.saved'));
    } catch (failure) {
      setError(failure);
    }
  };
  const view = current.data;
  return (
    <Card title={t('overview.credential')} testId="credential">
      <ErrorNotice error={current.error} />
      <div class="muted">
        {view ? t('overview.credentialStored', { user: view.usernameMask, secret: view.secretMask, time: formatTime(view.updatedAt) }) : t('overview.credentialNone')}
      </div>
      <form class="grid-2" onSubmit={save}>
        <Field label={t('overview.username')} id="credential-username" error={fieldError(error, 'username')}>
          <TextInput id="credential-username" value={username} invalid={!!fieldError(error, 'username')} onInput={setUsername} />
        </Field>
        <Field label={t('overview.secret')} id="credential-secret" error={fieldError(error, 'secret')}>
          <TextInput id="credential-secret" type="password" value={secret} invalid={!!fieldError(error, 'secret')} onInput={setSecret} />
        </Field>
        <ErrorNotice error={unplacedError(error)} />
        <div class="row"><Button type="submit" variant="primary">{t('overview.saveCredential')}</Button></div>
      </form>
    </Card>
  );
}

function RelatedInfoCard({ productId }: { productId: number }) {
  const loaded = useLoad(() => api.products.relatedInfo(productId), [productId]);
  const [text, setText] = useState<string | null>(null);
  const value = text ?? loaded.data?.info ?? '';
  const save = async () => {
    try {
      const saved = await api.products.saveRelatedInfo(productId, value);
      loaded.setData(saved);
      setText(null);
      showToast('success', t('overview.saved'));
    } catch (error) {
      showError(error);
    }
  };
  return (
    <Card title={t('overview.relatedInfo')} actions={<Button variant="primary" onClick={save}>{t('action.save')}</Button>}>
      <ErrorNotice error={loaded.error} />
      <p class="muted small">{t('overview.relatedInfoHint')}</p>
      <TextArea id="related-info" rows={5} value={value} onInput={setText} />
    </Card>
  );
}

function RequirementsCard({ productId }: { productId: number }) {
  const [keyword, setKeyword] = useState('');
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<number | null>(null);
  const list = useLoad(() => api.projects.requirements(productId, { page, pageSize: 20, keyword: search }), [productId, page, search]);
  return (
    <Card title={t('overview.requirements')} testId="requirements">
      <form class="row" onSubmit={(event) => { event.preventDefault(); setSearch(keyword); setPage(1); }}>
        <input class="input" style={{ maxWidth: '280px' }} type="search" value={keyword} placeholder={t('overview.requirementSearch')}
          aria-label={t('overview.requirementSearch')} onInput={(event) => setKeyword((event.target as HTMLInputElement).value)} />
        <Button type="submit">{t('action.search')}</Button>
      </form>
      <ErrorNotice error={list.error} />
      {list.data && list.data.items.length === 0 && <EmptyState>{t('overview.noRequirements')}</EmptyState>}
      {list.data && list.data.items.length > 0 && (
        <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {list.data.items.map((item) => (
            <li>
              <button type="button" class="btn btn-ghost" style={{ justifyContent: 'flex-start', width: '100%' }}
                onClick={() => setOpen(open === item.id ? null : item.id)}>
                <strong>{item.title}</strong>
                <span class="muted small mono">{item.sourcePath} · §{item.sectionIndex}</span>
              </button>
              {open === item.id && <pre class="notice small" style={{ whiteSpace: 'pre-wrap', margin: 0 }}>{item.body}</pre>}
            </li>
          ))}
        </ul>
      )}
      {list.data && <Pager page={list.data.page} pageSize={list.data.pageSize} total={list.data.total} onPage={setPage} />}
    </Card>
  );
}

const PACKAGE_EXTENSIONS: Record<string, string> = { android: '.apk', ios: '.ipa,.zip', harmony: '.hap' };

function PackagesCard({ product }: { product: ProductView }) {
  const list = useLoad(() => api.packages.list(product.id), [product.id]);
  const [progress, setProgress] = useState<number | null>(null);
  const [uploadError, setUploadError] = useState<unknown>(null);
  const [deleting, setDeleting] = useState<PackageView | null>(null);
  const mobile = product.projectType !== 'web';
  const upload = async (file: File) => {
    setUploadError(null);
    setProgress(0);
    try {
      await api.packages.upload(product.id, file, ({ loaded, total }) => setProgress(total > 0 ? Math.floor((loaded * 100) / total) : null));
      showToast('success', t('packages.uploaded', { name: file.name }));
      await list.reload();
    } catch (error) {
      setUploadError(error);
    } finally {
      setProgress(null);
    }
  };
  const select = async (pkg: PackageView) => {
    try {
      await api.packages.select(product.id, pkg.id);
      await list.reload();
    } catch (error) {
      showError(error);
    }
  };
  return (
    <Card title={t('packages.title')} testId="packages">
      {!mobile && <div class="muted">{t('packages.webOnly')}</div>}
      {mobile && (
        <div class="stack">
          <Field label={t('packages.upload')} id="package-file" hint={t('packages.uploadHint', { ext: PACKAGE_EXTENSIONS[product.projectType] ?? '' })}
            error={fieldError(uploadError, 'file')}>
            <FilePicker id="package-file" label={t('file.choose')} accept={PACKAGE_EXTENSIONS[product.projectType]} disabled={progress !== null}
              onFile={(file) => void upload(file)} />
          </Field>
          {progress !== null && <ProgressBar percent={progress} label={t('packages.uploading')} />}
          {!fieldError(uploadError, 'file') && <ErrorNotice error={uploadError} />}
        </div>
      )}
      <ErrorNotice error={list.error} />
      {list.data && list.data.items.length === 0 && <EmptyState>{t('packages.empty')}</EmptyState>}
      {list.data && list.data.items.length > 0 && (
        <div class="table-wrap">
          <table class="table">
            <thead><tr><th>{t('packages.file')}</th><th>{t('packages.appId')}</th><th>{t('packages.size')}</th><th>{t('packages.created')}</th><th /></tr></thead>
            <tbody>
              {list.data.items.map((pkg) => (
                <tr data-testid="package-row">
                  <td>
                    {pkg.originalFileName} {pkg.lastSelected && <Badge kind="success">{t('packages.selected')}</Badge>}
                    <div class="small muted mono">{pkg.sha256.slice(0, 16)}…</div>
                  </td>
                  <td class="mono">{pkg.appId ?? '—'}</td>
                  <td>{formatBytes(pkg.sizeBytes)}</td>
                  <td class="small">{formatTime(pkg.createdAt)}</td>
                  <td class="actions">
                    {!pkg.lastSelected && <Button small onClick={() => select(pkg)}>{t('packages.select')}</Button>}{' '}
                    <Button small variant="danger" onClick={() => setDeleting(pkg)}>{t('action.delete')}</Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {deleting && (
        <ConfirmDialog title={t('packages.deleteTitle')} message={t('packages.deleteBody', { name: deleting.originalFileName })}
          confirmLabel={t('action.delete')} onClose={() => setDeleting(null)}
          onConfirm={async () => { await api.packages.remove(product.id, deleting.id); await list.reload(); }} />
      )}
    </Card>
  );
}

export default function ProjectOverviewPage({ productId }: PageProps) {
  const loaded = useLoad(() => (productId ? api.products.get(productId) : Promise.resolve(null)), [productId]);
  const [product, setProduct] = useState<ProductView | null>(null);
  useEffect(() => setProduct(loaded.data ?? null), [loaded.data]);
  if (!productId) return <NoProduct titleKey={titleKey} />;
  return (
    <>
      <div class="page-head">
        <h1>{product ? product.title || product.name : t('overview.title')}</h1>
        {product && <Badge kind="info">{projectTypeLabel(product.projectType)}</Badge>}
        {product && <span class="muted mono small">{product.name}</span>}
        <span class="spacer" />
        <a class="btn" href={pageHref('document-preparation', productId)}>{t('nav.documentPreparation')}</a>
      </div>
      <ErrorNotice error={loaded.error} />
      {product && (
        <>
          <SettingsCard product={product} onSaved={setProduct} />
          <div class="grid-2">
            <FolderCard product={product} onSynced={setProduct} />
            <ProfileCard product={product} onSaved={setProduct} />
          </div>
          <div class="grid-2">
            <CredentialCard productId={product.id} />
            <RelatedInfoCard productId={product.id} />
          </div>
          <PackagesCard product={product} />
          <RequirementsCard productId={product.id} />
          <CloneCard product={product} />
        </>
      )}
    </>
  );
}
