// The one way a card follows a server job: read the job as the server has it,
// take its events, keep the newest state whatever order the answers and the
// events arrive in, and act on it one action at a time through `useBusy`.
//
// Why each rule:
// - A reading may answer after an action's answer or an event that are newer:
//   it never replaces them (same job: the later update; two jobs: the one
//   created later).
// - Events sent while the connection was down are not sent again: the server
//   greets every new connection ("connected") and the card reads anew.
// - An event may overtake the answer of the action that caused it: the newest
//   event state of each job is kept, and an answer older than it gives way.
import { useEffect, useRef, useState } from 'preact/hooks';
import { realtime, type RealtimeEvent } from '../realtime/connection';
import { useBusy } from './useBusy';

export interface JobRecord {
  id: string | number;
  createdAt?: string;
  updatedAt?: string;
}

export interface JobFeed<V extends JobRecord> {
  // The job as the server has it now, given the one shown (null at first):
  // read when the card opens and on every new connection.
  read?: (shown: V | null) => Promise<V | null>;
  // The events that carry a job's new state, and the job in one when it is this card's.
  event?: string | readonly string[];
  pick?: (event: RealtimeEvent) => V | undefined;
  // The product whose page the card is on: an event of another product's
  // job is never taken, whatever `pick` says (the server sends every
  // product's events to every page). Null: any product's (a page with none
  // chosen). `productOf` says whose a job is, by default its `productId`.
  product?: number | null;
  productOf?: (job: V) => unknown;
  // The server sends the last state again to each connection: take the one
  // already received when the card opens after it.
  replayed?: boolean;
  // For a replayed job: the server's greeting `after` of a new connection is
  // followed by the active job's state; a shown active job that no active
  // state follows `within` ms has ended while the connection was down.
  forgotten?: { after: string; within: number; active: (job: V) => boolean };
  // 'newest' (the default): any job of this card's events, the newest shown;
  // 'shown': only the job the card shows, the one its own action started.
  follow?: 'newest' | 'shown';
  // For a job without events: read it again while it is active.
  poll?: { every: number; active: (job: V) => boolean; read: (job: V) => Promise<V> };
  // Of two states of one job, true when `view` is not older than `current`;
  // by default the later `updatedAt`, or the one that came last without it.
  laterState?: (current: V, view: V) => boolean;
  // Hears an action's refusal and a failed poll, for cards that show it as a toast.
  onFailure?: (failure: unknown) => void;
}

export interface FollowedJob<V> {
  job: V | null;
  busy: boolean;
  // The last action's refusal, cleared when the next one starts.
  error: unknown;
  // The last reading's failure, cleared by the next reading that succeeds.
  readError: unknown;
  // Runs one action; the job state it answers with (if any) is taken.
  act: (work: () => Promise<V | null | void>) => Promise<void>;
  // For a card's own rule on what it shows (e.g. a job the server no longer replays).
  update: (change: (current: V | null) => V | null) => void;
  // Reads the job again, for a card whose reading asks about something that
  // changed (e.g. its node); the job shown stays until a reading answers one.
  reread: () => void;
}

function defaultLaterState(current: JobRecord, view: JobRecord): boolean {
  return current.updatedAt === undefined || view.updatedAt === undefined || view.updatedAt >= current.updatedAt;
}

function laterJob(current: JobRecord, view: JobRecord): boolean {
  return current.createdAt === undefined || view.createdAt === undefined || view.createdAt >= current.createdAt;
}

// `key` names what the card follows (its product): a new key starts afresh
// and drops every answer still on its way for the old one.
export function useJob<V extends JobRecord>(key: unknown, feed: JobFeed<V>): FollowedJob<V> {
  const [job, setJob] = useState<V | null>(null);
  const [readError, setReadError] = useState<unknown>(null);
  const current = useRef<V | null>(null);
  const seen = useRef(new Map<V['id'], V>());
  const generation = useRef(0);
  const feedRef = useRef(feed);
  feedRef.current = feed;
  const readAgain = useRef<() => void>(() => undefined);
  const [busy, run, error] = useBusy(feed.onFailure);

  const show = (view: V | null) => {
    current.current = view;
    setJob(view);
  };
  const later = (older: V, view: V) => (feedRef.current.laterState ?? defaultLaterState)(older, view);
  // The newest of two states of one job.
  const newestState = (older: V | undefined, view: V) => (older && !later(older, view) ? older : view);
  // A reading or an event: it never replaces a newer job or a later state.
  const takeReport = (view: V) => {
    const shown = current.current;
    if (!shown) return show(view);
    if (shown.id === view.id) return show(newestState(shown, view));
    if (laterJob(shown, view)) show(view);
  };
  // An action's answer is the job the user now works on, unless an event told more already.
  const takeAnswer = (view: V) => {
    const shown = current.current;
    let best = newestState(seen.current.get(view.id), view);
    if (shown && shown.id === view.id) best = newestState(shown, best);
    show(best);
  };

  useEffect(() => {
    const mine = ++generation.current;
    const live = () => mine === generation.current;
    seen.current.clear();
    show(null);
    setReadError(null);
    const { read, event, pick, replayed, follow, forgotten, product, productOf } = feedRef.current;
    const ofProduct = (view: V) => product === undefined || product === null
      || (productOf ? productOf(view) : (view as { productId?: unknown }).productId) === product;
    // Whether an active state came since the last greeting.
    let activeReplayed = true;
    const reading = () => {
      if (!read) return;
      read(current.current).then(
        (view) => {
          if (!live()) return;
          setReadError(null);
          if (view) takeReport(view);
        },
        (failure) => live() && setReadError(failure),
      );
    };
    reading();
    readAgain.current = reading;
    const connection = realtime();
    const offs = [connection.on('connected', reading)];
    if (event && pick) {
      const listener = (message: RealtimeEvent) => {
        const view = pick(message);
        if (!view || !ofProduct(view)) return;
        if (forgotten?.active(view)) activeReplayed = true;
        seen.current.set(view.id, newestState(seen.current.get(view.id), view));
        if (follow === 'shown') {
          if (current.current?.id === view.id) show(newestState(current.current, view));
        } else {
          takeReport(view);
        }
      };
      for (const type of typeof event === 'string' ? [event] : event) {
        offs.push(replayed ? connection.onLatest(type, listener) : connection.on(type, listener));
      }
    }
    if (forgotten) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      offs.push(
        connection.on(forgotten.after, () => {
          activeReplayed = false;
          clearTimeout(timer);
          timer = setTimeout(() => {
            const shown = current.current;
            if (live() && !activeReplayed && shown && forgotten.active(shown)) show(null);
          }, forgotten.within);
        }),
        () => clearTimeout(timer),
      );
    }
    return () => {
      generation.current += 1;
      offs.forEach((off) => off());
    };
  }, [key]);

  const poll = feed.poll;
  const polling = !!job && !!poll && poll.active(job);
  useEffect(() => {
    if (!job || !polling || !poll) return undefined;
    const mine = generation.current;
    const timer = setTimeout(() => {
      poll.read(job).then(
        (view) => mine === generation.current && takeReport(view),
        (failure) => mine === generation.current && feedRef.current.onFailure?.(failure),
      );
    }, poll.every);
    return () => clearTimeout(timer);
  }, [job, polling]);

  const act = (work: () => Promise<V | null | void>) => {
    const mine = generation.current;
    return run(async () => {
      const view = await work();
      if (view && mine === generation.current) takeAnswer(view);
    });
  };
  const update = (change: (shown: V | null) => V | null) => show(change(current.current));

  return { job, busy, error, readError, act, update, reread: () => readAgain.current() };
}
