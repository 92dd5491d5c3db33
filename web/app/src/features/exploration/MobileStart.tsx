// The device, app and install package of a mobile exploration: for an
// Android product the devices the runner sees (with a refresh), the app's
// package name (filled from a chosen install package) and the package to
// install first. It hands its parent the start's `mobile` record, or null
// while the choice is incomplete; a web product needs none.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';
import type { MobileDevice, MobileDeviceInput, PackageView, ProductView } from '../../api/types';
import { aside, hasMessage, localized, t } from '../../i18n';
import { Button, ErrorNotice, Field, Select, TextInput } from '../../ui/components';
import { errorText } from '../../ui/errorText';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';
import { deviceRunnerKey } from './messages';

// What the parent's start needs: no device for a web product, or the record once complete.
export type MobileChoice = { needed: false } | { needed: true; record: MobileDeviceInput | null };

const PACKAGE_NAME = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/;
// A network device as adb connects it: host:port.
const NETWORK_ADDRESS = /^[A-Za-z0-9][A-Za-z0-9.-]*:[1-9][0-9]{0,4}$/;

// A failed listing or connection: a runner error reads as the device
// runner's (never the browser's), with what the runner's own code says beside it.
function DeviceError(props: { error: unknown; testId: string }) {
  const { error } = props;
  if (!error) return null;
  if (!(error instanceof ApiError)) return <ErrorNotice error={error} />;
  const key = deviceRunnerKey(error.code);
  const worded = key !== null && hasMessage(key);
  if (!worded && !error.detail) return <ErrorNotice error={error} />;
  return (
    <div class="notice notice-error" role="alert" data-testid={props.testId}>
      {worded ? t(key) : errorText(error)}
      <span class="small mono">{aside(error.code)}</span>
      {error.detail && <div data-testid={`${props.testId}-detail`}>{localized(null, error.detail)}</div>}
    </div>
  );
}

function deviceLabel(device: MobileDevice): string {
  const known = hasMessage(`mobileStart.kind.${device.kind}`);
  const kind = device.kind ? ` · ${known ? t(`mobileStart.kind.${device.kind}`) : device.kind}` : '';
  const name = `${device.name}${kind} · ${device.id}`;
  const state = stateKey(device);
  if (state) return t(`mobileStart.state.${state}`, { name });
  return device.booted === false ? t('mobileStart.notReady', { name }) : name;
}

// adb's word for a device that is not ready, as this picker words it: the
// label names it and the note below says what the user must do.
const STATES: Record<string, { label: string; reason: string }> = {
  offline: { label: 'offline', reason: 'deviceOffline' },
  unauthorized: { label: 'unauthorized', reason: 'deviceUnauthorized' },
  'no permissions': { label: 'noPermissions', reason: 'deviceNoPermissions' },
};

function stateKey(device: MobileDevice): string | null {
  return (device.state && STATES[device.state]?.label) || null;
}

