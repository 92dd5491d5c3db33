'use strict';
// The "docs" domain: one request, "docs.export", writes a complete static
// documentation site for a product's docs tree. Every page is rendered
// ahead and written as "<route>/index.html" (the home page as index.html),
// with the Markdown tree and its images copied beside the pages, the blog
// pages from the request's articles, and a placeholder page for a chapter
// that has no content yet. What every page shares (the page's script, the
// style sheet, the sidebar) is written once into "assets/", so the site
// grows with its chapters, not with their square. The pages load no
// Markdown library in the browser: what the reader sees is exactly what
// passed the allow-list here.
const fs = require('node:fs');
const path = require('node:path');
const { RunnerError } = require('./errors');
const { log } = require('./log');
const { DocsRenderer, readDocsFile, openDocsSource, SOURCE_LIMIT_BYTES } = require('./docs_render');
const template = require('./docs_template');

const SITE_ASSETS = path.join(__dirname, 'docs-site');
const THEME_CSS = require.resolve('docsify/lib/themes/vue.css');
// The theme's remote font would be fetched by every reader's browser.
const REMOTE_FONT_IMPORT = /@import url\([^)]*\);?/g;

function fail(message) {
  throw new RunnerError(message, 'invalidParams');
}

function text(params, name, { required = true } = {}) {
  const value = params[name];
  if (value === undefined || value === null) {
    if (required) fail(`${name} is required`);
    return null;
  }
  if (typeof value !== 'string') fail(`${name} must be a text`);
  return value;
}

function folder(params, name) {
  const value = text(params, name);
  if (value === '' || !path.isAbsolute(value) || value.includes('\0')) fail(`${name} must be an absolute path`);
  return path.resolve(value);
}

// The base the site is served at, as "/", "/docs/" or "/a/b/": it is put
// into addresses in the page unescaped, so only plain path characters pass.
function siteBase(value) {
  const trimmed = (value === null ? '/' : value).replace(/^\/+|\/+$/g, '');
  if (trimmed === '') return '/';
  const segments = trimmed.split('/');
  for (const segment of segments) {
    if (segment === '' || segment === '.' || segment === '..' || !/^[A-Za-z0-9._~!$()*+,;=:@%-]+$/.test(segment)) {
      fail('base must be a plain path');
    }
  }
  return `/${trimmed}/`;
}

// The link back to the website: a path of the same site or a web address.
function homeLink(value) {
  if (value === null) return null;
  if (/^\/(?!\/)/.test(value) || /^https?:\/\//i.test(value)) return value;
  fail('homeHref must be a path or a web address');
}

// Only an image given inline is used as the product's icon.
function iconDataUrl(value) {
  if (value === null) return null;
  return /^data:image\/[a-z0-9.+-]+[;,]/i.test(value.trim()) ? value.trim() : null;
}

function blogArticles(value) {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) fail('blogArticles must be a list');
  return value.map((item, index) => {
    if (!item || typeof item !== 'object' || !Number.isSafeInteger(item.id)) fail(`blogArticles[${index}] needs an integer id`);
    const field = (name) => (typeof item[name] === 'string' ? item[name] : '');
    return {
      id: item.id,
      title: field('title'),
      summary: field('summary'),
      contentMarkdown: field('contentMarkdown'),
      publishedAt: typeof item.publishedAt === 'string' ? item.publishedAt : null,
      updatedAt: field('updatedAt'),
    };
  });
}

function readRequest(params) {
  const sourceDir = folder(params, 'sourceDir');
  const outDir = folder(params, 'outDir');
  let stat;
  try {
    stat = fs.statSync(sourceDir);
  } catch {
    fail('sourceDir does not exist');
  }
  if (!stat.isDirectory()) fail('sourceDir is not a folder');
  const relative = path.relative(sourceDir, outDir);
  if (relative === '' || (!relative.startsWith('..') && !path.isAbsolute(relative))) fail('outDir must lie outside sourceDir');
  const lang = text(params, 'lang', { required: false }) === 'zh-CN' ? 'zh-CN' : 'en';
  const theme = text(params, 'defaultTheme', { required: false });
  return {
    sourceDir,
    outDir,
    name: text(params, 'name', { required: false }) || '',
    title: text(params, 'title', { required: false }) || '',
    base: siteBase(text(params, 'base', { required: false })),
    lang,
    documentLanguages: text(params, 'documentLanguages', { required: false }) || '',
    blogArticles: blogArticles(params.blogArticles),
    defaultTheme: theme === 'light' ? 'light' : 'dark',
    homeHref: homeLink(text(params, 'homeHref', { required: false })),
    iconDataUrl: iconDataUrl(text(params, 'iconDataUrl', { required: false })),
  };
}

