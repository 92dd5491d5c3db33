// A batch command over "/ws" as a promise: it settles with the reply that
// carries the command's requestId (the batch's new state), fails with the
// server's refusal, and settles with nothing when the connection closes first,
// since a reply the closed socket did not bring will never come.
import { ApiError } from '../../api/client';
import type { ExplorationBatchView } from '../../api/types';
import { t } from '../../i18n';
import { newRequestId, realtime, type RealtimeEvent } from '../../realtime/connection';

const REPLY_TYPES = ['started', 'paused', 'resumed', 'cancelled'].map((word) => `exploration.batch.${word}`);

export function sendBatchCommand(prefix: string, command: Record<string, unknown>): Promise<ExplorationBatchView | null> {
  const connection = realtime();
  const requestId = newRequestId(prefix);
  if (!connection.send({ ...command, requestId })) return Promise.reject(new Error(t('connection.notOpen')));
  return new Promise((resolve, reject) => {
    const offs: (() => void)[] = [];
    const settle = (done: () => void) => {
      offs.forEach((off) => off());
      done();
    };
    const mine = (event: RealtimeEvent) => event.requestId === requestId;
    offs.push(
      ...REPLY_TYPES.map((type) => connection.on(type, (event) => {
        if (mine(event)) settle(() => resolve(event.batch as ExplorationBatchView));
      })),
      connection.on('exploration.batch.failed', (event) => {
        if (!mine(event)) return;
        const error = event.error as { code: string; message: string };
        settle(() => reject(new ApiError(0, error.code, error.message)));
      }),
      connection.onStatus((status) => {
        if (status !== 'open') settle(() => resolve(null));
      }),
    );
  });
}
