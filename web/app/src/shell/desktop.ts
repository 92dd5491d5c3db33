// The desktop client's commands. Its web view offers each command as a
// script message handler whose postMessage answers with a promise; in a
// plain browser there is none, and the callers fall back to what a browser does.

import { language } from '../i18n';

interface CommandHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function clientCommand(name: string): CommandHandler | null {
  const handlers = (window as { webkit?: { messageHandlers?: Record<string, unknown> } }).webkit?.messageHandlers;
  const handler = handlers?.[name] as Partial<CommandHandler> | undefined;
  return handler && typeof handler.postMessage === 'function' ? (handler as CommandHandler) : null;
}

export function canSaveExportArchive(): boolean {
  return clientCommand('save_export_archive') !== null;
}

// The client shows its save dialog and downloads `url` itself; it only takes
// addresses of the local server, so the address is made absolute from this
// page's own origin. Resolves with the saved file's path, or null when the
// user cancelled; rejects with the client's error text, which it words in
// the interface's language.
export async function saveExportArchive(path: string, fileName: string): Promise<string | null> {
  const command = clientCommand('save_export_archive');
  if (!command) throw new Error('save_export_archive is not available');
  let answer: unknown;
  try {
    answer = await command.postMessage({ url: new URL(path, location.origin).href, fileName, language: language() });
  } catch (failure) {
    throw new Error(failure instanceof Error ? failure.message : String(failure));
  }
  return typeof answer === 'string' ? answer : null;
}
