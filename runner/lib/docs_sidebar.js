'use strict';
// One sidebar shared by the pages of an exported site. Written into every
// page, a sidebar of n chapters made the site grow with n² (a thousand
// chapters gave pages of 120 KB and more). Instead the site holds the
// sidebar once, as a small script that puts it into the page, and each page
// keeps only its own branch inline: the entries above it, itself and the
// entries right below it. A reader without script (or a page opened from
// the folder, where the shared script's address does not resolve) still
// finds the way up and down from there; the home page lists the top level.
// Both halves come from the one sidebar that already passed the allow-list,
// parsed and written out again without decoding its entities, so nothing
// in them is new markup.
const crypto = require('node:crypto');
const { parseDocument } = require('htmlparser2');
const renderNodes = require('dom-serializer').default;

const KEEP_TEXT = { decodeEntities: false };
const LISTS = new Set(['ul', 'ol']);

const isElement = (node) => node.type === 'tag';
const isList = (node) => isElement(node) && LISTS.has(node.name);

// The item's own link: its first link with an address outside its nested lists.
function itemLink(item) {
  const pending = [...item.children];
  while (pending.length > 0) {
    const node = pending.shift();
    if (!isElement(node) || isList(node)) continue;
    if (node.name === 'a' && typeof node.attribs.href === 'string') return node.attribs.href;
    pending.unshift(...node.children);
  }
  return null;
}

// A copy of a list item without its nested lists, or with `nested` in their place.
function shallowItem(item, nested = [], active = false) {
  const copy = item.cloneNode(false);
  copy.children = item.children.filter((node) => !isList(node)).map((node) => node.cloneNode(true));
  copy.children.push(...nested);
  if (active) copy.attribs = { ...copy.attribs, class: [copy.attribs.class, 'active'].filter(Boolean).join(' ') };
  return copy;
}

function listOf(list, items) {
  const copy = list.cloneNode(false);
  copy.children = items;
  return copy;
}

class SharedSidebar {
  // `html`: the sidebar as it passed the allow-list; `scriptPath`: where the
  // site serves its script ("/docs/assets/docs-sidebar.js").
  constructor(html, scriptPath) {
    this.html = html;
    this.document = parseDocument(html, KEEP_TEXT);
    this.topLists = this.document.children.filter(isList);
    // Each page's first item in the sidebar, by the address of its link.
    this.items = new Map();
    const walk = (nodes) => {
      for (const node of nodes) {
        if (!isElement(node)) continue;
        if (node.name === 'li') {
          const href = itemLink(node);
          if (href !== null && !this.items.has(href)) this.items.set(href, node);
        }
        walk(node.children);
      }
    };
    walk(this.document.children);
    this.version = crypto.createHash('sha256').update(html).digest('hex').slice(0, 16);
    this.scriptPath = scriptPath;
  }

  // The sidebar's piece of one page: its branch, and the script that puts
  // the whole sidebar in its place once the page is read.
  pagePiece(pageHref, { home = false } = {}) {
    return `${this.branchHtml(pageHref, { home })}<script defer src="${this.scriptPath}?v=${this.version}"></script>`;
  }

  // The page's branch as sidebar markup: for the home page (`home`) the top
  // level, for another page the items above it, itself and the items right
  // below it, nothing for a page the sidebar does not list.
  branchHtml(pageHref, { home = false } = {}) {
    const shallowList = (list) =>
      listOf(list, list.children.filter((node) => node.name === 'li').map((li) => shallowItem(li, [], itemLink(li) === pageHref)));
    if (home) return renderNodes(this.topLists.map(shallowList), KEEP_TEXT);
    const item = this.items.get(pageHref);
    if (item === undefined) return '';
    let branch = shallowItem(item, item.children.filter(isList).map(shallowList), true);
    for (let list = item.parent; list && isList(list); ) {
      branch = listOf(list, [branch]);
      const owner = list.parent;
      if (!owner || owner.name !== 'li') break;
      branch = shallowItem(owner, [branch]);
      list = owner.parent;
    }
    return renderNodes(branch, KEEP_TEXT);
  }

  // The shared script: it replaces the page's branch with the whole sidebar.
  scriptText() {
    return (
      '(function () {\n' +
      "  var nav = document.querySelector('.sidebar-nav');\n" +
      `  if (nav) nav.innerHTML = ${JSON.stringify(this.html)};\n` +
      '})();\n'
    );
  }
}

module.exports = { SharedSidebar };
