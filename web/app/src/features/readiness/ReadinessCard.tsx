// The machine's readiness: the six tools, each with its state, its detail and
// remedy in the interface's language, and the install of the ones the server
// can install, with its progress.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { DependencyStatus, InstallProgress, LocalizedText, ReadinessReport } from '../../api/types';
import { hasMessage, t, termFor } from '../../i18n';
import { Badge, Button, Card, ErrorNotice, ProgressBar, Table } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { focusIsFree } from '../../ui/focusKeeper';
import { useBusy } from '../../ui/useBusy';
import { useLoad } from '../../ui/useLoad';

// Readiness keys that the installer accepts under the same name.
const INSTALLABLE = new Set(['codex', 'agent-qorva', 'chrome']);
const POLL_MS = 500;

function dependencyBadge(dep: DependencyStatus) {
  if (dep.unsupported) return <Badge>{t('readiness.unsupported')}</Badge>;
  if (dep.outdated) return <Badge kind="warning">{t('readiness.outdated')}</Badge>;
  if (dep.available) return <Badge kind="success">{t('readiness.available')}</Badge>;
  return <Badge kind={dep.required ? 'danger' : 'warning'}>{t('readiness.missing')}</Badge>;
}

// A text of the report in the interface's language, from the code the server
// sends beside its own text; the server's text for a code unknown here. The
// Node source goes by its key, and an outdated tool's detail holds the code
// of the detail it had before.
function reportText(text: string, coded: LocalizedText | undefined): string {
  if (!coded || !hasMessage(coded.code)) return text;
  const params = { ...coded.params };
  if (typeof params.source === 'string') params.source = termFor('readiness.nodeSource', params.source);
  if (typeof params.base === 'string') {
    if (!hasMessage(params.base)) return text;
    params.base = t(params.base, params);
  }
  return t(coded.code, params);
}

function dependencyName(dep: DependencyStatus): string {
  return hasMessage(`readiness.name.${dep.key}`) ? t(`readiness.name.${dep.key}`) : dep.name;
}

function phaseText(progress: InstallProgress | null): string {
  return progress ? t(`install.${progress.phase}`) : t('install.starting');
}

export function ReadinessCard() {
  const report = useLoad(() => api.settings.readiness(), []);
  const [installing, runInstall] = useBusy(showError);
  // The tool being installed, whose row shows the progress.
  const [target, setTarget] = useState<string | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => { if (timer.current) clearInterval(timer.current); }, []);
  const install = (key: string) => runInstall(async () => {
    setTarget(key);
    setProgress(null);
    timer.current = setInterval(() => {
      api.settings.installProgress(key).then((value) => value && setProgress(value), () => undefined);
    }, POLL_MS);
    try {
      const fresh: ReadinessReport = await api.settings.install(key);
      report.setData(fresh);
      showToast('success', t('install.finished', { name: key }));
    } finally {
      if (timer.current) clearInterval(timer.current);
      timer.current = null;
    }
  });
  const data = report.data;
  return (
    <Card title={t('readiness.title')} testId="readiness"
      actions={<Button small disabled={report.loading} onClick={(event: MouseEvent) => {
        // Disabled while it reads, the button loses the focus: it takes it back once the report is in.
        const button = event.currentTarget as HTMLButtonElement;
        void report.reload().then(() => setTimeout(() => {
          if (focusIsFree()) button.focus();
        }));
      }}>{t('action.refresh')}</Button>}>
      {report.loading && !data && <ProgressBar label={t('readiness.checking')} />}
      <ErrorNotice error={report.error} />
      {data && (
        <>
          <div class="row">
            {data.ready ? <Badge kind="success">{t('readiness.ready')}</Badge> : <Badge kind="danger">{t('readiness.notReady')}</Badge>}
            {data.modelConfigured ? <Badge kind="success">{t('readiness.modelConfigured')}</Badge> : <Badge kind="warning">{t('readiness.modelMissing')}</Badge>}
          </div>
          <Table head={[t('readiness.tool'), t('readiness.state'), t('readiness.detail'), '']}>
            {data.dependencies.map((dep) => (
              <tr data-testid="dependency" data-key={dep.key}>
                <td>
                  <strong>{dependencyName(dep)}</strong> {dep.required && <span class="small muted">{t('readiness.required')}</span>}
                  <div class="small mono muted">{dep.key}</div>
                </td>
                <td>{dependencyBadge(dep)}</td>
                <td>
                  <div>{reportText(dep.detail, dep.detailI18n)}</div>
                  {dep.version && <div class="small mono">{dep.version}</div>}
                  {dep.path && <div class="small mono muted">{dep.path}</div>}
                  {!dep.available && <div class="small muted">{reportText(dep.remediation, dep.remediationI18n)}</div>}
                  {installing && target === dep.key && (
                    <div class="stack" style={{ marginTop: '6px' }}>
                      <span class="small">{phaseText(progress)}</span>
                      <ProgressBar percent={progress?.percent ?? null} label={t('install.progress')} />
                    </div>
                  )}
                </td>
                <td class="actions">
                  {INSTALLABLE.has(dep.key) && (dep.installRecommended || !dep.available) && !dep.unsupported && (
                    <Button small variant="primary" disabled={installing} onClick={() => install(dep.key)}>
                      {dep.available || dep.outdated ? t('install.reinstall') : t('install.install')}
                    </Button>
                  )}
                </td>
              </tr>
            ))}
          </Table>
        </>
      )}
    </Card>
  );
}
