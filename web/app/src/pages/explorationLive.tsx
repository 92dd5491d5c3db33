// The live exploration, as the server replays and updates it over "/ws":
// status, stage, last step and error, whether it waits for the user, and
// the retry of the current stage once it is not running.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ExplorationStateView } from '../api/types';
import { localized, t } from '../i18n';
import { realtime } from '../realtime/connection';
import { Badge, Button, Card, formatTime } from '../ui/components';
import { showError, showToast } from '../ui/toasts';

const BUSY = new Set(['ready', 'launching', 'exploring', 'finishing']);

function statusBadge(status: string) {
  const label = t(`exploration.status.${status}`);
  if (BUSY.has(status)) return <Badge kind="info">{label}</Badge>;
  if (status === 'failed' || status === 'interrupted') return <Badge kind="danger">{label}</Badge>;
  if (status === 'completed') return <Badge kind="success">{label}</Badge>;
  return <Badge>{label}</Badge>;
}

export function ExplorationLiveCard() {
  const [view, setView] = useState<ExplorationStateView | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => realtime().onLatest('exploration.toolbar-state', (event) => setView(event.session as ExplorationStateView)), []);
  const retry = async () => {
    setBusy(true);
    try {
      setView(await api.exploration.retryStage());
      showToast('success', t('exploration.retrying'));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title={t('exploration.live')} testId="exploration-live">
      {!view && <span class="muted">{t('exploration.waiting')}</span>}
      {view && (
        <>
          <div class="row">
            {statusBadge(view.status)}
            {view.stage && <Badge>{t(`exploration.stage.${view.stage}`)}</Badge>}
            {view.stageStatus && <span class="small muted">{view.stageStatus}</span>}
            {view.waitingUser && <Badge kind="warning">{t('exploration.waitingUser')}</Badge>}
            <span style={{ flex: 1 }} />
            {view.stage && view.stage !== 'completed' && view.stageStatus !== 'running' && (
              <Button small disabled={busy} onClick={retry}>{t('exploration.retryStage')}</Button>
            )}
          </div>
          <dl class="facts">
            {view.sessionId !== null && <><dt>{t('exploration.session')}</dt><dd>#{view.sessionId}</dd></>}
            {view.lastStep && <><dt>{t('exploration.lastStep')}</dt><dd>{localized(view.lastStep, view.lastStepI18n)}</dd></>}
            {view.lastError && <><dt>{t('exploration.lastError')}</dt><dd class="error">{localized(view.lastError, view.lastErrorI18n)}{view.lastErrorCode && <span class="mono small"> （{view.lastErrorCode}）</span>}</dd></>}
            {view.waitingReason && <><dt>{t('exploration.waitingReason')}</dt><dd>{localized(view.waitingReason, view.waitingReasonI18n)}</dd></>}
            {view.updatedAt && <><dt>{t('exploration.updatedAt')}</dt><dd>{formatTime(view.updatedAt)}</dd></>}
          </dl>
        </>
      )}
    </Card>
  );
}
