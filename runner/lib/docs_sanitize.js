'use strict';
// The allow-list every exported page's HTML passes, the table the preview's
// browser reads too (docs-site/docs-allow-list.js), put into sanitize-html's
// terms.
//
// The same pass makes the site's own links work where the site is served:
// a link or image the renderer wrote from the site's root ("/chapters/12")
// gets the site's base in front, and a page link ends in "/" (every page is
// "<route>/index.html"); "?id=x" of a heading link becomes "#x".
const sanitizeHtml = require('sanitize-html');
const ALLOW = require('./docs-site/docs-allow-list');

const INPUT_TYPES = new Set(ALLOW.inputTypes);
const RESERVED_ID = new RegExp(ALLOW.reservedIds, 'i');

const POLICY = {
  allowedTags: [...ALLOW.tags],
  allowedAttributes: Object.fromEntries(Object.entries(ALLOW.attributes).map(([tag, names]) => [tag, [...names]])),
  allowedSchemes: [...ALLOW.schemes],
  allowedSchemesByTag: Object.fromEntries(Object.entries(ALLOW.schemesByTag).map(([tag, schemes]) => [tag, [...schemes]])),
  allowedSchemesAppliedToAttributes: [...ALLOW.urlAttributes],
  allowProtocolRelative: true,
  disallowedTagsMode: 'discard',
  nonTextTags: [...ALLOW.droppedWithContent],
  // "hidden" is written bare (the empty-chapter mark): keep it without a value.
  nonBooleanAttributes: sanitizeHtml.defaults.nonBooleanAttributes.filter((name) => name !== 'hidden'),
  exclusiveFilter: (frame) => frame.tag === 'input' && !INPUT_TYPES.has(String(frame.attribs.type || '').toLowerCase()),
};

// "/a/./b/../c" to "/a/c"; never climbs above "/".
function resolveDots(pathname) {
  const out = [];
  for (const segment of pathname.split('/').slice(1)) {
    if (segment === '..') out.pop();
    else if (segment !== '.') out.push(segment);
  }
  const last = pathname.endsWith('/.') || pathname.endsWith('/..') ? [''] : [];
  return '/' + out.concat(last).join('/');
}

function splitTail(href) {
  const cut = href.search(/[?#]/);
  return cut < 0 ? [href, ''] : [href.slice(0, cut), href.slice(cut)];
}

function underBase(pathname, base) {
  if (base === '/') return true;
  const stem = base.replace(/\/+$/, '');
  return pathname === stem || pathname.startsWith(stem + '/');
}

function withBase(pathname, base) {
  if (underBase(pathname, base)) return pathname;
  return base.replace(/\/+$/, '') + pathname;
}

function hasScheme(href) {
  return /^[a-z][a-z0-9+.-]*:/i.test(href);
}

// An address of raw HTML written relative to the page's Markdown file (as
// the browser library reads it): made site-rooted against that file's folder.
function rooted(href, folder) {
  if (typeof href !== 'string' || href === '' || href.startsWith('/') || href.startsWith('#') || href.startsWith('?')) return href;
  // Browsers read an address without its tabs, line breaks and blanks at
  // the ends: "jav&#9;ascript:" is a scheme and is left for the scheme check.
  if (hasScheme(href.replace(/[\u0000-\u0020]/g, '')) || href.startsWith('\\')) return href;
  return folder + href;
}

function isSiteRooted(href) {
  return typeof href === 'string' && href.startsWith('/') && !href.startsWith('//') && !href.startsWith('/\\');
}

function rewritePageHref(href, base) {
  if (!isSiteRooted(href)) return href;
  let [pathname, tail] = splitTail(href);
  const id = /^\?id=([^&#]*)$/.exec(tail);
  if (id) tail = `#${id[1]}`;
  pathname = resolveDots(pathname);
  let last = pathname.slice(pathname.lastIndexOf('/') + 1);
  // "README" is the library's name for a folder's own page.
  if (last === 'README') {
    pathname = pathname.slice(0, -last.length);
    last = '';
  }
  if (last !== '' && !last.includes('.')) pathname += '/';
  return withBase(pathname, base) + tail;
}

function rewriteAssetHref(href, base) {
  if (!isSiteRooted(href)) return href;
  const [pathname, tail] = splitTail(href);
  return withBase(resolveDots(pathname), base) + tail;
}

function rewritten(attribs, name, rewrite) {
  if (typeof attribs[name] !== 'string') return attribs;
  return { ...attribs, [name]: rewrite(attribs[name].trim()) };
}

function withoutPageIds(tagName, attribs) {
  if (typeof attribs.id !== 'string' || !RESERVED_ID.test(attribs.id.trim())) return { tagName, attribs };
  const { id, ...rest } = attribs;
  return { tagName, attribs: rest };
}

// `base`: where the site is served; `folder`: the site folder of the
// page's Markdown file ("/chapters/"), for addresses relative to it.
function sanitizeDocsHtml(html, { base = '/', folder = '/' } = {}) {
  return sanitizeHtml(String(html || ''), {
    ...POLICY,
    transformTags: {
      '*': withoutPageIds,
      // One transform runs per tag: these two drop page ids as well.
      a: (tagName, attribs) =>
        withoutPageIds(tagName, rewritten(attribs, 'href', (href) => rewritePageHref(rooted(href, folder), base))),
      img: (tagName, attribs) =>
        withoutPageIds(tagName, rewritten(attribs, 'src', (src) => rewriteAssetHref(rooted(src, folder), base))),
    },
  });
}

module.exports = { sanitizeDocsHtml, rewritePageHref, rewriteAssetHref };
