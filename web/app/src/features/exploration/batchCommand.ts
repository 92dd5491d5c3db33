// A batch command over "/ws": it settles with the batch's new state that the
// reply carrying its requestId brings, or fails with the server's refusal.
import type { ExplorationBatchView } from '../../api/types';
import { type CommandReplies, sendCommand } from '../../realtime/command';

const REPLIES: CommandReplies<ExplorationBatchView> = {
  answers: ['started', 'paused', 'resumed', 'cancelled'].map((word) => `exploration.batch.${word}`),
  value: (event) => event.batch as ExplorationBatchView,
  refusal: 'exploration.batch.failed',
};

export function sendBatchCommand(prefix: string, command: Record<string, unknown>): Promise<ExplorationBatchView | null> {
  return sendCommand(prefix, command, REPLIES);
}
