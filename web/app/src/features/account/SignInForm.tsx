// Sign-in to the cloud platform by a code sent to an e-mail address.
import { useState } from 'preact/hooks';
import { api } from '../../api/client';
import { t } from '../../i18n';
import { Button, ErrorNotice, Field, fieldError, TextInput } from '../../ui/components';
import { showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';

export function SignInForm({ onSignedIn }: { onSignedIn: () => void }) {
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [sent, setSent] = useState<string | null>(null);
  const [busy, run, error] = useBusy();
  const requestCode = () =>
    run(async () => {
      const answer = await api.account.requestCode(email);
      setSent(answer.devCode ? t('account.codeSentDev', { code: answer.devCode }) : t('account.codeSent', { seconds: answer.expiresIn }));
    });
  const login = (event: Event) => {
    event.preventDefault();
    return run(async () => {
      await api.account.login(email, code);
      showToast('success', t('account.signedInToast'));
      onSignedIn();
    });
  };
  return (
    <form class="stack" onSubmit={login} data-testid="sign-in">
      <Field label={t('account.email')} id="account-email" error={fieldError(error, 'email')}>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <TextInput id="account-email" type="email" value={email} onInput={setEmail} />
          <Button disabled={busy || !email.trim()} onClick={requestCode}>{t('account.sendCode')}</Button>
        </div>
      </Field>
      {sent && <div class="notice" role="status">{sent}</div>}
      <Field label={t('account.code')} id="account-code" error={fieldError(error, 'code')}>
        <TextInput id="account-code" value={code} onInput={setCode} />
      </Field>
      <ErrorNotice error={fieldError(error, 'email', 'code') ? null : error} />
      <div class="row"><Button type="submit" variant="primary" disabled={busy || !email.trim() || !code.trim()}>{t('account.signIn')}</Button></div>
    </form>
  );
}
