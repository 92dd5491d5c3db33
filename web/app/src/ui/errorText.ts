// How an error reads on the page: by its code, through the interface's own
// message table in the chosen language; the server's message for a code the
// table lacks.
import { ApiError } from '../api/client';
import { errorForCode } from '../i18n';

export function errorText(error: unknown): string {
  if (error instanceof ApiError) return errorForCode(error.code, error.message);
  if (error instanceof Error) return error.message;
  return String(error);
}
