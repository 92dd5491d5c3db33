'use strict';
// Pages of a docs tree rendered ahead through docsify-server-renderer
// 4.13.1, with what that release needs to be usable here:
// - it reads the browser globals window, location, document and $docsify
//   even on the server, and its Markdown compiler asks the router for the
//   current file without a path: both are supplied;
// - it resolves files against the process's working folder, falls back to
//   parent folders for a missing file and fetches any address that looks
//   absolute: every file is read here instead, from the docs folder only
//   (after resolving links), and nothing is ever fetched;
// - ":include" embeds any file or address: it is turned off;
// - it puts rendered HTML into the page through String.replace, which reads
//   "$&" and friends in the content: the content is put in as it is;
// - it keeps its Markdown settings in the one global marked instance, so
//   two renderers in one process overwrite each other's: one renderer
//   renders one page at a time, and a second render while one runs fails.
// Every piece rendered from Markdown passes the allow-list before it enters
// the page, and the sidebar is compiled once per export when its HTML does
// not depend on the page (the common case), so that rendering stays linear
// in the number of pages. Such a sidebar can also be shared (`shareSidebar`):
// each page then carries only its own branch and loads the whole sidebar
// from one script of the site (docs_sidebar.js), so that the site's bytes
// stay linear too.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { sanitizeDocsHtml, rewritePageHref } = require('./docs_sanitize');
const { SharedSidebar } = require('./docs_sidebar');

// Pieces rendered from Markdown; the sidebar passes the allow-list where it
// is compiled, once per export.
const UNTRUSTED_PIECES = new Set(['main', 'navbar', 'cover']);
// Stands in for the browser's address; never contacted.
const NOWHERE = { protocol: 'http:', host: 'docs.invalid', hostname: 'docs.invalid', origin: 'http://docs.invalid', href: 'http://docs.invalid/' };

function installBrowserGlobals() {
  if (typeof globalThis.location === 'undefined') globalThis.location = NOWHERE;
  if (typeof globalThis.document === 'undefined') globalThis.document = { URL: NOWHERE.href };
  if (typeof globalThis.$docsify === 'undefined') globalThis.$docsify = {};
  if (typeof globalThis.window === 'undefined') {
    globalThis.window = { location: globalThis.location, document: globalThis.document, $docsify: globalThis.$docsify };
  }
}

let rendering = false;

// "/chapters/12" to "/chapters/", "/blog/" to "/blog/".
function pageFolder(route) {
  const text = typeof route === 'string' && route.startsWith('/') ? route : '/';
  return text.slice(0, text.lastIndexOf('/') + 1);
}

function isInside(folder, candidate) {
  const relative = path.relative(folder, candidate);
  return relative === '' || (!relative.startsWith('..') && !path.isAbsolute(relative));
}

// The real path of the file of the docs folder named by a site path
// ("/chapters/12.md"), or undefined when it is missing, not a regular file,
// hidden, or lies outside the folder once links are resolved.
function docsFilePath(sourceRoot, sitePath) {
  if (typeof sitePath !== 'string' || /^[a-z][a-z0-9+.-]*:|^\/\//i.test(sitePath)) return undefined;
  let decoded = sitePath;
  try {
    decoded = decodeURIComponent(sitePath);
  } catch {
    // Not percent-encoded text: read it as written.
  }
  if (decoded.includes('\0')) return undefined;
  const sitePathResolved = path.posix.resolve('/', decoded);
  // Hidden entries (the store's history among them) are never published.
  if (sitePathResolved.split('/').some((segment) => segment.startsWith('.'))) return undefined;
  const candidate = path.resolve(sourceRoot, '.' + sitePathResolved);
  if (!isInside(sourceRoot, candidate)) return undefined;
  try {
    const real = fs.realpathSync(candidate);
    return isInside(sourceRoot, real) && fs.statSync(real).isFile() ? real : undefined;
  } catch {
    return undefined;
  }
}

// The most an export reads of the docs folder, in all: what the server's
// archive holds at most, so a folder too large to pack is never copied whole.
const SOURCE_LIMIT_BYTES = 256 * 1024 * 1024;

// What an open that found no regular file says: the entry was removed or
// renamed away (a save's temporary file), a link took its place, or it is a
// folder, a FIFO or a device now.
const GONE = new Set(['ENOENT', 'ENOTDIR', 'ELOOP', 'EISDIR', 'ENXIO', 'ENODEV']);

// The folder a descriptor's file really lies in, as the kernel names it;
// null where the system cannot say.
function openedPath(fd) {
  try {
    return fs.readlinkSync(`/proc/self/fd/${fd}`);
  } catch {
    return null;
  }
}

// Opens a file of the docs folder as it is now, never what a link in its
// place (or in place of a folder above it) leads to: the last step is not
// followed, the open never waits on a FIFO, and the opened file must be a
// regular file lying inside `sourceRoot` (a real path). Answers
// { fd, size }, or null when the entry vanished or is no such file any
// more; other failures (no permission, a disk error) throw.
function openDocsSource(file, sourceRoot) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch (error) {
    if (GONE.has(error.code)) return null;
    throw error;
  }
  try {
    const stat = fs.fstatSync(fd);
    const where = openedPath(fd);
    if (!stat.isFile() || (where !== null && !isInside(sourceRoot, where))) {
      fs.closeSync(fd);
      return null;
    }
    return { fd, size: stat.size };
  } catch (error) {
    fs.closeSync(fd);
    throw error;
  }
}

