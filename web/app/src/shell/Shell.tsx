// The frame of every page: navigation, the current product, the connection
// indicator of "/ws" and the toasts.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ProductView } from '../api/types';
import { LANGUAGES, LANGUAGE_TAGS, aside, language, listOf, setLanguage, t, type Language } from '../i18n';
import { realtime, type ConnectionStatus } from '../realtime/connection';
import { Button, ConfirmDialog } from '../ui/components';
import { focusHome, focusIsFree } from '../ui/focusKeeper';
import { useStore } from '../ui/store';
import { leavePage, leaveQuestion, leaveThen } from '../ui/unsaved';
import { dismissToast, toasts } from '../ui/toasts';
import { NAV_ITEMS, currentFolder, pageHref, rememberProduct } from './navigation';

function ConnectionIndicator() {
  const [status, setStatus] = useState<ConnectionStatus>(realtime().status);
  useEffect(() => realtime().onStatus(setStatus), []);
  return (
    <span class="conn" data-status={status} data-testid="connection" title="/ws">
      {t(`connection.${status}`)}
    </span>
  );
}

function ProductSwitcher({ productId }: { productId: number | null }) {
  const [products, setProducts] = useState<ProductView[] | null>(null);
  useEffect(() => {
    api.products.all().then(setProducts, () => setProducts(null));
  }, [productId]);
  if (!products) return <span class="muted small">{t('shell.noProducts')}</span>;
  const choose = (select: HTMLSelectElement) => {
    const value = select.value;
    // The switcher shows the product the page is on until the page is left.
    select.value = productId ? String(productId) : '';
    const id = value ? Number(value) : null;
    leaveThen(() => {
      rememberProduct(id);
      const url = new URL(location.href);
      if (id) url.searchParams.set('productId', String(id));
      else url.searchParams.delete('productId');
      leavePage(url.toString());
    }, () => select.focus());
  };
  return (
    <label class="row small shell-pick">
      <span class="muted">{t('shell.currentProduct')}</span>
      <select class="select shell-product" data-testid="product-switcher"
        value={productId ? String(productId) : ''} onChange={(e) => choose(e.target as HTMLSelectElement)}>
        <option value="">{t('shell.chooseProduct')}</option>
        {products.map((p) => (
          <option key={p.id} value={String(p.id)}>{p.title && p.title !== p.name ? `${p.title}${aside(p.name)}` : p.name}</option>
        ))}
      </select>
    </label>
  );
}

// Each language named in its own words, so it is found whatever is shown.
const LANGUAGE_NAMES: Record<Language, string> = { zh: '中文', en: 'English' };

function LanguageSwitch() {
  return (
    <label class="row small shell-pick">
      <span class="muted">{t('shell.language')}</span>
      <select class="select shell-language" data-testid="language-switch" value={language()}
        onChange={(e) => setLanguage((e.target as HTMLSelectElement).value as Language)}>
        {LANGUAGES.map((code) => <option value={code} lang={LANGUAGE_TAGS[code]}>{LANGUAGE_NAMES[code]}</option>)}
      </select>
    </label>
  );
}

// The question before the page is left with unsaved edits.
function LeaveQuestion() {
  const question = useStore(leaveQuestion);
  if (!question) return null;
  const dialog = question.kind === 'dialog' || question.kind === 'panel';
  const title = { dialog: 'leave.dialogTitle', panel: 'leave.panelTitle', item: 'leave.otherNode', version: 'leave.otherVersion', page: 'leave.title' }[question.kind];
  return (
    <ConfirmDialog action="page.leaveUnsaved" title={t(title)}
      message={t(dialog ? 'leave.dialogBody' : 'leave.body', { what: listOf(question.what) })}
      confirmLabel={t(dialog ? 'leave.dialogConfirm' : 'leave.confirm')} onConfirm={question.go}
      onClose={() => leaveQuestion.value === question && question.stay()} />
  );
}

function Toasts() {
  const list = useStore(toasts);
  return (
    <div class="toasts" aria-live="polite">
      {list.map((toast) => (
        <div class="toast" key={toast.id} data-kind={toast.kind} role={toast.kind === 'error' ? 'alert' : 'status'}>
          <div class="toast-body">
            <div>{toast.text}</div>
            {toast.detail && <div class="small mono muted">{toast.detail}</div>}
          </div>
          <Button variant="ghost" small onClick={() => dismissToast(toast.id)} aria-label={t('action.close')}>
            ✕
          </Button>
        </div>
      ))}
    </div>
  );
}

// On a narrow window the navigation folds behind this button; Escape folds it
// again and gives the focus back to the button, since the link it was on is
// no longer shown.
function useFoldedNavigation() {
  const [open, setOpen] = useState(false);
  // Listening before the open menu is painted: an Escape pressed as soon as
  // it shows folds it.
  useLayoutEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const inside = document.activeElement instanceof HTMLElement && !!document.activeElement.closest('#shell-nav');
      setOpen(false);
      if (inside || focusIsFree()) document.querySelector<HTMLElement>('.shell-menu')?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  const toggle = (
    <Button variant="ghost" class="shell-menu" aria-expanded={open} aria-controls="shell-nav" data-testid="nav-toggle"
      onClick={() => setOpen(!open)}>
      <span aria-hidden="true">☰</span>
      {t('shell.menu')}
    </Button>
  );
  return { open, toggle };
}

// The header comes first so that on a narrow window the folded navigation
// opens under it, beside its button; on a wide one the grid puts the
// navigation in its column on the left.
// A new page starts with the focus on its heading, so the keyboard and a
// screen reader begin where the page's own content does, not at the top of
// the frame. Once only: a heading drawn later (after its data) is taken then.
function useHeadingFocus() {
  useEffect(() => {
    let tries = 0;
    const timer = setInterval(() => {
      const heading = document.querySelector<HTMLElement>('main h1');
      tries += 1;
      if (!heading && tries < 20) return;
      clearInterval(timer);
      if (!heading || !focusIsFree()) return;
      heading.tabIndex = -1;
      heading.focus({ preventScroll: true });
    }, 50);
    return () => clearInterval(timer);
  }, []);
}

export function Shell(props: { productId: number | null; children: ComponentChildren }) {
  const folder = currentFolder();
  const menu = useFoldedNavigation();
  useHeadingFocus();
  const groups: [string, typeof NAV_ITEMS][] = (['work', 'site', 'settings'] as const).map((g) => [
    g,
    NAV_ITEMS.filter((item) => item.group === g),
  ]);
  return (
    <div class="shell" data-menu={menu.open ? 'open' : 'closed'}>
      <header class="shell-top">
        {menu.toggle}
        <ProductSwitcher productId={props.productId} />
        <span class="spacer" />
        <LanguageSwitch />
        <ConnectionIndicator />
      </header>
      <nav class="shell-nav" id="shell-nav" aria-label={t('shell.navigation')}>
        <a class="shell-brand" href={pageHref('', props.productId)}>
          <img src="/images/logo.png" alt="" />
          Qorva
        </a>
        {groups.map(([group, items]) => (
          <>
            <div class="shell-nav-group">{t(`nav.group.${group}`)}</div>
            {items.map((item) => (
              <a key={item.folder} href={pageHref(item.folder, props.productId)} aria-current={item.folder === folder ? 'page' : undefined}>
                <span>{t(item.label)}</span>
                {!item.ready && <span class="soon">{t('nav.soon')}</span>}
              </a>
            ))}
          </>
        ))}
      </nav>
      <main class="shell-content" {...focusHome()}>{props.children}</main>
      <Toasts />
      <LeaveQuestion />
    </div>
  );
}
