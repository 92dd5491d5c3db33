// The components every page builds from.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from '../api/client';
import { aside, languageTag, t } from '../i18n';
import { errorText } from './errorText';
import { useBusy } from './useBusy';
import type { DestructiveAction } from './destructive';
import { focusHome, focusIsFree } from './focusKeeper';
import { closeThen } from './unsaved';

type ButtonProps = JSX.HTMLAttributes<HTMLButtonElement> & {
  variant?: 'primary' | 'danger' | 'ghost' | 'default';
  small?: boolean;
  disabled?: boolean;
  type?: 'button' | 'submit';
};

export function Button({ variant = 'default', small, class: extra, type = 'button', ...rest }: ButtonProps) {
  const classes = ['btn', variant !== 'default' ? `btn-${variant}` : '', small ? 'btn-small' : '', extra ?? '']
    .filter(Boolean)
    .join(' ');
  return <button type={type} class={classes} {...rest} />;
}

// The message of an error that belongs to this field.
export function fieldError(error: unknown, ...fields: string[]): string | undefined {
  return error instanceof ApiError && error.field && fields.includes(error.field) ? errorText(error) : undefined;
}

// A refusal that belongs to no field, for the notice under a form; a field's
// own refusal is said beside its field.
export function unplacedError(error: unknown): unknown {
  return error instanceof ApiError && error.field ? null : error;
}

// The field errors of a refusal, each cleared once its field changes (until
// the next refusal). `changed` is called with a field's name as it changes.
export function useFieldErrors(error: unknown) {
  const [changed, setChanged] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => setChanged(new Set()), [error]);
  return {
    err: (...fields: string[]) => (fields.some((field) => changed.has(field)) ? undefined : fieldError(error, ...fields)),
    changed: (field: string) => setChanged((current) => (current.has(field) ? current : new Set(current).add(field))),
  };
}

export function Field(props: {
  label: string;
  id: string;
  error?: string;
  hint?: ComponentChildren;
  children: ComponentChildren;
}) {
  return (
    <div class="field" data-field={props.id}>
      <label for={props.id}>{props.label}</label>
      {props.children}
      {props.hint && !props.error && <div class="hint">{props.hint}</div>}
      {props.error && (
        <div class="error" role="alert" id={`${props.id}-error`}>
          {props.error}
        </div>
      )}
    </div>
  );
}

export function TextInput(props: {
  id: string;
  value: string;
  onInput: (value: string) => void;
  invalid?: boolean;
  placeholder?: string;
  readOnly?: boolean;
  type?: string;
  autoFocus?: boolean;
}) {
  return (
    <input
      class="input"
      id={props.id}
      name={props.id}
      type={props.type ?? 'text'}
      value={props.value}
      placeholder={props.placeholder}
      readOnly={props.readOnly}
      autoFocus={props.autoFocus}
      aria-invalid={props.invalid ? 'true' : undefined}
      aria-describedby={props.invalid ? `${props.id}-error` : undefined}
      onInput={(event) => props.onInput((event.target as HTMLInputElement).value)}
    />
  );
}

// `label` names a field that has no <label> of its own (a Field gives one).
export function TextArea(props: { id: string; value: string; onInput: (value: string) => void; rows?: number; invalid?: boolean; label?: string }) {
  return (
    <textarea
      class="textarea"
      id={props.id}
      name={props.id}
      aria-label={props.label}
      rows={props.rows ?? 4}
      value={props.value}
      aria-invalid={props.invalid ? 'true' : undefined}
      onInput={(event) => props.onInput((event.target as HTMLTextAreaElement).value)}
    />
  );
}

export function Select<V extends string>(props: {
  id: string;
  value: V;
  options: { value: V; label: string }[];
  onChange: (value: V) => void;
  invalid?: boolean;
  disabled?: boolean;
  label?: string; // the name of a select outside a Field
}) {
  return (
    <select
      class="select"
      id={props.id}
      name={props.id}
      aria-label={props.label}
      value={props.value}
      disabled={props.disabled}
      aria-invalid={props.invalid ? 'true' : undefined}
      onChange={(event) => props.onChange((event.target as HTMLSelectElement).value as V)}
    >
      {props.options.map((option) => (
        <option key={option.value} value={option.value}>{option.label}</option>
      ))}
    </select>
  );
}

export function Checkbox(props: { id: string; checked: boolean; onChange: (checked: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <label class="check" for={props.id}>
      <input
        type="checkbox"
        id={props.id}
        name={props.id}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange((event.target as HTMLInputElement).checked)}
      />
      {props.label}
    </label>
  );
}

