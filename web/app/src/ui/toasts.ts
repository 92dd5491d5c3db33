// Short messages in the corner of every page; errors stay until dismissed.
import { ApiError } from '../api/client';
import { errorText } from './errorText';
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

// The error in the interface's words, with its code beside it.
export function showError(error: unknown): void {
  showToast('error', errorText(error), error instanceof ApiError ? error.code : undefined);
}