// The name the store's atomic writer gives a file while it writes it
// ("3.md.tmp.<process>.<count>.<mark>", the mark sixteen hexadecimal
// digits), renamed over the file when done. Only the server, which holds
// the mark's key, can prove a name its own; here the mark's shape is the
// sign. A name without it ("minutes.tmp.2024.12") is the writer's, or an
// older build's that nothing proves a temporary: it is copied.
const STORE_TEMPORARY = /\.tmp\.\d+\.\d+\.[0-9a-f]{16}$/;

// Entries of a folder that the site copies and renders: no hidden entries
// (the store's .cache among them), no symbolic links and no file the store
// is still writing, sorted by name. A folder that vanished lists nothing.
function listFolder(dir) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return [];
    throw error;
  }
  return entries
    .filter((entry) => !entry.name.startsWith('.') && !entry.isSymbolicLink() && !STORE_TEMPORARY.test(entry.name))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

const COPY_CHUNK = 1024 * 1024;

// Copies one file of the docs folder from its descriptor (see
// openDocsSource): false when it is no file to copy any more. `budget`
// holds the bytes the whole copy may still take.
function copyDocsFile(source, target, sourceRoot, budget) {
  const opened = openDocsSource(source, sourceRoot);
  if (opened === null) return false;
  let out;
  try {
    if (opened.size > budget.left) {
      throw new RunnerError(`the docs folder holds more than ${SOURCE_LIMIT_BYTES} bytes, more than an export can pack`, 'exportTooLarge');
    }
    const { O_WRONLY, O_CREAT, O_TRUNC, O_NOFOLLOW } = fs.constants;
    out = fs.openSync(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0o644);
    const buffer = Buffer.allocUnsafe(Math.min(COPY_CHUNK, Math.max(opened.size, 1)));
    // No more than the size the file had when it was opened.
    let at = 0;
    while (at < opened.size) {
      const got = fs.readSync(opened.fd, buffer, 0, Math.min(buffer.length, opened.size - at), at);
      if (got === 0) break;
      fs.writeSync(out, buffer, 0, got);
      at += got;
    }
    budget.left -= at;
    return true;
  } finally {
    if (out !== undefined) fs.closeSync(out);
    fs.closeSync(opened.fd);
  }
}

function isFolderInside(folder, sourceRoot) {
  try {
    if (!fs.lstatSync(folder).isDirectory()) return false;
    const relative = path.relative(sourceRoot, fs.realpathSync(folder));
    return relative !== '' && !relative.startsWith('..') && !path.isAbsolute(relative);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return false;
    throw error;
  }
}

// Copies the docs tree and returns the site paths of its Markdown files.
// The tree may change while it is copied (a chapter saved, a file swapped
// for a link): what vanished since the listing is left out, and nothing is
// read through a link.
function copyTree(sourceDir, outDir) {
  const sourceRoot = fs.realpathSync(sourceDir);
  const budget = { left: SOURCE_LIMIT_BYTES };
  const markdown = [];
  const walk = (from, to, sitePath) => {
    fs.mkdirSync(to, { recursive: true });
    for (const entry of listFolder(from)) {
      const source = path.join(from, entry.name);
      const target = path.join(to, entry.name);
      if (entry.isDirectory()) {
        // Listed as a folder, it may be a link by now: not walked into.
        // (A file below a folder swapped later still fails its own check.)
        if (isFolderInside(source, sourceRoot)) walk(source, target, `${sitePath}${entry.name}/`);
      } else if (entry.isFile()) {
        if (copyDocsFile(source, target, sourceRoot, budget) && entry.name.toLowerCase().endsWith('.md')) {
          markdown.push(`${sitePath}${entry.name}`);
        }
      }
    }
  };
  walk(sourceDir, outDir, '/');
  return markdown;
}

// The page route of a Markdown file: "/README.md" is "/", "/a/README.md"
// is "/a/", "/chapters/12.md" is "/chapters/12". Files whose name starts
// with "_" (sidebar, navbar) are parts of pages, not pages.
function routeOfMarkdown(sitePath) {
  const name = path.posix.basename(sitePath);
  if (name.startsWith('_')) return null;
  if (name === 'README.md') return sitePath.slice(0, -'README.md'.length);
  return sitePath.replace(/\.md$/i, '');
}

