// The keyboard's place when the control it was on goes away: an action that
// removes or disables its own button (a cancel that ends its job, a Pause
// whose run pauses, a Retry whose run ends), or a button that goes because
// its job ended on its own. The browser then drops the focus to the page
// itself, and the next Tab starts again at the top. Installed once for every
// page, the keeper puts the focus where the work goes on: the control again
// if it comes back usable within a moment (a button disabled while its
// request runs, a row drawn anew), else the heading of the nearest box it
// was in that is still shown, else the next box out (a card's section, the
// page). A box is any element marked with `focusHome()` (every Card, the
// page's main area, every dialog); a control in a dialog goes on in its
// opener's boxes once the dialog has gone.
//
// It only ever takes up a focus that has fallen to the page from a control
// that went: whatever placed the focus on purpose (a dialog handing it back,
// a row that took a deleted one's place, the page's own choice after an
// action) has done so by then, and a writer who clicked beside a control
// that is still there keeps the page as it is.

// Every action whose button goes or is disabled once it has done its work, or
// when the work it acts on ends on its own. Each button carries its id
// (`endsItself(id)`), and the browser tests walk this list: after the action,
// and after its job's end, the focus is in the same card or section.
export const SELF_ENDING_ACTIONS = [
  'exploration.cancelNode',
  'explorationBatch.cancel',
  'explorationBatch.pause',
  'explorationBatch.resume',
  'exploration.pauseStage',
  'exploration.continueStage',
  'exploration.retryStage',
  'chapter.cancelGeneration',
  'chapter.batchCancel',
  'extraction.cancel',
  'clone.cancel',
  'screenshotRefresh.cancel',
] as const;

export type SelfEndingAction = (typeof SELF_ENDING_ACTIONS)[number];

export function endsItself(action: SelfEndingAction): Record<string, string> {
  return { 'data-ends-itself': action };
}

// The mark of a box whose heading takes the focus when a control inside it goes.
export function focusHome(): Record<string, string> {
  return { 'data-focus-home': '' };
}

const HOME = '[data-focus-home]';
// How long a control that is still shown but disabled may take to come back
// before the focus goes on without it: about a request's answer.
const COMING_BACK_MS = 1500;

function usable(element: HTMLElement): boolean {
  return element.isConnected && !(element as HTMLButtonElement).disabled && !element.closest('[inert]')
    && element.getClientRects().length > 0;
}

// The boxes of a control, nearest first; a control in a dialog is in the
// dialog, then wherever the dialog's opener was.
let openerPlaces: HTMLElement[] = [];
function placesOf(control: HTMLElement): HTMLElement[] {
  const places = [control];
  for (let at = control.parentElement; at; at = at.parentElement) {
    if (at.matches(HOME)) places.push(at);
    // A dialog stands wherever it was drawn; past it, its opener's boxes count.
    if (at.matches('.modal')) return [...places, ...openerPlaces];
  }
  return places;
}

// A box's own heading (not one of a box inside it); none in a box without
// a heading, whose place the next box out then takes. Never its next
// control: a second Enter there would start what was just stopped.
function successorIn(home: HTMLElement): HTMLElement | null {
  const own = (element: HTMLElement) => element.closest(HOME) === home;
  const heading = [...home.querySelectorAll<HTMLElement>('h1, h2, h3')].find((element) => own(element) && usable(element));
  if (heading && !heading.hasAttribute('tabindex')) heading.tabIndex = -1;
  return heading ?? null;
}

// Once the page has drawn what the last change brought and run its effects
// (which may place the focus themselves), with a frame's fallback for a
// page in the background.
function whenSettled(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;
  const done = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    timer = setTimeout(then, 40);
  };
  frame = requestAnimationFrame(done);
  timer = setTimeout(done, 120);
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// The heading the keeper last put the focus on, while it still has it: it
// only holds the place, so a choice that waits for a free focus may take it.
let standIn: HTMLElement | null = null;

// Whether the focus is nowhere the writer or the page chose: on the page
// itself, or on the heading that holds the place of a control that went.
export function focusIsFree(): boolean {
  const at = document.activeElement;
  return !at || at === document.body || (at === standIn && at.isConnected);
}

let stopPending: (() => void) | null = null;
function forget() {
  stopPending?.();
  stopPending = null;
}

// Puts the focus back in the first of `places` still shown, unless something
// has taken it meanwhile.
function keep(places: HTMLElement[], until: number) {
  forget();
  let watcher: MutationObserver | null = null;
  let cancelSettle = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    watcher?.disconnect();
    cancelSettle();
    clearTimeout(timer);
  };
  // Whether the control was seen gone or unusable: a control still there and
  // usable at the first look lost the focus to a click beside it, on purpose.
  let lost = false;
  const look = () => {
    const at = document.activeElement;
    // Taken meanwhile, or the writer is in another window or the browser's own bar.
    if ((at && at !== document.body) || !document.hasFocus()) return stop();
    if (!lost && usable(places[0])) return stop();
    lost = true;
    for (const place of places) {
      if (!place.isConnected) continue;
      if (place.matches(HOME)) {
        const successor = successorIn(place);
        if (!successor) continue;
        stop();
        successor.focus();
        standIn = successor;
        return;
      }
      if (usable(place)) {
        stop();
        place.focus();
        return;
      }
      // Still shown but disabled or hidden: it may come back in a moment.
      if (Date.now() < until) {
        watch();
        return;
      }
    }
    stop();
  };
  const again = () => {
    cancelSettle();
    cancelSettle = whenSettled(look);
  };
  const watch = () => {
    if (watcher) return;
    watcher = new MutationObserver(again);
    watcher.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
    timer = setTimeout(again, Math.max(0, until - Date.now()) + 1);
  };
  again();
  stopPending = stop;
}

// A control the focus lands on in a box that scrolls sideways (a wide table
// on a phone) is shown whole: the browser scrolls the box only as far as
// the control's first pixels, and leaves the rest of it cut off.
function showWhole(control: HTMLElement) {
  const box = control.closest('.table-wrap');
  if (!box || box === control) return;
  const inner = control.getBoundingClientRect();
  const outer = box.getBoundingClientRect();
  if (inner.left < outer.left || inner.right > outer.right) control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

let installed = false;
export function installFocusKeeper(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  let places: HTMLElement[] = [];
  document.addEventListener('focusin', (event) => {
    if (!(event.target instanceof HTMLElement)) return;
    showWhole(event.target);
    if (event.target !== standIn) standIn = null;
    forget();
    places = placesOf(event.target);
    if (!event.target.closest('.modal')) openerPlaces = places;
  });
  document.addEventListener('focusout', (event) => {
    if (event.relatedTarget || !(event.target instanceof HTMLElement)) return;
    keep(places, Date.now() + COMING_BACK_MS);
  });
}