export function Card(props: { title?: ComponentChildren; actions?: ComponentChildren; children: ComponentChildren; testId?: string }) {
  return (
    <section class="card" data-testid={props.testId} {...focusHome()}>
      {(props.title || props.actions) && (
        <div class="card-head">
          {props.title && <h2>{props.title}</h2>}
          <span class="spacer" />
          {props.actions}
        </div>
      )}
      {props.children}
    </section>
  );
}

// A table of rows under its column heads ('' for a column without one, such
// as the actions), scrolling sideways inside its card unless `wrap` is false;
// the scrolling box takes the keyboard's focus, so that it scrolls without a
// pointer too.
export function Table(props: { head: ComponentChildren[]; children: ComponentChildren; testId?: string; wrap?: boolean }) {
  const table = (
    <table class="table" data-testid={props.testId}>
      <thead><tr>{props.head.map((label) => (label === '' ? <th /> : <th>{label}</th>))}</tr></thead>
      <tbody>{props.children}</tbody>
    </table>
  );
  return props.wrap === false ? table : <div class="table-wrap" tabIndex={0}>{table}</div>;
}

// Puts the focus on the first element `selector` finds once the page has
// drawn what the last action changed (and after a closing dialog has handed
// the focus back, which it does only to an opener still on the page): for an
// action that removed the element the focus was on. Nothing when none is found.
export function focusSoon(selector: string): void {
  setTimeout(() => document.querySelector<HTMLElement>(selector)?.focus());
}

// After a row of a list was deleted, the focus goes to the row that took its
// place (its first link or button), else the one before it, else `fallback`:
// never to the page itself, and never to the next row's Delete, which a
// second Enter would press.
// `within` picks the control of the row (for rows whose only button is their
// own Remove, their first field).
export function focusRowAfterDelete(rowSelector: string, index: number, fallback: string, within = 'a[href], button:not(:disabled)'): void {
  setTimeout(() => {
    const rows = [...document.querySelectorAll<HTMLElement>(rowSelector)];
    const row = rows[Math.min(index, rows.length - 1)];
    const target = row?.querySelector<HTMLElement>(within) ?? document.querySelector<HTMLElement>(fallback);
    target?.focus();
  });
}

// The tree node `id` (the tree's first node when it is gone or null) takes the focus.
export function focusTreeItem(id: number | null): void {
  setTimeout(() => {
    const node = id === null ? null : document.querySelector<HTMLElement>(`[role="treeitem"][data-tree-id="${id}"]`);
    (node ?? document.querySelector<HTMLElement>('[role="treeitem"][tabindex="0"], [role="treeitem"]'))?.focus();
  });
}

export interface TreeItem<N> { id: number; children: N[] }

