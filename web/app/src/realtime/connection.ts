// The one connection to "/ws": reconnects with growing back-off, keeps a
// status for the connection indicator, and hands every received event to the
// listeners of its "type".

export type ConnectionStatus = 'connecting' | 'open' | 'reconnecting';

export interface RealtimeEvent {
  type: string;
  requestId?: string;
  [member: string]: unknown;
}

type Listener = (event: RealtimeEvent) => void;

const FIRST_DELAY_MS = 500;
const MAX_DELAY_MS = 15000;

export function backoffDelay(attempt: number): number {
  return Math.min(MAX_DELAY_MS, FIRST_DELAY_MS * 2 ** Math.max(0, attempt));
}

export class RealtimeConnection {
  private socket: WebSocket | null = null;
  private attempt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private statusValue: ConnectionStatus = 'connecting';
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly latest = new Map<string, RealtimeEvent>();
  private readonly statusListeners = new Set<(status: ConnectionStatus) => void>();

  constructor(private readonly url: string) {}

  get status(): ConnectionStatus {
    return this.statusValue;
  }

  start(): void {
    this.closed = false;
    this.connect();
  }

  stop(): void {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.socket?.close();
  }

  // Called at once with the current status: the socket may have opened
  // between a caller's first read of `status` and its subscription.
  onStatus(listener: (status: ConnectionStatus) => void): () => void {
    this.statusListeners.add(listener);
    listener(this.statusValue);
    return () => {
      this.statusListeners.delete(listener);
    };
  }

  // "*" receives every event.
  on(type: string, listener: Listener): () => void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  // As `on`, and at once with the last event of that type already received:
  // for state the server replays on connecting, whenever the listener comes.
  onLatest(type: string, listener: Listener): () => void {
    const last = this.latest.get(type);
    if (last) listener(last);
    return this.on(type, listener);
  }

  // False when the connection is not open: the command was not sent.
  send(command: Record<string, unknown>): boolean {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(JSON.stringify(command));
    return true;
  }

  private setStatus(status: ConnectionStatus): void {
    this.statusValue = status;
    for (const listener of this.statusListeners) listener(status);
  }

  private connect(): void {
    let socket: WebSocket;
    try {
      socket = new WebSocket(this.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.attempt = 0;
      this.setStatus('open');
    };
    socket.onmessage = (message) => {
      if (typeof message.data !== 'string') return;
      let event: RealtimeEvent;
      try {
        event = JSON.parse(message.data) as RealtimeEvent;
      } catch {
        return;
      }
      if (!event || typeof event.type !== 'string') return;
      this.latest.set(event.type, event);
      for (const key of [event.type, '*']) this.listeners.get(key)?.forEach((listener) => listener(event));
    };
    socket.onclose = () => {
      if (this.socket === socket) this.socket = null;
      if (!this.closed) this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    this.setStatus('reconnecting');
    const delay = backoffDelay(this.attempt++);
    this.timer = setTimeout(() => this.connect(), delay);
  }
}

let shared: RealtimeConnection | null = null;

export function realtime(): RealtimeConnection {
  if (!shared) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    shared = new RealtimeConnection(`${scheme}//${location.host}/ws`);
    shared.start();
  }
  return shared;
}

let counter = 0;
export function newRequestId(prefix: string): string {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}-${counter}`;
}