// Reads at most `size` bytes (the size when the file was opened: a file that
// grows while it is read is not chased) from a descriptor opened above.
function readOpened(fd, size) {
  const buffer = Buffer.allocUnsafe(size);
  let at = 0;
  while (at < size) {
    const got = fs.readSync(fd, buffer, at, size - at, at);
    if (got === 0) break;
    at += got;
  }
  return buffer.subarray(0, at);
}

function readDocsFile(sourceRoot, sitePath) {
  const real = docsFilePath(sourceRoot, sitePath);
  if (real === undefined) return undefined;
  let opened;
  try {
    opened = openDocsSource(real, sourceRoot);
  } catch {
    return undefined;
  }
  if (opened === null) return undefined;
  try {
    if (opened.size > SOURCE_LIMIT_BYTES) return undefined;
    return readOpened(opened.fd, opened.size).toString('utf8');
  } catch {
    return undefined;
  } finally {
    fs.closeSync(opened.fd);
  }
}

// The site path of the nearest file of that name in the page's folder or a
// folder above it, as docsify looks up _sidebar.md and _navbar.md.
function findNearest(sourceRoot, sitePath) {
  const name = path.posix.basename(sitePath);
  let folder = path.posix.dirname(path.posix.resolve('/', sitePath));
  for (;;) {
    const file = path.posix.join(folder, name);
    if (docsFilePath(sourceRoot, file) !== undefined) return file;
    if (folder === '/') return null;
    folder = path.posix.dirname(folder);
  }
}

// Where the site keeps a shared sidebar's script: the docs root's own
// sidebar (the common case) under a plain name, one of a subfolder under a
// name made from its path.
function sidebarScriptPath(sidebarFile) {
  if (sidebarFile === '/_sidebar.md') return 'assets/docs-sidebar.js';
  const tag = crypto.createHash('sha256').update(sidebarFile).digest('hex').slice(0, 12);
  return `assets/docs-sidebar-${tag}.js`;
}

