// The interface's console in the server's log: its warnings and errors, and
// the errors nothing caught (a thrown error, a rejected promise nobody
// awaited), sent in batches to the "ui" channel log.
//
// Within the route's limits: at most 100 entries a request and a body well
// under its 1 MiB (each message cut to a size the server keeps whole). A few
// seconds' lines go together; a page that logs without end keeps a bounded
// queue and says how many lines it dropped. The relay's own failures never
// come back to it: a refused or failed send is dropped, never re-sent nor
// logged; a send goes through what was queued when it began, and what came
// meanwhile waits for the next round, so nothing a send sets off can keep
// it sending.
import { api } from '../api/client';

interface Entry {
  level: 'warn' | 'error';
  source: string;
  timestamp: string;
  message: string;
}

const MAX_ENTRIES = 100;
const MAX_BODY_BYTES = 512 * 1024;
const MAX_MESSAGE = 4000;
const MAX_QUEUED = 500;
const SEND_AFTER_MS = 2000;

let queue: Entry[] = [];
let dropped = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let sending = false;
let installed = false;

function text(value: unknown): string {
  if (value instanceof Error) return value.stack && value.stack.includes(value.message) ? value.stack : `${value.name}: ${value.message}\n${value.stack ?? ''}`;
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function take(level: Entry['level'], source: string, parts: unknown[]): void {
  if (queue.length >= MAX_QUEUED) {
    dropped += 1;
    return;
  }
  let message = parts.map(text).join(' ');
  if (message.length > MAX_MESSAGE) message = `${message.slice(0, MAX_MESSAGE)}…`;
  queue.push({ level, source, timestamp: new Date().toISOString(), message });
  if (queue.length >= MAX_ENTRIES && !sending) void send();
  else later();
}

function later(): void {
  timer ??= setTimeout(() => void send(), SEND_AFTER_MS);
}

// The next batch: as many queued entries as the limits allow.
function nextBatch(): Entry[] {
  const encoder = new TextEncoder();
  const batch: Entry[] = [];
  let bytes = 16;
  while (queue.length > 0 && batch.length < MAX_ENTRIES) {
    const size = encoder.encode(JSON.stringify(queue[0])).length + 1;
    if (batch.length > 0 && bytes + size > MAX_BODY_BYTES) break;
    batch.push(queue.shift()!);
    bytes += size;
  }
  return batch;
}

async function send(): Promise<void> {
  if (timer) clearTimeout(timer);
  timer = null;
  if (sending) return;
  if (dropped > 0 && queue.length < MAX_QUEUED) {
    queue.push({ level: 'warn', source: 'console', timestamp: new Date().toISOString(), message: `${dropped} console lines were not sent: too many at once` });
    dropped = 0;
  }
  sending = true;
  let waiting = queue.length;
  try {
    while (waiting > 0 && queue.length > 0) {
      const batch = nextBatch();
      waiting -= batch.length;
      try {
        await api.clientLogs.ui(batch);
      } catch {
        // Dropped: a log that cannot be sent is not worth a loop.
      }
    }
  } finally {
    sending = false;
    if (queue.length > 0) later();
  }
}

export function installConsoleRelay(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  for (const level of ['warn', 'error'] as const) {
    const original = console[level].bind(console);
    console[level] = (...parts: unknown[]) => {
      original(...parts);
      take(level, 'console', parts);
    };
  }
  window.addEventListener('error', (event) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : '';
    take('error', 'window.error', [event.error ?? `${event.message}${where}`]);
  });
  window.addEventListener('unhandledrejection', (event) => take('error', 'unhandledrejection', [event.reason]));
  // What waits goes before the page does.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && queue.length > 0) void send();
  });
}
