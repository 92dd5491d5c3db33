'use strict';
// The docs site page: filling its placeholders, escaping the product's
// texts into markup and into the configuration script, and the small rules
// behind the configuration (languages, icons, the empty chapter).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const t = require('../lib/docs_template');

const TEMPLATE =
  '<html lang="{{LANG}}" data-docs-default-theme="{{DEFAULT_THEME}}"><title>{{PAGE_TITLE}}</title>' +
  '<meta content="{{PAGE_DESCRIPTION}}">{{SEO_META}}<link href="{{FAVICON}}">' +
  '<span>{{DOCS_TITLE}}</span><a href="{{ASSET_BASE}}">d</a><link href="{{ASSET_BASE}}assets/docs.css?v={{ASSET_VERSION}}">' +
  '<script>{{EXTERNAL_TAB_SCRIPT}}</script><script>var v="{{SITE_VERSION}}"</script>' +
  '<div id="qorva-docs-topnav">{{HOME_NAV}}<a href="{{BLOG_BASE}}">b</a><!--qorva-language-slot--></div>' +
  '<div id="app"><!--inject-app--></div><!--inject-config-->';

function fill(overrides = {}) {
  return t.fillDocsSiteTemplate({
    template: TEMPLATE,
    pageTitle: 'Shop',
    headerTitle: 'Shop',
    language: 'en',
    assetBase: '/preview/7/',
    favicon: '/preview/7/assets/favicon-v6.ico',
    configText: '{}',
    defaultTheme: 'dark',
    ...overrides,
  });
}

test('every placeholder is filled, in order, with escaped values where markup takes them', () => {
  const cases = [
    {
      name: 'plain values',
      overrides: {},
      has: [
        '<html lang="en" data-docs-default-theme="dark">',
        '<title>Shop</title>',
        '<meta content="Shop documentation preview">',
        '<a href="/preview/7/">d</a>',
        'assets/docs.css?v=preview',
        'var v="preview"',
        '<a href="/preview/7/blog/">b</a></div>',
        '<div id="app"></div><script>window.$docsify = {}</script>',
      ],
      lacks: ['{{', '<!--inject', '<!--qorva-language-slot-->', 'data-docs-nav-section="home"'],
    },
    {
      name: 'a title with markup and quotes is escaped in the title, description and header',
      overrides: { pageTitle: `<b>"A&B's"</b>`, headerTitle: `<b>"A&B's"</b>` },
      has: [
        '<title>&lt;b&gt;&quot;A&amp;B&#39;s&quot;&lt;/b&gt;</title>',
        '<meta content="&lt;b&gt;&quot;A&amp;B&#39;s&quot;&lt;/b&gt; documentation preview">',
        '<span>&lt;b&gt;&quot;A&amp;B&#39;s&quot;&lt;/b&gt;</span>',
      ],
      lacks: ['<b>'],
    },
    {
      name: 'a title holding a later placeholder gets it filled; an earlier one stays',
      overrides: { pageTitle: '{{ASSET_BASE}} {{LANG}}', headerTitle: 'x' },
      has: ['<title>/preview/7/ {{LANG}}</title>'],
      lacks: [],
    },
    {
      name: 'the home link and the language link',
      overrides: {
        homeHref: '/site/"x"/',
        languageLinkHtml: '<a class="qorva-docs-language-link" href="/en/">English</a>',
      },
      has: [
        'data-docs-nav-section="home" href="/site/&quot;x&quot;/"',
        '<a class="qorva-docs-language-link" href="/en/">English</a></div>',
        'data-docs-message="homeNav">主页</span>',
      ],
      lacks: [],
    },
    {
      name: 'the favicon address is escaped; the app area can be kept for a renderer',
      overrides: { favicon: 'data:image/png;base64,"><x', appHtml: '<!--inject-app-->' },
      has: ['<link href="data:image/png;base64,&quot;&gt;&lt;x">', '<div id="app"><!--inject-app--></div>'],
      lacks: [],
    },
  ];
  for (const { name, overrides, has, lacks } of cases) {
    const page = fill(overrides);
    for (const text of has) assert.ok(page.includes(text), `${name}: missing ${text}`);
    for (const text of lacks) assert.ok(!page.includes(text), `${name}: unexpected ${text}`);
  }
});

