// A product's icon and homepage.
import { useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { ProductView } from '../../api/types';
import { keepMine, saveBase } from '../../api/saveBase';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, Field, fieldError, FilePicker, TextInput } from '../../ui/components';
import { showToast } from '../../ui/toasts';
import { SaveConflict, useSaveConflict } from '../../ui/SaveConflict';
import { useBusy } from '../../ui/useBusy';
import { useUnsavedEdits } from '../../ui/unsaved';

export function ProfileCard({ product, onSaved }: { product: ProductView; onSaved: (p: ProductView) => void }) {
  const [icon, setIcon] = useState(product.iconDataUrl ?? '');
  const [homepage, setHomepage] = useState(product.homepageUrl ?? '');
  // The product the fields on screen were taken from: what a save is based on.
  const [loadedFrom, setLoadedFrom] = useState(product);
  const saved = useSaveConflict(() => api.products.get(product.id));
  const [busy, run, error] = useBusy((failure) => { saved.caught(failure); });
  const profileOf = (from: ProductView) => ({ iconDataUrl: from.iconDataUrl ?? '', homepageUrl: from.homepageUrl ?? '' });
  // Based on `from` (the product the fields were taken from); over `stored`
  // ("keep mine"), only what the writer changed since.
  const store = (from: ProductView, stored?: ProductView) => run(async () => {
    const now = { iconDataUrl: icon, homepageUrl: homepage };
    const over = stored ? keepMine(stored.updatedAt, profileOf(from), now, profileOf(stored),
      { iconDataUrl: stored.iconDataUrl, homepageUrl: stored.homepageUrl }) : null;
    const base = over ? over.base : saveBase(from.updatedAt, profileOf(from), now,
      { iconDataUrl: from.iconDataUrl, homepageUrl: from.homepageUrl });
    const sent = over ? over.values : now;
    const answer = await api.products.updateProfile(product.id, { name: product.name, iconDataUrl: sent.iconDataUrl || null, homepageUrl: sent.homepageUrl || null, ...base });
    saved.clear();
    if (over) {
      // What the other writer changed is on screen now, beside the writer's own.
      setIcon(answer.iconDataUrl ?? '');
      setHomepage((typed) => (typed === now.homepageUrl ? answer.homepageUrl ?? '' : typed));
    }
    setLoadedFrom(answer);
    onSaved(answer);
    showToast('success', t('overview.saved'));
  });
  const edits = useUnsavedEdits(icon !== (loadedFrom.iconDataUrl ?? '') || homepage !== (loadedFrom.homepageUrl ?? ''),
    t('leave.field', { label: t('overview.profile') }));
  const readIcon = (file: File) => {
    const reader = new FileReader();
    reader.onload = () => setIcon(String(reader.result ?? ''));
    reader.readAsDataURL(file);
  };
  const save = (event: Event) => {
    event.preventDefault();
    return store(loadedFrom);
  };
  return (
    <Card title={t('overview.profile')}>
      <form class="stack" onSubmit={save} ref={edits}>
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
        {saved.conflict && (
          <SaveConflict what={t('overview.profile')} testId="profile-conflict"
            storedText={saved.stored === undefined ? null : saved.stored.homepageUrl ?? ''}
            onShow={saved.fetchStored}
            onKeepMine={async () => store(loadedFrom, await saved.fetchStored())}
            onTakeStored={async () => {
              const stored = await saved.fetchStored();
              setIcon(stored.iconDataUrl ?? '');
              // Replaces what is typed: the writer chose the saved version, asked first.
              setHomepage(stored.homepageUrl ?? '');
              setLoadedFrom(stored);
              saved.clear();
            }} />
        )}
        <ErrorNotice error={saved.conflict || (error instanceof ApiError && ['iconDataUrl', 'homepageUrl'].includes(error.field ?? '')) ? null : error} />
        <div class="row"><Button type="submit" variant="primary" disabled={busy}>{t('action.save')}</Button></div>
      </form>
    </Card>
  );
}