// A tree that the keyboard walks as a tree: it is one stop for Tab (the node
// last focused, else the chosen one, else the first), Up and Down step
// through the nodes shown, Right opens a closed node or steps into an open
// one, Left closes an open node or steps out to its parent, Home and End go
// to the first and the last node shown, and Enter or Space chooses the
// focused node. Keys meant for a control inside a node are left alone.
// `itemProps(node)` goes on each node's [role="treeitem"] element, and a
// node's children are shown while `isOpen(node)`.
// A node is named by its title (`titleId(node)` goes on the title's element)
// and the facts shown beside it (`factsId(node)`: its kind, its markers), so
// a screen reader reads "Orders Module", never the toggle's or the buttons'
// names, which are their own. The facts are in the name because they are
// visible text of the item: a name must hold what the item shows.
let trees = 0;
export function useTree<N extends TreeItem<N>>(nodes: N[], chosen: number | null, choose: (id: number) => void) {
  const [prefix] = useState(() => `tree-${++trees}`);
  const titleId = (node: N) => `${prefix}-title-${node.id}`;
  const factsId = (node: N) => `${prefix}-facts-${node.id}`;
  const groupId = (node: N) => `${prefix}-group-${node.id}`;
  const [closed, setClosed] = useState<ReadonlySet<number>>(new Set());
  const [active, setActive] = useState<number | null>(null);
  const shown: { node: N; parent: N | null; level: number }[] = [];
  const walk = (list: N[], parent: N | null, level: number) => list.forEach((node) => {
    shown.push({ node, parent, level });
    if (!closed.has(node.id)) walk(node.children, node, level + 1);
  });
  walk(nodes, null, 1);
  // The level a node is drawn at: the tree's top nodes are level 1, whatever
  // depth the records give them.
  const levels = new Map(shown.map((entry) => [entry.node.id, entry.level]));
  const has = (id: number | null) => id !== null && shown.some((entry) => entry.node.id === id);
  const stop = has(active) ? active : has(chosen) ? chosen : shown[0]?.node.id ?? null;
  const toggle = (id: number, open: boolean) => setClosed((current) => {
    const next = new Set(current);
    if (open) next.delete(id);
    else next.add(id);
    return next;
  });
  const focusOn = (from: HTMLElement, id: number) => {
    setActive(id);
    from.closest('[role="tree"]')?.querySelector<HTMLElement>(`[role="treeitem"][data-tree-id="${id}"]`)?.focus();
  };
  const onKeyDown = (event: KeyboardEvent, node: N) => {
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
    const at = shown.findIndex((entry) => entry.node.id === node.id);
    const element = event.currentTarget as HTMLElement;
    const open = node.children.length > 0 && !closed.has(node.id);
    const to = (index: number) => shown[index] && focusOn(element, shown[index].node.id);
    switch (event.key) {
      case 'Enter': case ' ': choose(node.id); break;
      case 'ArrowDown': to(at + 1); break;
      case 'ArrowUp': to(at - 1); break;
      case 'Home': to(0); break;
      case 'End': to(shown.length - 1); break;
      case 'ArrowRight':
        if (node.children.length === 0) return;
        if (open) to(at + 1);
        else toggle(node.id, true);
        break;
      case 'ArrowLeft':
        if (open) toggle(node.id, false);
        else if (shown[at]?.parent) focusOn(element, shown[at].parent!.id);
        else return;
        break;
      default: return;
    }
    event.preventDefault();
  };
  return {
    isOpen: (node: N) => !closed.has(node.id),
    titleId,
    factsId,
    itemProps: (node: N) => ({
      role: 'treeitem' as const,
      'aria-labelledby': `${titleId(node)} ${factsId(node)}`,
      'aria-level': levels.get(node.id) ?? 1,
      'data-tree-id': node.id,
      'aria-selected': chosen === node.id,
      'aria-expanded': node.children.length > 0 ? !closed.has(node.id) : undefined,
      // The group of an open node's children is drawn beside its row, and owned by it.
      'aria-owns': node.children.length > 0 && !closed.has(node.id) ? groupId(node) : undefined,
      tabIndex: node.id === stop ? 0 : -1,
      onFocus: (event: FocusEvent) => { if (event.target === event.currentTarget) setActive(node.id); },
      onKeyDown: (event: KeyboardEvent) => onKeyDown(event, node),
    }),
    // The list of `parent`'s children (the tree's top nodes without one): the
    // group its item owns.
    groupProps: (parent?: N) => (parent ? { role: 'group' as const, id: groupId(parent) } : { role: 'none' as const }),
    // A control inside a node is a Tab stop only with its node's.
    innerTabIndex: (node: N) => (node.id === stop ? 0 : -1),
    // The open/close control of a node with children, for a pointer or a
    // finger (the keyboard folds with Left and Right); a leaf keeps its room
    // so that titles line up.
    toggle: (node: N) => {
      if (node.children.length === 0) return <span class="tree-toggle" aria-hidden="true" />;
      const open = !closed.has(node.id);
      return (
        <button type="button" class="tree-toggle" tabIndex={-1} aria-label={t(open ? 'tree.close' : 'tree.open')}
          title={t(open ? 'tree.close' : 'tree.open')} data-open={open ? 'true' : 'false'}
          onClick={(event) => { event.stopPropagation(); toggle(node.id, !open); }} />
      );
    },
  };
}

// Shown facts (badges, markers) a word apart, as a name made of them reads
// them; what is not shown (false, null) takes no room.
export function spaced(parts: ComponentChildren[]): ComponentChildren[] {
  return parts.filter((part) => part !== false && part !== null && part !== undefined && part !== '')
    .flatMap((part, at) => (at === 0 ? [part] : [' ', part]));
}

export function Badge(props: { kind?: 'success' | 'warning' | 'danger' | 'info'; children: ComponentChildren }) {
  return <span class={props.kind ? `badge badge-${props.kind}` : 'badge'}>{props.children}</span>;
}

// A percentage, or a moving bar when the amount of work is not known; named
// by what it waits for, else as the page's loading.
export function ProgressBar(props: { percent?: number | null; label?: string }) {
  const known = typeof props.percent === 'number';
  const percent = known ? Math.max(0, Math.min(100, props.percent as number)) : 0;
  return (
    <div
      class="progress"
      role="progressbar"
      aria-label={props.label ?? t('progress.loading')}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? percent : undefined}
      data-indeterminate={known ? undefined : 'true'}
    >
      <div style={known ? { width: `${percent}%` } : undefined} />
    </div>
  );
}

