'use strict';
// The docs site page: its template, the placeholders it is filled through,
// and the site configuration the page hands to its scripts as
// window.$docsify. The product's name and title are the user's text: every
// value that lands in markup is HTML-escaped, and the configuration is
// escaped so that nothing inside it can close the script element.
const fs = require('node:fs');
const path = require('node:path');

const TEMPLATE_PATH = path.join(__dirname, 'docs-site', 'page.html');
const LANGUAGE_SLOT = '<!--qorva-language-slot-->';
const INJECT_CONFIG = '<!--inject-config-->';
const INJECT_APP = '<!--inject-app-->';

const DEFAULT_CONFIG_TEXT =
  '{"name":"Qorva Docs","basePath":"/","homepage":"README.md","ext":".md","loadSidebar":true,"loadNavbar":false,' +
  '"routerMode":"history","relativePath":false,"auto2top":true,"maxLevel":4,"subMaxLevel":0,' +
  '"externalLinkTarget":"_blank","externalLinkRel":"noopener","themeColor":"#2563eb"}';

const HOUSE_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true"><path fill="none" stroke="currentColor" ' +
  'stroke-width="2" d="M3 11l9-8 9 8M5 10v10h5v-6h4v6h5V10"/></svg>';

// Keeps one browser tab per kind of outside page: a second tab opened for
// the same kind hands its address to the first and closes itself.
const EXTERNAL_TAB_SCRIPT = `(function () {
  var NAMES = ['qorva-document-preview', 'qorva-published-site'];
  var PARAM = 'qorva_external_tab';
  var url;
  try { url = new URL(location.href); } catch (error) { return; }
  var param = url.searchParams.get(PARAM);
  var name = NAMES.indexOf(window.name) >= 0 ? window.name : NAMES.indexOf(param) >= 0 ? param : '';
  if (!name) return;
  var key = 'qorva-external-tab-pending:' + name;
  function withoutParam(href) {
    try { var u = new URL(href, location.href); u.searchParams.delete(PARAM); return u.toString(); } catch (error) { return href; }
  }
  function dropParam() {
    if (url.searchParams.has(PARAM)) { try { history.replaceState(history.state, '', withoutParam(location.href)); } catch (error) {} }
  }
  var claim = null;
  try {
    if (param && window.name !== name) {
      claim = { id: Date.now() + ':' + Math.random(), at: Date.now() };
      sessionStorage.setItem(key, JSON.stringify(claim));
    } else {
      var stored = JSON.parse(sessionStorage.getItem(key) || 'null');
      if (stored && typeof stored.id === 'string' && 2000 > Date.now() - Number(stored.at)) claim = stored;
    }
  } catch (error) { claim = null; }
  window.name = name;
  if (typeof BroadcastChannel !== 'function') return;
  var channel = new BroadcastChannel('qorva-external-tab:' + name);
  channel.onmessage = function (event) {
    var data = event.data || {};
    if (data.type === 'claim' && (!claim || data.id !== claim.id)) {
      channel.postMessage({ type: 'owned', id: data.id });
      try { window.focus(); } catch (error) {}
      if (typeof data.href === 'string' && withoutParam(data.href) !== withoutParam(location.href)) location.href = data.href;
    } else if (data.type === 'owned' && claim && data.id === claim.id) {
      try { sessionStorage.removeItem(key); } catch (error) {}
      dropParam();
      window.close();
    }
  };
  if (!claim) { dropParam(); return; }
  channel.postMessage({ type: 'claim', id: claim.id, href: location.href });
  setTimeout(function () {
    try {
      var stored = JSON.parse(sessionStorage.getItem(key) || 'null');
      if (stored && stored.id === claim.id) sessionStorage.removeItem(key);
    } catch (error) {}
    claim = null;
    dropParam();
  }, 160);
})();`;

let templateText = null;

function docsSiteTemplate() {
  if (templateText === null) templateText = fs.readFileSync(TEMPLATE_PATH, 'utf8');
  return templateText;
}

function escapeDocsHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Serialised configuration that can stand inside a script element.
function scriptSafeConfigText(config) {
  let text;
  try {
    text = JSON.stringify(sortedObject(config));
  } catch {
    text = undefined;
  }
  if (typeof text !== 'string') text = '{}';
  return text.replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
}

function sortedObject(value) {
  if (Array.isArray(value)) return value.map(sortedObject);
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortedObject(value[key]);
  return out;
}

function trimmed(text) {
  return typeof text === 'string' ? text.trim() : '';
}

