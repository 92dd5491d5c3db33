// The one entry script of every page folder: the body's "data-page" names the
// page, whose module is loaded on its own so each page ships only its code.
import type { FunctionComponent } from 'preact';
import { render } from 'preact';
import { languageTag, onLanguageChange, t } from './i18n';
import { Shell } from './shell/Shell';
import { installConsoleRelay } from './shell/consoleRelay';
import { installFocusKeeper } from './ui/focusKeeper';
import { currentProductId } from './shell/navigation';
import type { PageProps } from './shell/pageProps';
import './ui/styles.css';


interface PageModule {
  default: FunctionComponent<PageProps>;
  titleKey: string;
}


const PAGES: Record<string, () => Promise<PageModule>> = {
  home: () => import('./pages/projects'),
  projects: () => import('./pages/projects'),
  'project-overview': () => import('./pages/projectOverview'),
  'document-preparation': () => import('./pages/documentPreparation'),
  'admin/environment': () => import('./pages/environment'),
  account: () => import('./pages/account'),
  'blog-articles': () => import('./pages/blogArticles'),
  'document-creation': () => import('./pages/documentCreation'),
  'document-generation': () => import('./pages/documentGeneration'),
  preview: () => import('./pages/preview'),
  website: () => import('./pages/website'),
  'admin/publishing': () => import('./pages/publishing'),
  'not-found': () => import('./pages/notFound'),
};

async function start() {
  installConsoleRelay();
  installFocusKeeper();
  const name = document.body.dataset.page ?? 'not-found';
  const page = await (PAGES[name] ?? PAGES['not-found'])();
  const productId = currentProductId();
  const Page = page.default;
  // A change of language renders the same tree again: every text is read
  // anew and what the user typed stays where it is.
  const mount = () => {
    document.documentElement.lang = languageTag();
    document.title = `${t(page.titleKey)} · Qorva`;
    render(
      <Shell productId={productId}>
        <Page productId={productId} />
      </Shell>,
      document.getElementById('app') as HTMLElement,
    );
  };
  onLanguageChange(mount);
  mount();
}

void start();
