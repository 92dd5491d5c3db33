// The live exploration, as the server replays and updates it over "/ws":
// status, stage, last step and error, whether it waits for the user, the
// agent's summary and remaining gaps, the pause of a running stage and its
// continue, and the retry of the current stage once it is not running.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../../api/client';
import type { ExplorationStateView } from '../../api/types';
import { aside, localized, t, termFor } from '../../i18n';
import { realtime } from '../../realtime/connection';
import { Badge, Button, Card, formatTime } from '../../ui/components';
import { showError, showToast } from '../../ui/toasts';
import { useBusy } from '../../ui/useBusy';
import { endsItself } from '../../ui/focusKeeper';

const BUSY = new Set(['ready', 'launching', 'exploring', 'finishing']);
// The stages whose running agent can be held for the user.
const PAUSABLE = new Set(['agent-loop', 'ui-implementation']);
const HALTED = new Set(['paused', 'waiting-user']);

// Paused, or asked to pause and still waiting for the agent's next page action.
function isPaused(view: ExplorationStateView) {
  if (view.stageStatus && HALTED.has(view.stageStatus)) return true;
  return view.stageStatus === 'running' && view.lastStepI18n?.code === 'server.exploration.pausedForIntervention';
}

// A run the server stopped on a failure (the model's account, say) is kept
// "cancelled" so that its stage can be run again; the writer did not cancel
// it, and is told it stopped on an error.
function shownStatus(view: ExplorationStateView): string {
  return view.status === 'cancelled' && (view.lastError || view.waitingUser) ? 'stoppedByError' : view.status;
}

function statusBadge(status: string) {
  const label = t(`exploration.status.${status}`);
  if (status === 'stoppedByError') return <Badge kind="danger">{label}</Badge>;
  if (BUSY.has(status)) return <Badge kind="info">{label}</Badge>;
  if (status === 'failed' || status === 'interrupted') return <Badge kind="danger">{label}</Badge>;
  if (status === 'completed') return <Badge kind="success">{label}</Badge>;
  return <Badge>{label}</Badge>;
}

// The server runs one exploration at a time and replays its state to every
// page: a product's card shows it only while it is that product's (or no
// product's: the idle state), so one product's failure and its retry never
// appear on another's page. A page with no product chosen shows whatever runs.
function ownView(view: ExplorationStateView | null, productId: number | null): ExplorationStateView | null {
  if (!view) return null;
  return productId === null || view.productId === null || view.productId === productId ? view : null;
}

export function ExplorationLiveCard({ productId }: { productId: number | null }) {
  const [latest, setLatest] = useState<ExplorationStateView | null>(null);
  const view = ownView(latest, productId);
  const [busy, run] = useBusy(showError);
  useEffect(() => realtime().onLatest('exploration.toolbar-state', (event) => setLatest(event.session as ExplorationStateView)), []);
  const act = (call: () => Promise<ExplorationStateView>, done: string) => () => run(async () => {
    setLatest(await call());
    showToast('success', t(done));
  });
  const retry = act(() => api.exploration.retryStage(), 'exploration.retrying');
  const pause = act(() => api.exploration.pauseStage(), 'exploration.pausing');
  const resume = act(() => api.exploration.continueStage(), 'exploration.resumed');
  const stageOpen = view?.status === 'exploring' && !!view.stage && PAUSABLE.has(view.stage);
  const paused = !!view && isPaused(view);
  // A run that is launching, or whose stage has not begun yet, has nothing to retry.
  const starting = !!view && (view.status === 'launching'
    || (BUSY.has(view.status) && (!view.stageStatus || view.stageStatus === 'pending') && !view.lastError));
  return (
    <Card title={t('exploration.live')} testId="exploration-live">
      {!view && <span class="muted">{t(latest ? 'exploration.noneForProduct' : 'exploration.waiting')}</span>}
      {view && (
        <>
          <div class="row">
            {statusBadge(shownStatus(view))}
            {view.stage && <Badge>{t(`exploration.stage.${view.stage}`)}</Badge>}
            {/* A stage still "pending" when the run has failed or ended never started: it has no state to tell. */}
            {view.stageStatus && !(view.stageStatus === 'pending' && (view.lastError || !BUSY.has(view.status))) && <span class="small muted" data-testid="exploration-stage-status">{termFor('exploration.stageStatus', view.stageStatus)}</span>}
            {view.waitingUser && <Badge kind="warning">{t('exploration.waitingUser')}</Badge>}
            <span style={{ flex: 1 }} />
            {stageOpen && view.stageStatus === 'running' && !paused && (
              <Button small disabled={busy} onClick={pause} data-testid="exploration-pause" {...endsItself('exploration.pauseStage')}>{t('exploration.pause')}</Button>
            )}
            {stageOpen && paused && (
              <Button small variant="primary" disabled={busy} onClick={resume} data-testid="exploration-resume" {...endsItself('exploration.continueStage')}>{t('exploration.resume')}</Button>
            )}
            {view.stage && view.stage !== 'completed' && view.stageStatus !== 'running' && !(stageOpen && paused) && !starting && (
              <Button small disabled={busy} onClick={retry} {...endsItself('exploration.retryStage')}>{t('exploration.retryStage')}</Button>
            )}
          </div>
          <dl class="facts">
            {view.sessionId !== null && <><dt>{t('exploration.session')}</dt><dd>#{view.sessionId}</dd></>}
            {view.lastStep && <><dt>{t('exploration.lastStep')}</dt><dd>{localized(view.lastStep, view.lastStepI18n)}</dd></>}
            {view.lastError && <><dt>{t('exploration.lastError')}</dt><dd class="error">{localized(view.lastError, view.lastErrorI18n)}{view.lastErrorCode && <span class="mono small">{aside(view.lastErrorCode)}</span>}
              {view.lastErrorDetailI18n && <div data-testid="exploration-last-error-detail">{localized(null, view.lastErrorDetailI18n)}</div>}</dd></>}
            {view.waitingReason && <><dt>{t('exploration.waitingReason')}</dt><dd>{localized(view.waitingReason, view.waitingReasonI18n)}</dd></>}
            {view.contextNotes?.length > 0 && <><dt>{t('exploration.agentSummary')}</dt><dd data-testid="exploration-summary">{view.contextNotes.map((note) => <div>{note}</div>)}</dd></>}
            {view.remainingGaps?.length > 0 && (
              <><dt>{t('exploration.remainingGaps')}</dt>
                <dd><ul class="gap-list" data-testid="exploration-gaps">{view.remainingGaps.map((gap) => <li>{gap}</li>)}</ul></dd></>
            )}
            {view.updatedAt && <><dt>{t('exploration.updatedAt')}</dt><dd>{formatTime(view.updatedAt)}</dd></>}
          </dl>
        </>
      )}
    </Card>
  );
}
