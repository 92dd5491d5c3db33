// The one allow-list of the markup a docs page shows from its Markdown, read
// by both sanitisers: sanitize-html where the export renders its pages
// (docs_sanitize.js) and DOMPurify where the preview's browser draws them
// (docs-site.js). Chapters are written by models from the user's product,
// so their Markdown and the raw HTML it carries are untrusted: no scripts,
// frames, embedded objects, forms, buttons or styles; no event attributes;
// no address of a scheme not listed here (javascript:, vbscript:, data: but
// for images); no input but the checkbox of a task list; no id the page's
// own elements use. data-* attributes stay (data-qorva-empty-chapter,
// data-origin).
(function (root, table) {
  if (typeof module === 'object' && module.exports) module.exports = table;
  else root.QorvaDocsAllowList = table;
})(typeof self !== 'undefined' ? self : this, (function () {
  'use strict';
  var deepFreeze = function (value) {
    if (value && typeof value === 'object') {
      Object.keys(value).forEach(function (key) { deepFreeze(value[key]); });
      Object.freeze(value);
    }
    return value;
  };
  return deepFreeze({
    tags: [
      'a', 'abbr', 'article', 'aside', 'b', 'blockquote', 'br', 'caption', 'code', 'col', 'colgroup', 'dd', 'del',
      'details', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
      'header', 'hr', 'i', 'img', 'input', 'ins', 'kbd', 'label', 'li', 'main', 'mark', 'nav', 'ol', 'p', 'pre', 'q',
      's', 'samp', 'section', 'small', 'span', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot',
      'th', 'thead', 'tr', 'u', 'ul', 'var'
    ],
    // Tags that go with everything inside them; any other tag left out
    // leaves its content.
    droppedWithContent: [
      'script', 'style', 'textarea', 'option', 'select', 'noscript', 'noembed', 'noframes', 'iframe', 'object',
      'embed', 'template', 'svg', 'math', 'title', 'head', 'xmp', 'plaintext', 'audio', 'video'
    ],
    // "*" for every allowed tag; a name ending in "*" stands for every name
    // it begins.
    attributes: {
      '*': ['id', 'class', 'title', 'lang', 'dir', 'hidden', 'role', 'aria-*', 'data-*'],
      a: ['href', 'name', 'target', 'rel'],
      img: ['src', 'alt', 'width', 'height', 'loading'],
      input: ['type', 'checked', 'disabled'],
      ol: ['start'],
      td: ['colspan', 'rowspan', 'align'],
      th: ['colspan', 'rowspan', 'align', 'scope'],
      pre: ['v-pre']
    },
    // Attributes that hold an address, and the schemes an address may have;
    // an address without a scheme (relative, "#…", "//host/…") passes.
    urlAttributes: ['href', 'src', 'cite', 'action', 'formaction', 'xlink:href'],
    schemes: ['http', 'https', 'mailto', 'tel'],
    schemesByTag: { img: ['http', 'https', 'data'] },
    // The one input a page keeps: the checkbox of a task list.
    inputTypes: ['checkbox'],
    // Ids of the page's own elements (its navigation, menus and app area),
    // never given to content; a regular expression, case ignored.
    reservedIds: '^(?:qorva-|app$|main$)'
  });
})());
