// Sign-in to the cloud platform by e-mail code, and the account's status.
// Without a configured platform the page says so plainly.
import { api } from '../api/client';
import { SignInForm } from '../features/account/SignInForm';
import { t } from '../i18n';
import type { PageProps } from '../shell/pageProps';
import { Badge, Button, Card, ErrorNotice, formatTime } from '../ui/components';
import { showError } from '../ui/toasts';
import { useBusy } from '../ui/useBusy';
import { useLoad } from '../ui/useLoad';

export const titleKey = 'account.title';

export default function AccountPage(_props: PageProps) {
  const device = useLoad(() => api.account.device(), []);
  const status = useLoad(() => api.account.status(), []);
  const [, run] = useBusy(showError);
  const logout = () => run(async () => {
    await api.account.logout();
    await Promise.all([status.reload(), device.reload()]);
  });
  const disabled = device.data && !device.data.configured;
  const user = status.data?.user;
  return (
    <>
      <div class="page-head"><h1>{t('account.title')}</h1></div>
      <ErrorNotice error={device.error} />
      {disabled && (
        <Card testId="platform-disabled">
          <div class="notice notice-warning" role="status">
            <strong>{t('account.platformDisabled')}</strong>
            <div>{t('account.platformDisabledBody')}</div>
          </div>
        </Card>
      )}
      <Card title={t('account.status')} testId="account-status">
        <ErrorNotice error={status.error} />
        {status.data && (
          <div class="row">
            {status.data.signedIn ? <Badge kind="success">{t('account.signedIn')}</Badge> : <Badge>{t('account.signedOut')}</Badge>}
            {user && <span>{user.email}</span>}
            {user && <span class="muted small">{t('account.lastLogin', { time: formatTime(user.lastLoginAt) })}</span>}
            <span style={{ flex: 1 }} />
            {status.data.signedIn && <Button onClick={logout}>{t('account.signOut')}</Button>}
          </div>
        )}
        {status.data && !status.data.signedIn && !disabled && device.data && <SignInForm onSignedIn={() => void Promise.all([status.reload(), device.reload()])} />}
      </Card>
      {device.data && (
        <Card title={t('account.device')}>
          <dl class="facts">
            <dt>{t('account.deviceId')}</dt><dd class="mono">{device.data.deviceId}</dd>
            <dt>{t('account.fingerprint')}</dt><dd class="mono">{device.data.publicKeyFingerprint}</dd>
            <dt>{t('account.platformUrl')}</dt><dd class="mono">{device.data.platformUrl ?? t('account.none')}</dd>
            <dt>{t('account.registered')}</dt><dd>{device.data.registered ? t('account.yes') : t('account.no')}</dd>
            <dt>{t('account.boundEmail')}</dt><dd>{device.data.boundEmail ?? t('account.none')}</dd>
          </dl>
        </Card>
      )}
    </>
  );
}