function docsTitle(name, title) {
  return trimmed(title) || String(name || '');
}

function buildDocsSiteConfig({ name, title, siteBasePath, loadNavbar }) {
  const config = JSON.parse(DEFAULT_CONFIG_TEXT);
  config.name = String(name || '');
  config.title = String(title || '');
  config.basePath = '/';
  config.siteBasePath = siteBasePath;
  config.notFoundPage = `${siteBasePath}_404.md`;
  config.loadNavbar = Boolean(loadNavbar);
  config.themeColor = '#2563eb';
  return config;
}

function iconHref(iconDataUrl, assetBase, builtIn) {
  const icon = trimmed(iconDataUrl);
  return icon ? icon : `${assetBase}assets/${builtIn}`;
}

function docsSiteLogoHref(iconDataUrl, assetBase) {
  return iconHref(iconDataUrl, assetBase, 'qorva-logo.png');
}

function docsSiteFaviconHref(iconDataUrl, assetBase) {
  return iconHref(iconDataUrl, assetBase, 'favicon-v6.ico');
}

function siteDocumentLanguages(text) {
  const parts = String(text || '').split(',').map((part) => part.trim());
  const known = [];
  for (const part of parts) {
    if ((part === 'en' || part === 'zh-CN') && !known.includes(part)) known.push(part);
  }
  if (known.length) return known;
  const other = parts.find((part) => part !== '');
  return other === undefined ? ['zh-CN'] : [other];
}

function emptyChapterMarkdown(language) {
  const code = String(language || '').replace(/[A-Z]/g, (c) => c.toLowerCase());
  const chinese = code.length >= 2 && code.startsWith('zh');
  return chinese
    ? '<div data-qorva-empty-chapter hidden></div>\n\n# 暂无内容\n\n该章节还没有生成内容。\n'
    : '<div data-qorva-empty-chapter hidden></div>\n\n# No content yet\n\nThis chapter has not been generated yet.\n';
}

function homeNavHtml(href) {
  return (
    `<a class="qorva-docs-topnav-link" data-docs-nav-section="home" href="${escapeDocsHtml(href)}">` +
    `${HOUSE_ICON}<span data-docs-message="homeNav">主页</span></a>`
  );
}

function replaceAll(text, placeholder, value) {
  return text.split(placeholder).join(value);
}

// Fills the template's placeholders in their fixed order, each over the
// whole text so far: a value holding a later placeholder is filled as well.
function fillDocsSiteTemplate({
  template = docsSiteTemplate(),
  pageTitle,
  headerTitle,
  language,
  assetBase,
  favicon,
  configText,
  defaultTheme,
  homeHref = null,
  languageLinkHtml = '',
  assetVersion = 'preview',
  siteVersion = 'preview',
  appHtml = '',
}) {
  const steps = [
    ['{{LANG}}', escapeDocsHtml(language)],
    ['{{PAGE_TITLE}}', escapeDocsHtml(pageTitle)],
    ['{{DOCS_TITLE}}', escapeDocsHtml(headerTitle)],
    ['{{PAGE_DESCRIPTION}}', escapeDocsHtml(`${pageTitle} documentation preview`)],
    ['{{SEO_META}}', ''],
    ['{{FAVICON}}', escapeDocsHtml(favicon)],
    ['{{ASSET_BASE}}', assetBase],
    ['{{ASSET_VERSION}}', assetVersion],
    ['{{SITE_VERSION}}', siteVersion],
    ['{{BLOG_BASE}}', `${assetBase}blog/`],
    ['{{HOME_NAV}}', homeHref === null || homeHref === undefined ? '' : homeNavHtml(homeHref)],
    [LANGUAGE_SLOT, languageLinkHtml],
    ['{{DEFAULT_THEME}}', defaultTheme],
    ['{{EXTERNAL_TAB_SCRIPT}}', EXTERNAL_TAB_SCRIPT],
    [INJECT_CONFIG, `<script>window.$docsify = ${configText}</script>`],
    [INJECT_APP, appHtml],
  ];
  let text = template;
  for (const [placeholder, value] of steps) text = replaceAll(text, placeholder, value);
  return text;
}

module.exports = {
  INJECT_APP,
  escapeDocsHtml,
  scriptSafeConfigText,
  docsTitle,
  buildDocsSiteConfig,
  docsSiteLogoHref,
  docsSiteFaviconHref,
  siteDocumentLanguages,
  emptyChapterMarkdown,
  fillDocsSiteTemplate,
  docsSiteTemplate,
};