function AndroidStart(props: { product: ProductView; onChoice: (choice: MobileChoice) => void }) {
  const { product } = props;
  const devices = useLoad(() => api.mobile.devices(product.id), [product.id]);
  const packages = useLoad(() => api.packages.list(product.id), [product.id]);
  const readiness = useLoad(() => api.settings.readiness().catch(() => null), []);
  const [deviceId, setDeviceId] = useState('');
  const [appId, setAppId] = useState('');
  const [packageId, setPackageId] = useState('');
  const [address, setAddress] = useState('');
  const [connecting, runConnect, connectError] = useBusy();
  const adbMissing = readiness.data?.dependencies.some((dep) => dep.key === 'android' && !dep.available) ?? false;
  const items = devices.data?.items ?? [];
  const notReady = items.filter((entry) => stateKey(entry) !== null);
  const chosenPackage: PackageView | undefined = packages.data?.items.find((pkg) => String(pkg.id) === packageId);

  // The package in use is the default; its app id fills the field.
  useEffect(() => {
    const inUse = packages.data?.items.find((pkg) => pkg.lastSelected);
    if (inUse && packageId === '') choosePackage(String(inUse.id));
  }, [packages.data]);
  // The first ready device is the default; a vanished one is dropped.
  useEffect(() => {
    if (!devices.data) return;
    if (items.some((device) => device.id === deviceId && device.booted !== false)) return;
    setDeviceId(items.find((device) => device.booted !== false)?.id ?? '');
  }, [devices.data]);

  const addressValid = NETWORK_ADDRESS.test(address.trim());
  // Connects a network device through the runner, then lists what it sees and picks the device.
  const connect = () => runConnect(async () => {
    const wanted = address.trim();
    const list = await api.mobile.connect(product.id, wanted, PACKAGE_NAME.test(appId.trim()) ? appId.trim() : undefined);
    devices.setData(list);
    if (list.items.some((entry) => entry.id === wanted)) setDeviceId(wanted);
  });

  function choosePackage(id: string) {
    setPackageId(id);
    const pkg = packages.data?.items.find((item) => String(item.id) === id);
    if (pkg?.appId) setAppId(pkg.appId);
  }

  const appIdValid = PACKAGE_NAME.test(appId.trim());
  const device = items.find((entry) => entry.id === deviceId);
  const complete = !!device && device.booted !== false && appIdValid;
  // Told before the page is painted: the form's Start button never shows
  // enabled beside a field that says its value is wrong.
  useLayoutEffect(() => {
    const record: MobileDeviceInput | null = complete
      ? { platform: 'android', deviceId, appId: appId.trim(), ...(chosenPackage ? { appPath: chosenPackage.installPath } : {}) }
      : null;
    props.onChoice({ needed: true, record });
  }, [complete, deviceId, appId, chosenPackage?.id]);

  return (
    <fieldset class="stack" data-testid="mobile-start">
      <legend>{t('mobileStart.title')}</legend>
      {adbMissing && <p class="error" role="alert" data-testid="mobile-start-adb-missing">{t('mobileStart.adbMissing')}</p>}
      <Field label={t('mobileStart.device')} id="mobile-device">
        <div class="row">
          <Select id="mobile-device" value={deviceId} onChange={setDeviceId} disabled={devices.loading && !devices.data}
            options={[
              { value: '', label: devices.loading && !devices.data ? t('mobileStart.loading') : t('mobileStart.chooseDevice') },
              ...items.map((entry) => ({ value: entry.id, label: deviceLabel(entry) })),
            ]} />
          <Button small disabled={devices.loading} onClick={() => { void devices.reload(); void readiness.reload(); }}>
            {t('mobileStart.refresh')}
          </Button>
        </div>
        {notReady.map((entry) => (
          <p class="small" role="note" data-testid="mobile-start-device-state" key={entry.id}>
            {deviceLabel(entry)}: {t(`server.exploration.runnerReason.${STATES[entry.state as string].reason}`)}
          </p>
        ))}
      </Field>
      {devices.data && items.length === 0 && <p class="small muted" data-testid="mobile-start-no-devices">{t('mobileStart.noDevices')}</p>}
      <DeviceError error={devices.error} testId="mobile-start-list-error" />
      <Field label={t('mobileStart.address')} id="mobile-address" hint={t('mobileStart.addressHint')}
        error={address.trim() && !addressValid ? t('mobileStart.addressInvalid') : undefined}>
        <div class="row">
          <TextInput id="mobile-address" value={address} onInput={setAddress} invalid={!!address.trim() && !addressValid} placeholder="192.168.1.20:5555" />
          <Button small disabled={!addressValid || connecting} onClick={() => { void connect(); }} data-testid="mobile-start-connect">
            {connecting ? t('mobileStart.connecting') : t('mobileStart.connect')}
          </Button>
        </div>
      </Field>
      <DeviceError error={connectError} testId="mobile-start-connect-error" />
      <Field label={t('mobileStart.package')} id="mobile-package">
        <Select id="mobile-package" value={packageId} onChange={choosePackage} options={[
          { value: '', label: t('mobileStart.noPackage') },
          ...(packages.data?.items ?? []).map((pkg) => ({ value: String(pkg.id), label: pkg.appId ? `${pkg.originalFileName} (${pkg.appId})` : pkg.originalFileName })),
        ]} />
      </Field>
      <Field label={t('mobileStart.appId')} id="mobile-app-id" hint={t('mobileStart.appIdHint')}
        error={appId.trim() && !appIdValid ? t('mobileStart.appIdInvalid') : undefined}>
        <TextInput id="mobile-app-id" value={appId} onInput={setAppId} invalid={!!appId.trim() && !appIdValid} placeholder="com.example.app" />
      </Field>
    </fieldset>
  );
}

export function MobileStart(props: { productId: number; onChoice: (choice: MobileChoice) => void }) {
  const product = useLoad(() => api.products.get(props.productId), [props.productId]);
  const type = product.data?.projectType;
  useEffect(() => {
    // A product that cannot be read leaves the check to the server.
    if (type === 'web' || (!type && product.error)) props.onChoice({ needed: false });
    else if (type === 'ios' || type === 'harmony') props.onChoice({ needed: true, record: null });
  }, [type, product.error]);
  if (!product.data) return <ErrorNotice error={product.error} />;
  if (type === 'android') return <AndroidStart product={product.data} onChoice={props.onChoice} />;
  if (type === 'ios' || type === 'harmony') {
    return <p class="small muted" data-testid="mobile-start-unsupported">{t(`mobileStart.unsupported.${type}`)}</p>;
  }
  return null;
}

// The members a start command gets from the choice.
export function mobileStartMembers(choice: MobileChoice): Record<string, unknown> {
  return choice.needed && choice.record ? { deviceKind: 'mobile', mobile: choice.record } : {};
}

// A start waits for the product's type, and a mobile one for its device.
export function mobileStartReady(choice: MobileChoice | null): boolean {
  return choice !== null && (!choice.needed || choice.record !== null);
}