// The Markdown files the sidebar links to ("chapters/12.md", "/"), as site
// paths; a chapter listed there without a file still gets its page.
function sidebarTargets(sidebarText) {
  const targets = [];
  const link = /\]\(\s*<?([^)\s>]+)>?(?:\s+["'][^)]*["'])?\s*\)/g;
  for (const match of String(sidebarText || '').matchAll(link)) {
    let target = match[1].split('#')[0].split('?')[0];
    if (target === '' || /^[a-z][a-z0-9+.-]*:|^\/\//i.test(target)) continue;
    try {
      target = decodeURIComponent(target);
    } catch {
      continue;
    }
    target = path.posix.resolve('/', target);
    if (target === '/' || target.endsWith('/')) target = `${target.replace(/\/+$/, '')}/README.md`;
    else if (!/\.md$/i.test(target)) target = `${target}.md`;
    targets.push(target);
  }
  return targets;
}

// A chapter that holds nothing but its record comment and white space.
function isEmptyChapter(markdown) {
  if (markdown === undefined) return true;
  return markdown.replace(/<!--[\s\S]*?-->/g, '').trim() === '';
}

// "/" to "index.html", "/chapters/12" to "chapters/12/index.html".
function pageFile(outDir, route) {
  const parts = route.split('/').filter((part) => part !== '');
  return path.join(outDir, ...parts, 'index.html');
}

function writePage(outDir, route, html) {
  const file = pageFile(outDir, route);
  if (!file.startsWith(outDir + path.sep)) throw new RunnerError(`page ${route} lies outside the site`, 'invalidPage');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, html);
}

function writeSiteAssets(outDir) {
  const assets = path.join(outDir, 'assets');
  fs.mkdirSync(assets, { recursive: true });
  const theme = fs.readFileSync(THEME_CSS, 'utf8').replace(REMOTE_FONT_IMPORT, '');
  const site = fs.readFileSync(path.join(SITE_ASSETS, 'site.css'), 'utf8');
  fs.writeFileSync(path.join(assets, 'docs.css'), `${theme}\n${site}`);
  fs.copyFileSync(path.join(SITE_ASSETS, 'docs-site.js'), path.join(assets, 'docs-site.js'));
  fs.copyFileSync(path.join(SITE_ASSETS, 'qorva-logo.png'), path.join(assets, 'qorva-logo.png'));
  fs.copyFileSync(path.join(SITE_ASSETS, 'favicon-v6.ico'), path.join(assets, 'favicon-v6.ico'));
}

const BLOG_TEXTS = {
  'zh-CN': { title: '博客', empty: '暂无文章。', published: '发布于' },
  en: { title: 'Blog', empty: 'No articles yet.', published: 'Published' },
};

function blogIndexMarkdown(articles, lang) {
  const texts = BLOG_TEXTS[lang];
  const esc = template.escapeDocsHtml;
  if (articles.length === 0) return `# ${texts.title}\n\n<p class="qorva-blog-empty">${esc(texts.empty)}</p>\n`;
  const items = articles.map((article) => {
    const date = article.publishedAt ? `<p class="qorva-blog-date">${esc(article.publishedAt)}</p>` : '';
    const summary = article.summary.trim() ? `<p class="qorva-blog-summary">${esc(article.summary)}</p>` : '';
    return (
      `<li class="qorva-blog-item"><a href="/blog/${article.id}">${esc(article.title || String(article.id))}</a>` +
      `${date}${summary}</li>`
    );
  });
  return `# ${texts.title}\n\n<ul class="qorva-blog-list">${items.join('')}</ul>\n`;
}

function blogArticleMarkdown(article, lang) {
  const texts = BLOG_TEXTS[lang];
  const esc = template.escapeDocsHtml;
  const date = article.publishedAt ? `<p class="qorva-blog-date">${esc(texts.published)} ${esc(article.publishedAt)}</p>\n\n` : '';
  return `<h1>${esc(article.title || String(article.id))}</h1>\n\n${date}${article.contentMarkdown}\n`;
}

function filledTemplate(request, loadNavbar) {
  const title = template.docsTitle(request.name, request.title);
  const config = template.buildDocsSiteConfig({
    name: request.name,
    title,
    siteBasePath: request.base,
    loadNavbar,
  });
  config.logo = template.docsSiteLogoHref(request.iconDataUrl, request.base);
  config.documentLanguages = template.siteDocumentLanguages(request.documentLanguages);
  const page = template.fillDocsSiteTemplate({
    pageTitle: title,
    headerTitle: title,
    language: request.lang,
    assetBase: request.base,
    favicon: template.docsSiteFaviconHref(request.iconDataUrl, request.base),
    configText: template.scriptSafeConfigText(config),
    defaultTheme: request.defaultTheme,
    homeHref: request.homeHref,
    assetVersion: require('../package.json').version,
    siteVersion: '',
    appHtml: template.INJECT_APP,
  });
  // Every page is complete as written: the browser library is not loaded.
  return { page: withoutLibraryScripts(page), config };
}

function withoutLibraryScripts(page) {
  return page.replace(/<script data-docs-library [^>]*><\/script>\n?/g, '');
}

function rendererConfig(config) {
  return {
    basePath: '/',
    homepage: 'README.md',
    ext: '.md',
    loadSidebar: true,
    loadNavbar: config.loadNavbar,
    relativePath: false,
    maxLevel: config.maxLevel,
    subMaxLevel: 0,
    externalLinkTarget: config.externalLinkTarget,
    externalLinkRel: config.externalLinkRel,
    // Shown by the renderer as the sidebar's title, unescaped.
    name: template.escapeDocsHtml(config.name),
    // Emoji as characters: image emoji would load from a remote host.
    nativeEmoji: true,
  };
}

async function exportDocs(params) {
  const request = readRequest(params || {});
  const started = Date.now();
  const { sourceDir, outDir } = request;
  if (readDocsFile(fs.realpathSync(sourceDir), '/README.md') === undefined) fail('sourceDir has no README.md');
  const loadNavbar = readDocsFile(fs.realpathSync(sourceDir), '/_navbar.md') !== undefined;

  const markdownFiles = copyTree(sourceDir, outDir);
  writeSiteAssets(outDir);

  const { page, config } = filledTemplate(request, loadNavbar);
  const renderer = new DocsRenderer({
    sourceDir,
    template: page,
    config: rendererConfig(config),
    base: request.base,
    shareSidebar: true,
  });

  const routes = new Map();
  const sidebar = readDocsFile(renderer.sourceRoot, '/_sidebar.md');
  for (const sitePath of [...markdownFiles, ...sidebarTargets(sidebar)]) {
    const route = routeOfMarkdown(sitePath);
    if (route !== null && !routes.has(route)) routes.set(route, sitePath);
  }
  routes.delete('/blog');
  for (const route of routes.keys()) {
    if (route.startsWith('/blog/')) routes.delete(route);
  }

  let pageCount = 0;
  let placeholderCount = 0;
  const ordered = [...routes.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const route of ordered) {
    const markdown = readDocsFile(renderer.sourceRoot, routes.get(route));
    const empty = route !== '/' && isEmptyChapter(markdown);
    const html = await renderer.render(route, empty ? template.emptyChapterMarkdown(request.lang) : markdown || '');
    writePage(outDir, route, html);
    pageCount += 1;
    if (empty) placeholderCount += 1;
  }

  writePage(outDir, '/blog/', await renderer.render('/blog/', blogIndexMarkdown(request.blogArticles, request.lang)));
  pageCount += 1;
  for (const article of request.blogArticles) {
    const route = `/blog/${article.id}`;
    writePage(outDir, route, await renderer.render(route, blogArticleMarkdown(article, request.lang)));
    pageCount += 1;
  }
  for (const script of renderer.sharedSidebarScripts()) fs.writeFileSync(path.join(outDir, script.path), script.text);

  log('docs exported', { pages: pageCount, placeholders: placeholderCount, ms: Date.now() - started });
  return { pageCount, placeholderCount };
}

// A system error the export met (a full disk above all, but also a
// read-only or failing one) is the server's to name, in the words it gives
// every process's: its number goes back as "errno:<n>".
function systemErrorCode(error) {
  if (!error || error instanceof RunnerError) return null;
  if (typeof error.errno !== 'number' || typeof error.code !== 'string' || !/^E[A-Z0-9]+$/.test(error.code)) return null;
  return `errno:${Math.abs(error.errno)}`;
}

async function handleDocs(command, params) {
  if (command !== 'docs.export') throw new RunnerError(`command ${command} is not supported`, 'unsupportedCommand');
  try {
    return await exportDocs(params);
  } catch (error) {
    const code = systemErrorCode(error);
    if (code) throw new RunnerError(String(error.message).split('\n')[0].slice(0, 500), code);
    throw error;
  }
}

module.exports = {
  handleDocs,
  exportDocs,
  copyTree,
  readRequest,
  routeOfMarkdown,
  sidebarTargets,
  isEmptyChapter,
  blogIndexMarkdown,
};
