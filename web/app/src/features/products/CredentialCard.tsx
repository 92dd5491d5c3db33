// The login credential of a product's application: only its masks are shown.
import { useState } from 'preact/hooks';
import { clearSent } from '../../ui/unsaved';
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Button, Card, ErrorNotice, Field, fieldError, formatTime, TextInput, unplacedError } from '../../ui/components';
import { showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

export function CredentialCard({ productId }: { productId: number }) {
  const current = useLoad(() => api.products.credential(productId), [productId]);
  const [username, setUsername] = useState('');
  const [secret, setSecret] = useState('');
  const [busy, run, error] = useBusy();
  const save = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      const sent = { username, secret };
      current.setData(await api.products.saveCredential(productId, sent.username, sent.secret));
      // Emptied once stored; what was typed since stays.
      setUsername(clearSent(sent.username));
      setSecret(clearSent(sent.secret));
      showToast('success', t('overview.saved'));
    });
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
        <div class="row"><Button type="submit" variant="primary" disabled={busy}>{t('overview.saveCredential')}</Button></div>
      </form>
    </Card>
  );
}