test('the configuration script can hold any name or title without ending the script', () => {
  const config = t.buildDocsSiteConfig({
    name: '</script><script>alert(1)</script>',
    title: 'A & <B>',
    siteBasePath: '/preview/7/',
    loadNavbar: true,
  });
  const text = t.scriptSafeConfigText(config);
  assert.ok(!/[<>&]/.test(text), text);
  assert.ok(text.includes('"name":"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"'));
  assert.ok(text.includes('"title":"A \\u0026 \\u003cB\\u003e"'));
  // The members come in byte order of their names and read back whole.
  const keys = Object.keys(JSON.parse(text));
  assert.deepEqual(keys, [...keys].sort());
  assert.deepEqual(JSON.parse(text), {
    auto2top: true,
    basePath: '/',
    ext: '.md',
    externalLinkRel: 'noopener',
    externalLinkTarget: '_blank',
    homepage: 'README.md',
    loadNavbar: true,
    loadSidebar: true,
    maxLevel: 4,
    name: '</script><script>alert(1)</script>',
    notFoundPage: '/preview/7/_404.md',
    relativePath: false,
    routerMode: 'history',
    siteBasePath: '/preview/7/',
    subMaxLevel: 0,
    themeColor: '#2563eb',
    title: 'A & <B>',
  });
  assert.equal(t.scriptSafeConfigText({ broken: 1n }), '{}');
});

test('docs title, document languages, icons', () => {
  for (const [name, title, expected] of [
    ['Shop', '  ', 'Shop'],
    ['Shop', ' Guide ', 'Guide'],
    ['Shop', undefined, 'Shop'],
  ]) {
    assert.equal(t.docsTitle(name, title), expected);
  }
  for (const [text, expected] of [
    ['en, zh-CN', ['en', 'zh-CN']],
    ['en,en,fr', ['en']],
    ['fr', ['fr']],
    [' , fr , de', ['fr']],
    [' , ,', ['zh-CN']],
    ['', ['zh-CN']],
    ['EN', ['EN']],
  ]) {
    assert.deepEqual(t.siteDocumentLanguages(text), expected, JSON.stringify(text));
  }
  for (const [icon, logo, favicon] of [
    [null, '/d/assets/qorva-logo.png', '/d/assets/favicon-v6.ico'],
    ['   ', '/d/assets/qorva-logo.png', '/d/assets/favicon-v6.ico'],
    [' data:image/png;base64,AA ', 'data:image/png;base64,AA', 'data:image/png;base64,AA'],
  ]) {
    assert.equal(t.docsSiteLogoHref(icon, '/d/'), logo);
    assert.equal(t.docsSiteFaviconHref(icon, '/d/'), favicon);
  }
});

test('the empty chapter is Chinese for any zh code and English otherwise', () => {
  const chinese = '<div data-qorva-empty-chapter hidden></div>\n\n# 暂无内容\n\n该章节还没有生成内容。\n';
  const english = '<div data-qorva-empty-chapter hidden></div>\n\n# No content yet\n\nThis chapter has not been generated yet.\n';
  for (const [code, expected] of [
    ['zh-CN', chinese],
    ['ZH', chinese],
    ['zH-tw', chinese],
    ['en', english],
    ['z', english],
    ['', english],
    [undefined, english],
    ['fr', english],
  ]) {
    assert.equal(t.emptyChapterMarkdown(code), expected, String(code));
  }
});

test('the shipped page carries the structure the server and the site scripts rely on', () => {
  const page = t.docsSiteTemplate();
  for (const text of [
    '{{LANG}}', '{{PAGE_TITLE}}', '{{DOCS_TITLE}}', '{{PAGE_DESCRIPTION}}', '{{SEO_META}}', '{{FAVICON}}',
    '{{ASSET_BASE}}', '{{ASSET_VERSION}}', '{{SITE_VERSION}}', '{{BLOG_BASE}}', '{{HOME_NAV}}',
    '<!--qorva-language-slot-->', '{{DEFAULT_THEME}}', '{{EXTERNAL_TAB_SCRIPT}}', '<!--inject-config-->',
    '<div id="app"><!--inject-app--></div>',
  ]) {
    assert.ok(page.includes(text), text);
  }
  // The language link goes in before the first "</div>" after the top
  // navigation's id: that must be the navigation's own end.
  const nav = page.slice(page.indexOf('id="qorva-docs-topnav"'));
  const inside = nav.slice(0, nav.indexOf('</div>'));
  assert.ok(!inside.includes('<div'), 'the top navigation holds no other div');
  assert.ok(inside.endsWith('<!--qorva-language-slot-->'));
  // The configuration comes before the page script that reads it, the
  // library last; the script is the site's one shared file, which takes the
  // site version from its own element.
  const config = page.indexOf('<!--inject-config-->');
  const script = page.indexOf('src="{{ASSET_BASE}}assets/docs-site.js?v={{ASSET_VERSION}}" data-docs-site-version="{{SITE_VERSION}}"');
  const library = page.indexOf('assets/docsify.min.js');
  assert.ok(config > 0 && script > config && library > script);
  const shared = fs.readFileSync(path.join(__dirname, '../lib/docs-site/docs-site.js'), 'utf8');
  assert.ok(shared.includes('window.$docsify = window.$docsify'));
  assert.ok(shared.includes("document.currentScript.getAttribute('data-docs-site-version')"));
  assert.ok(!shared.includes('{{'), 'the shared script holds no placeholder');
});
