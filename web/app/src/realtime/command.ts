// A command over "/ws" as a promise: it settles with the value of the reply
// that carries the command's requestId, fails with the server's refusal, and
// settles with nothing when the connection closes first, since a reply the
// closed socket did not bring will never come.
import { ApiError } from '../api/client';
import { t } from '../i18n';
import { newRequestId, realtime, type RealtimeEvent } from './connection';

export interface CommandReplies<V> {
  // The reply types that answer the command, and the value each carries.
  answers: readonly string[];
  value: (event: RealtimeEvent) => V;
  // The reply type of a refusal, which carries { code, message } in "error".
  refusal: string;
}

export function sendCommand<V>(prefix: string, command: Record<string, unknown>, replies: CommandReplies<V>): Promise<V | null> {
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
      ...replies.answers.map((type) => connection.on(type, (event) => {
        if (mine(event)) settle(() => resolve(replies.value(event)));
      })),
      connection.on(replies.refusal, (event) => {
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