export function EmptyState(props: { children: ComponentChildren }) {
  return <div class="empty">{props.children}</div>;
}

export function ErrorNotice({ error }: { error: unknown }) {
  if (!error) return null;
  const text = errorText(error);
  const code = error instanceof ApiError ? error.code : undefined;
  return (
    <div class="notice notice-error" role="alert">
      {text}
      {code && <span class="small mono">{aside(code)}</span>}
    </div>
  );
}

export function Pager(props: { page: number; pageSize: number; total: number; onPage: (page: number) => void }) {
  const pages = Math.max(1, Math.ceil(props.total / Math.max(1, props.pageSize)));
  return (
    <div class="row" data-testid="pager">
      <span class="muted small">{t('pager.summary', { total: props.total, page: props.page, pages })}</span>
      <span style={{ flex: 1 }} />
      <Button small disabled={props.page <= 1} onClick={() => props.onPage(props.page - 1)}>
        {t('pager.previous')}
      </Button>
      <Button small disabled={props.page >= pages} onClick={() => props.onPage(props.page + 1)}>
        {t('pager.next')}
      </Button>
    </div>
  );
}

// What takes the keyboard's focus inside a box, in the order Tab walks it.
const FOCUSABLE = [
  'a[href]', 'button:not(:disabled)', 'input:not(:disabled):not([type="hidden"])', 'select:not(:disabled)',
  'textarea:not(:disabled)', 'iframe', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',');

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE))
    .filter((element) => element.tabIndex >= 0 && element.getClientRects().length > 0);
}

// Where a dialog's focus starts: a field asked for first (autofocus), else its
// first field, else its first button below the title (the title's close
// button only when there is nothing else).
function firstStop(dialog: HTMLElement): HTMLElement | undefined {
  const fields = 'input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled)';
  const shown = (list: NodeListOf<HTMLElement>) => Array.from(list).find((element) => element.getClientRects().length > 0);
  return shown(dialog.querySelectorAll<HTMLElement>('[autofocus]'))
    ?? shown(dialog.querySelectorAll<HTMLElement>(`.modal-body :is(${fields})`))
    ?? focusables(dialog).find((element) => !element.closest('.modal-head'))
    ?? focusables(dialog)[0];
}

// The dialog that is open over every other one: the last one in the page.
function topmost(dialog: HTMLElement | null): boolean {
  const open = document.querySelectorAll('.modal');
  return dialog !== null && open[open.length - 1] === dialog;
}

// What last had the focus outside every dialog: the opener of a dialog that
// opens once a request is answered, while the opener waits disabled (the
// focus has fallen to the page by then).
let lastFocused: HTMLElement | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement && !event.target.closest('.modal')) lastFocused = event.target;
  });
}

// A modal dialog takes the keyboard while it is open: focus moves into it as
// it opens, Tab and Shift+Tab go round its own controls, Escape closes it,
// and on closing the focus goes back to what had it before (its opener).
export function Modal(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  // The action a confirmation asks about, marked on the dialog.
  action?: DestructiveAction;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  // Escape, ✕ and a click beside the dialog close it; text typed in it and
  // not saved asks first.
  const onClose = useRef(() => closeThen(dialog.current, props.onClose));
  onClose.current = () => closeThen(dialog.current, props.onClose);
  // Before the dialog is painted: a key pressed as soon as it shows (Escape,
  // Tab) finds it listening and the focus already in it.
  useLayoutEffect(() => {
    const box = dialog.current;
    const focused = document.activeElement;
    const opener = focused instanceof HTMLElement && focused !== document.body ? focused : lastFocused;
    if (box && !box.contains(document.activeElement)) (firstStop(box) ?? box).focus();
    const onKey = (event: KeyboardEvent) => {
      if (!box || !topmost(box)) return;
      if (event.key === 'Escape') {
        onClose.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const stops = focusables(box);
      if (stops.length === 0) {
        event.preventDefault();
        box.focus();
        return;
      }
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at === -1 || at === stops.length - 1 ? 0 : at + 1);
      event.preventDefault();
      stops[next].focus();
    };
    // A click on the page behind (or anything that moves the focus out) brings it back in.
    const onFocusIn = (event: FocusEvent) => {
      if (box && topmost(box) && event.target instanceof Node && !box.contains(event.target)) (firstStop(box) ?? box).focus();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      // After the dialog has gone, so that the opener is not taken back in;
      // unless what the dialog did has put the focus somewhere on purpose.
      setTimeout(() => {
        const focused = document.activeElement;
        if (!focusIsFree() && !box?.contains(focused)) return;
        if (opener?.isConnected) opener.focus();
      });
    };
  }, []);
  return (
    <div class="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose.current()}>
      <div ref={dialog} tabIndex={-1} class={props.wide ? 'modal modal-wide' : 'modal'} role="dialog" aria-modal="true" aria-label={props.title} data-asks={props.action} {...focusHome()}>
        <div class="modal-head">
          <h2>{props.title}</h2>
          <Button variant="ghost" small onClick={() => onClose.current()} aria-label={t('action.close')}>
            ✕
          </Button>
        </div>
        <div class="modal-body">{props.children}</div>
        {props.footer && <div class="modal-foot">{props.footer}</div>}
      </div>
    </div>
  );
}

