// How an error reads on the page: by its code, through the interface's own
// message table in the chosen language; the server's message for a code the
// table lacks. A refusal of something that does not answer names what the
// server says does not answer (not the folder the page asked for, which may
// be healthy), and the wait its Retry-After asks for.
import { ApiError } from '../api/client';
import { errorForCode, errorWords, t } from '../i18n';

export function errorText(error: unknown): string {
  if (error instanceof ApiError) return busyText(error) ?? errorForCode(error.code, error.message);
  if (error instanceof Error) return error.message;
  return String(error);
}

function busyText(error: ApiError): string | null {
  const folder = error.busy?.notAnswering;
  const seconds = error.busy?.retryAfter;
  if (folder !== undefined) {
    return seconds !== undefined
      ? t('error.notAnswering.retry', { folder, seconds })
      : t('error.notAnswering', { folder });
  }
  return seconds !== undefined ? errorWords(`${error.code}.retry`, { seconds }) : null;
}
