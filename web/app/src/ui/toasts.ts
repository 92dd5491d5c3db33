// Short messages in the corner of every page; errors stay until dismissed.
import { ApiError } from '../api/client';
import { Store } from './store';

export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  detail?: string;
}

export const toasts = new Store<Toast[]>([]);
let nextId = 1;

export function dismissToast(id: number): void {
  toasts.set(toasts.value.filter((toast) => toast.id !== id));
}

export function showToast(kind: ToastKind, text: string, detail?: string): void {
  const toast: Toast = { id: nextId++, kind, text, detail };
  toasts.set([...toasts.value.slice(-4), toast]);
  if (kind !== 'error') setTimeout(() => dismissToast(toast.id), 4000);
}

// The server's own message, with its code beside it.
export function showError(error: unknown): void {
  if (error instanceof ApiError) showToast('error', error.message, error.code);
  else showToast('error', error instanceof Error ? error.message : String(error));
}
