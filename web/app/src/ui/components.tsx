// The components every page builds from.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ApiError } from '../api/client';
import { aside, languageTag, t } from '../i18n';
import { errorText } from './errorText';
import { useBusy } from './useBusy';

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
        <option value={option.value}>{option.label}</option>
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
    <section class="card" data-testid={props.testId}>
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

// Enter or Space on a focused item that is chosen by a click (a tree's
// node) chooses it too; keys meant for a control inside it are left alone.
export function chooseByKey(event: KeyboardEvent, choose: () => void) {
  if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
  event.preventDefault();
  choose();
}

export function Badge(props: { kind?: 'success' | 'warning' | 'danger' | 'info'; children: ComponentChildren }) {
  return <span class={props.kind ? `badge badge-${props.kind}` : 'badge'}>{props.children}</span>;
}

// A percentage, or a moving bar when the amount of work is not known.
export function ProgressBar(props: { percent?: number | null; label?: string }) {
  const known = typeof props.percent === 'number';
  const percent = known ? Math.max(0, Math.min(100, props.percent as number)) : 0;
  return (
    <div
      class="progress"
      role="progressbar"
      aria-label={props.label}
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

export function Modal(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
}) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && props.onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.onClose]);
  return (
    <div class="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <div class={props.wide ? 'modal modal-wide' : 'modal'} role="dialog" aria-modal="true" aria-label={props.title}>
        <div class="modal-head">
          <h2>{props.title}</h2>
          <Button variant="ghost" small onClick={props.onClose} aria-label={t('action.close')}>
            ✕
          </Button>
        </div>
        <div class="modal-body">{props.children}</div>
        {props.footer && <div class="modal-foot">{props.footer}</div>}
      </div>
    </div>
  );
}

// The foot of a dialog's form: the refusal that belongs to no field, then
// Cancel and the form's own buttons, its submit last.
export function FormFoot(props: { error: unknown; onCancel: () => void; children: ComponentChildren }) {
  return (
    <>
      <ErrorNotice error={unplacedError(props.error)} />
      <div class="row" style={{ justifyContent: 'flex-end' }}>
        <Button onClick={props.onCancel}>{t('action.cancel')}</Button>
        {props.children}
      </div>
    </>
  );
}

// A yes/no question before something that cannot be undone.
export function ConfirmDialog(props: {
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
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>{t('action.cancel')}</Button>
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