// A dialog's Cancel: like its ✕, Escape and a click beside it, it asks first
// when text typed in the dialog is unsaved. Outside a dialog it cancels at once.
export function CancelButton(props: { onCancel: () => void; disabled?: boolean; small?: boolean }) {
  return (
    <Button small={props.small} disabled={props.disabled} onClick={(event) => {
      closeThen((event.currentTarget as HTMLElement).closest('[role="dialog"]'), props.onCancel);
    }}>{t('action.cancel')}</Button>
  );
}

// The foot of a dialog's form: the refusal that belongs to no field, then
// Cancel and the form's own buttons, its submit last.
// A refused form puts the focus on the field that refused (the first one
// that says why), else on the form's own notice, so the keyboard is where
// the writer must act and not on the page itself.
function useFocusOnRefusal(error: unknown) {
  const foot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!error) return;
    setTimeout(() => {
      const form = foot.current?.closest('form') ?? foot.current?.parentElement;
      if (!form) return;
      const field = form.querySelector<HTMLElement>('.field:has(> .error)');
      const input = field ? form.querySelector<HTMLElement>(`#${CSS.escape(field.dataset.field ?? '')}`) : null;
      const notice = form.querySelector<HTMLElement>('.notice-error');
      if (input) input.focus();
      else if (notice) {
        notice.tabIndex = -1;
        notice.focus();
      }
    });
  }, [error]);
  return foot;
}

export function FormFoot(props: { error: unknown; onCancel: () => void; children: ComponentChildren }) {
  const foot = useFocusOnRefusal(props.error);
  return (
    <>
      <ErrorNotice error={unplacedError(props.error)} />
      <div class="row" style={{ justifyContent: 'flex-end' }} ref={foot}>
        <CancelButton onCancel={props.onCancel} />
        {props.children}
      </div>
    </>
  );
}

// A yes/no question before something that cannot be undone.
export function ConfirmDialog(props: {
  // Every question before an action that replaces, removes, cancels or
  // discards names it from the one list, which the browser test walks.
  action: DestructiveAction;
  title: string;
  message: ComponentChildren;
  confirmLabel: string;
  onConfirm: () => Promise<unknown> | void;
  onClose: () => void;
}) {
  const [busy, run, error] = useBusy();
  const confirm = () => run(async () => {
    await props.onConfirm();
    props.onClose();
  });
  return (
    <Modal
      title={props.title}
      action={props.action}
      onClose={props.onClose}
      footer={
        <>
          <CancelButton onCancel={props.onClose} />
          <Button variant="danger" disabled={busy} onClick={confirm}>
            {props.confirmLabel}
          </Button>
        </>
      }
    >
      <div>{props.message}</div>
      <ErrorNotice error={error} />
    </Modal>
  );
}

export function formatTime(text: string | null | undefined): string {
  if (!text) return '—';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleString(languageTag(), { hour12: false });
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

// A file input behind a button of the design system, so its text is the
// interface's own and not the browser's.
export function FilePicker(props: { id: string; label: string; accept?: string; disabled?: boolean; onFile: (file: File) => void }) {
  const [name, setName] = useState('');
  return (
    <span class="row" style={{ flexWrap: 'nowrap' }}>
      <label class={props.disabled ? 'btn btn-disabled' : 'btn'} for={props.id}>{props.label}</label>
      <span class="small muted">{name || t('file.none')}</span>
      <input type="file" id={props.id} name={props.id} accept={props.accept} disabled={props.disabled} class="visually-hidden"
        onChange={(event) => {
          const input = event.target as HTMLInputElement;
          const file = input.files?.[0];
          input.value = '';
          if (!file) return;
          setName(file.name);
          props.onFile(file);
        }} />
    </span>
  );
}
