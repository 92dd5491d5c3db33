// An image property: its address, typed or set by an upload to the server.
import { api } from '../../api/client';
import { assetUrl } from './siteData';
import { t } from '../../i18n';
import { Field, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { useBusy } from '../../ui/useBusy';

export function ImageField(props: { id: string; label: string; productId: number; value: string; onChange: (src: string) => void }) {
  const [busy, run, failure] = useBusy();
  const error = failure ? errorText(failure) : undefined;
  const upload = (file: File) => run(async () => {
    props.onChange((await api.website.uploadAsset(props.productId, file)).src);
  });
  return (
    <Field label={props.label} id={props.id} error={error}>
      <div class="row">
        <TextInput id={props.id} value={props.value} onInput={props.onChange} invalid={!!error} />
        <label class={busy ? 'btn btn-disabled' : 'btn'} for={`${props.id}-file`}>{busy ? t('website.uploading') : t('website.upload')}</label>
        <input type="file" id={`${props.id}-file`} accept="image/png,image/jpeg,image/gif,image/webp" class="visually-hidden"
          disabled={busy} data-testid="website-image-file"
          onChange={(event) => {
            const input = event.target as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) void upload(file);
          }} />
      </div>
      {props.value && <img class="website-thumb" alt="" src={assetUrl(props.productId, props.value)} style={{ maxHeight: '64px', maxWidth: '160px' }} />}
    </Field>
  );
}
