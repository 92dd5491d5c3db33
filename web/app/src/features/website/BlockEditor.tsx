// One block of a page, its properties edited in place, moved or removed.
import type { WebsiteBlock } from '../../api/types';
import { ImageField } from './ImageField';
import { BLOCK_FIELDS, text } from './siteData';
import { t, termFor } from '../../i18n';
import { useRef } from 'preact/hooks';
import { Button, Field, focusRowAfterDelete, Select, TextArea, TextInput } from '../../ui/components';
import { asks } from '../../ui/destructive';

export function BlockEditor(props: {
  block: WebsiteBlock; blockKey: string; index: number; count: number; productId: number;
  onChange: (block: WebsiteBlock) => void; onMove: (delta: number) => void; onRemove: () => void;
  // Asks before an item named `name` goes, and runs `remove` on the answer.
  onRemoveItem: (name: string, remove: () => void) => void;
}) {
  const { block } = props;
  const fields = BLOCK_FIELDS[block.type];
  const set = (name: string, value: unknown) => props.onChange({ ...block, props: { ...block.props, [name]: value } });
  const base = `block-${props.index}`;
  // Each item of a list field keeps its own key while items before it go,
  // so that its element (and the focus in it) stays its own.
  const itemKeys = useRef(new Map<string, number[]>());
  const nextItemKey = useRef(0);
  const keysOf = (name: string, count: number) => {
    const list = (itemKeys.current.get(name) ?? []).slice(0, count);
    while (list.length < count) list.push(nextItemKey.current++);
    itemKeys.current.set(name, list);
    return list;
  };
  return (
    <div class="card" data-testid="website-block" data-block-type={block.type} data-block-key={props.blockKey}>
      <div class="card-head">
        <strong>{t(`website.block.${block.type}`)}</strong>
        <span class="small muted mono">{text(block.props.id)}</span>
        <span class="spacer" />
        <Button small data-move="up" disabled={props.index === 0} onClick={() => props.onMove(-1)}>{t('website.moveUp')}</Button>
        <Button small data-move="down" disabled={props.index === props.count - 1} onClick={() => props.onMove(1)}>{t('website.moveDown')}</Button>
        <Button small variant="danger" {...asks('website.removeBlock')} onClick={props.onRemove}>{t('website.removeBlock')}</Button>
      </div>
      {!fields && <p class="small muted">{t('website.customCode')}</p>}
      {fields && (
        <div class="grid-2">
          {fields.map(([name, kind]) => {
            const id = `${base}-${name}`;
            const label = t(`website.field.${name}`);
            const value = block.props[name];
            if (kind === 'text') return <Field key={name} label={label} id={id}><TextInput id={id} value={text(value)} onInput={(v) => set(name, v)} /></Field>;
            if (kind === 'area') return <Field key={name} label={label} id={id}><TextArea id={id} rows={3} value={text(value)} onInput={(v) => set(name, v)} /></Field>;
            if (kind === 'image') return <ImageField key={name} id={id} label={label} productId={props.productId} value={text(value)} onChange={(v) => set(name, v)} />;
            if (kind === 'number') {
              return (
                <Field key={name} label={label} id={id}>
                  <TextInput id={id} type="number" value={typeof value === 'number' ? String(value) : ''}
                    onInput={(v) => set(name, v === '' ? undefined : Number(v))} />
                </Field>
              );
            }
            if (kind === 'bool') {
              return (
                <label key={name} class="row"><input type="checkbox" id={id} checked={value !== false} onChange={(e) => set(name, (e.target as HTMLInputElement).checked)} />{label}</label>
              );
            }
            if ('options' in kind) {
              return (
                <Field key={name} label={label} id={id}>
                  <Select id={id} value={text(value) || kind.options[0]} onChange={(v) => set(name, v)}
                    options={kind.options.map((option) => ({ value: option, label: termFor(`website.option.${name}`, option) }))} />
                </Field>
              );
            }
            const items = Array.isArray(value) ? (value as Record<string, unknown>[]) : [];
            const [first, second] = kind.items;
            const setItem = (at: number, key: string, v: string) => set(name, items.map((item, i) => (i === at ? { ...item, [key]: v } : item)));
            const keys = keysOf(name, items.length);
            const removeItem = (at: number) => {
              keys.splice(at, 1);
              set(name, items.filter((_, i) => i !== at));
              // The focus goes on with the item that took its place, else the field's "Add item".
              const field = `[data-testid="website-block"][data-block-key="${CSS.escape(props.blockKey)}"] [data-items="${name}"]`;
              focusRowAfterDelete(`${field} [data-testid="website-item"]`, at, `${field} [data-add-item]`, 'input');
            };
            return (
              <div key={name} class="stack" style={{ gridColumn: '1 / -1' }} data-items={name}>
                <span class="label">{label}</span>
                {items.map((item, at) => (
                  <div class="row" key={keys[at]} data-testid="website-item">
                    <TextInput id={`${id}-${at}-${first}`} placeholder={t(`website.field.${first}`)} value={text(item[first])} onInput={(v) => setItem(at, first, v)} />
                    <TextInput id={`${id}-${at}-${second}`} placeholder={t(`website.field.${second}`)} value={text(item[second])} onInput={(v) => setItem(at, second, v)} />
                    <Button small {...asks('website.removeItem')}
                      onClick={() => props.onRemoveItem(text(item[first]) || text(item[second]) || String(at + 1), () => removeItem(at))}>{t('website.removeItem')}</Button>
                  </div>
                ))}
                <div><Button small data-add-item onClick={() => set(name, [...items, { [first]: '', [second]: '' }])}>{t('website.addItem')}</Button></div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
