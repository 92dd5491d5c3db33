// The badge of a job's (or one of its items') status, coloured the same way
// on every card: under way, done, failed, or waiting on someone.
import type { ComponentChildren } from 'preact';
import { Badge } from './components';

const KINDS: Record<string, 'success' | 'warning' | 'danger' | 'info'> = {
  queued: 'info',
  running: 'info',
  // It cannot go on; its end is written once the storage takes it.
  ending: 'warning',
  succeeded: 'success',
  failed: 'danger',
  partial: 'warning',
  paused: 'warning',
  blocked: 'warning',
  cancelled: 'warning',
};

export function JobStatus(props: { status: string; children: ComponentChildren }) {
  return <Badge kind={KINDS[props.status]}>{props.children}</Badge>;
}