class DocsRenderer {
  // `template`: the filled page holding "<!--inject-app-->"; `config`: the
  // renderer's settings; `base`: where the site is served; `shareSidebar`:
  // pages take their sidebar from a shared script (see sharedSidebarScripts).
  constructor({ sourceDir, template, config, base, shareSidebar = false }) {
    // Loaded first: Prism, loaded with it, takes a global document for a
    // browser's and would then look for its script elements.
    const Renderer = require('docsify-server-renderer');
    installBrowserGlobals();
    this.sourceRoot = fs.realpathSync(sourceDir);
    this.base = base;
    this.shareSidebar = shareSidebar;
    this.pageMarkdown = undefined;
    this.pageRoute = '/';
    // Sidebar file to its HTML, its SharedSidebar, or null when it differs by page.
    this.sidebarCache = new Map();
    const owner = this;

    class ShimmedRenderer extends Renderer {
      _renderHtml(match, content) {
        // The page's configuration is the template's own, already escaped.
        if (match === 'inject-config') return this.html;
        let piece = content === undefined || content === null ? '' : String(content);
        if (UNTRUSTED_PIECES.has(match)) piece = sanitizeDocsHtml(piece, { base: owner.base, folder: pageFolder(this.url) });
        this.html = this.html.split(`<!--${match}-->`).join(piece);
        return this.html;
      }

      _getPath(url) {
        return this.router.getFile(url);
      }

      async _render(sitePath, type) {
        if (type === 'main') return owner.renderMain(sitePath);
        if (type === 'sidebar') return owner.renderSidebar(sitePath);
        const file = findNearest(owner.sourceRoot, sitePath);
        const text = file === null ? undefined : readDocsFile(owner.sourceRoot, file);
        return text === undefined ? '' : this.compiler.compile(text);
      }
    }

    this.renderer = new ShimmedRenderer({ template, config });
    const router = this.renderer.router;
    const parse = router.parse.bind(router);
    router.parse = (url) => parse(url === undefined ? router.getCurrentPath() || '/' : url);
    this.renderer.compiler.compileEmbed = () => undefined;
  }

  renderMain(sitePath) {
    const compiler = this.renderer.compiler;
    compiler.toc = [];
    const text = this.pageMarkdown !== undefined ? this.pageMarkdown : readDocsFile(this.sourceRoot, sitePath);
    return text ? compiler.compile(text) : '';
  }

  renderSidebar(sitePath) {
    const compiler = this.renderer.compiler;
    const level = this.renderer.config.maxLevel;
    const file = findNearest(this.sourceRoot, sitePath);
    if (file === null) return '';
    // Only looked up, never read again, once shared.
    const cached = this.sidebarCache.get(file);
    if (cached !== undefined && cached !== null) return this.sidebarPiece(cached);
    const text = readDocsFile(this.sourceRoot, file);
    if (text === undefined) return '';
    const html = sanitizeDocsHtml(compiler.sidebar(text, level), { base: this.base, folder: pageFolder(file) });
    compiler.toc = [];
    if (cached !== undefined || !this.sidebarIsPageIndependent(text, level)) {
      this.sidebarCache.set(file, null);
      return html;
    }
    const shared = this.shareSidebar ? new SharedSidebar(html, this.base + sidebarScriptPath(file)) : html;
    this.sidebarCache.set(file, shared);
    return this.sidebarPiece(shared);
  }

  sidebarPiece(cached) {
    if (typeof cached === 'string') return cached;
    return cached.pagePiece(rewritePageHref(this.pageRoute, this.base), { home: this.pageRoute === '/' });
  }

  // The shared sidebars' scripts, to write below the site folder: the path
  // (relative to the site) and the text of each.
  sharedSidebarScripts() {
    const scripts = [];
    for (const [file, cached] of this.sidebarCache) {
      if (cached instanceof SharedSidebar) scripts.push({ path: sidebarScriptPath(file), text: cached.scriptText() });
    }
    return scripts;
  }

  // Whether a sidebar's HTML is the same wherever it is shown: compiled for
  // two unrelated pages, it must come out the same. (A heading or a relative
  // image in it is written against the current page.)
  sidebarIsPageIndependent(text, level) {
    const renderer = this.renderer;
    const compiler = renderer.compiler;
    const saved = renderer.url;
    const outputs = ['/qorva-probe-a/page', '/qorva-probe-b/other/page'].map((probe) => {
      renderer.url = probe;
      const html = compiler.sidebar(text, level);
      compiler.toc = [];
      return html;
    });
    renderer.url = saved;
    return outputs[0] === outputs[1];
  }

  // One page: `route` is the page's docsify path ("/", "/chapters/12");
  // `markdown`, when given, replaces the page's own file.
  async render(route, markdown) {
    if (rendering) throw new Error('a docs page is being rendered already');
    rendering = true;
    this.pageMarkdown = markdown;
    this.pageRoute = route;
    try {
      return await this.renderer.renderToString(route);
    } finally {
      // A render that failed half-way leaves its pieces in the page.
      this.renderer.html = this.renderer.template;
      this.pageMarkdown = undefined;
      rendering = false;
    }
  }
}

module.exports = { DocsRenderer, readDocsFile, openDocsSource, SOURCE_LIMIT_BYTES };
