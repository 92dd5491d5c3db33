'use strict';
// The sidebar an exported site shares between its pages: the branch each
// page keeps inline, and the script that brings the whole sidebar.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SharedSidebar } = require('../lib/docs_sidebar');

// As the allow-list leaves a sidebar: site-rooted addresses, escaped text.
const SIDEBAR =
  '\n<ul><li><a href="/d/">Home</a></li>' +
  '<li><a href="/d/a/">A</a>\n<ul><li><a href="/d/a1/">A1</a><ul><li><a href="/d/a1x/">A1x</a></li></ul></li>' +
  '<li><a href="/d/a2/">A2</a></li></ul></li>' +
  '<li><strong><a href="/d/b/">B &amp; &lt;co&gt;</a></strong></li></ul>';

const links = (html) => [...html.matchAll(/<a href="([^"]*)">/g)].map((match) => match[1]);
const active = (html) => [...html.matchAll(/<li class="active">(?:<strong>)?<a href="([^"]*)"/g)].map((match) => match[1]);

test('each page keeps the items above it, itself and the items right below it', () => {
  const sidebar = new SharedSidebar(SIDEBAR, '/d/assets/docs-sidebar.js');
  for (const [name, page, options, expected, marked] of [
    ['the home page lists the top level', '/d/', { home: true }, ['/d/', '/d/a/', '/d/b/'], ['/d/']],
    ['a section with its chapters, not theirs', '/d/a/', {}, ['/d/a/', '/d/a1/', '/d/a2/'], ['/d/a/']],
    ['a chapter with its section and its own chapters', '/d/a1/', {}, ['/d/a/', '/d/a1/', '/d/a1x/'], ['/d/a1/']],
    ['a chapter two levels down', '/d/a1x/', {}, ['/d/a/', '/d/a1/', '/d/a1x/'], ['/d/a1x/']],
    ['a chapter without siblings of its section', '/d/a2/', {}, ['/d/a/', '/d/a2/'], ['/d/a2/']],
    ['a link inside other markup', '/d/b/', {}, ['/d/b/'], ['/d/b/']],
    ['a page the sidebar does not list', '/d/blog/', {}, [], []],
  ]) {
    const branch = sidebar.branchHtml(page, options);
    assert.deepEqual(links(branch), expected, name);
    assert.deepEqual(active(branch), marked, name);
  }
  // Text stays as the allow-list wrote it: nothing is decoded into markup.
  assert.ok(sidebar.branchHtml('/d/b/').includes('B &amp; &lt;co&gt;'));
});

test('the page piece loads the shared script, which puts the whole sidebar in the page', () => {
  const sidebar = new SharedSidebar(SIDEBAR, '/d/assets/docs-sidebar.js');
  const piece = sidebar.pagePiece('/d/a2/');
  assert.ok(piece.startsWith(sidebar.branchHtml('/d/a2/')));
  assert.match(piece, /<script defer src="\/d\/assets\/docs-sidebar\.js\?v=[0-9a-f]{16}"><\/script>$/);
  // Another sidebar gets another address, so a browser never keeps an old one.
  assert.notEqual(new SharedSidebar(SIDEBAR.replace('A2', 'A3'), '/d/x.js').version, sidebar.version);

  const nav = { innerHTML: 'branch' };
  new Function('document', sidebar.scriptText())({ querySelector: (selector) => (selector === '.sidebar-nav' ? nav : null) });
  assert.equal(nav.innerHTML, SIDEBAR);
});
