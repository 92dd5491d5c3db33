'use strict';
// The allow-list every exported page passes, and the addresses it fits to
// the base the site is served at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sanitizeDocsHtml } = require('../lib/docs_sanitize');

test('active content never survives', () => {
  const cases = [
    ['script element', '<p>a</p><script>alert(1)</script>', '<p>a</p>'],
    ['script inside svg', '<svg><script>alert(1)</script></svg>b', 'b'],
    ['event attribute', '<img src="x.png" onerror="alert(1)">', '<img src="/x.png" />'],
    ['event attribute, odd case', '<p OnClick="alert(1)">p</p>', '<p>p</p>'],
    ['javascript link', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['javascript link hidden by an entity', '<a href="jav&#x09;ascript:alert(1)">x</a>', '<a>x</a>'],
    ['javascript link in capitals with blanks', '<a href="  JavaScript:alert(1)">x</a>', '<a>x</a>'],
    ['vbscript link', '<a href="vbscript:msgbox(1)">x</a>', '<a>x</a>'],
    ['data link', '<a href="data:text/html,<script>alert(1)</script>">x</a>', '<a>x</a>'],
    ['javascript image', '<img src="javascript:alert(1)">', '<img />'],
    ['iframe', '<iframe src="https://example.com/"></iframe>', ''],
    ['object and embed', '<object data="x.swf"></object><embed src="x.swf">', ''],
    ['form and button', '<form action="/x"><button formaction="javascript:alert(1)">go</button></form>', 'go'],
    ['style element and attribute', '<style>*{}</style><p style="background:url(javascript:x)">s</p>', '<p>s</p>'],
    ['meta refresh and base', '<meta http-equiv="refresh" content="0;url=https://e.com"><base href="https://e.com/">', ''],
    ['a text input', '<input type="text" value="x"><input>', ''],
    ['ids of the page itself', '<div id="qorva-docs-topnav"><p id="app">a</p><a id="qorva-docs-language" href="#x">l</a><img id="qorva-x" src="/a.png"></div>', '<div><p>a</p><a href="#x">l</a><img src="/a.png" /></div>'],
  ];
  for (const [name, html, expected] of cases) {
    assert.equal(sanitizeDocsHtml(html), expected, name);
  }
});

test('document content and data attributes stay', () => {
  const cases = [
    ['empty chapter mark', '<div data-qorva-empty-chapter hidden></div>', '<div data-qorva-empty-chapter hidden></div>'],
    ['image origin', '<img src="https://e.com/a.png" data-origin="a.png" alt="A">', '<img src="https://e.com/a.png" data-origin="a.png" alt="A" />'],
    ['inline image', '<img src="data:image/png;base64,AA">', '<img src="data:image/png;base64,AA" />'],
    ['outside link', '<a href="https://e.com/" target="_blank" rel="noopener">e</a>', '<a href="https://e.com/" target="_blank" rel="noopener">e</a>'],
    ['mail link', '<a href="mailto:a@example.com">m</a>', '<a href="mailto:a@example.com">m</a>'],
    ['code block', '<pre v-pre data-lang="js"><code class="lang-js">1 &lt; 2</code></pre>', '<pre v-pre data-lang="js"><code class="lang-js">1 &lt; 2</code></pre>'],
    ['task list', '<li class="task-list-item"><label><input type="checkbox" checked disabled> done</label></li>', '<li class="task-list-item"><label><input type="checkbox" checked disabled /> done</label></li>'],
    ['table', '<table><tr><th align="left">h</th><td colspan="2">c</td></tr></table>', '<table><tr><th align="left">h</th><td colspan="2">c</td></tr></table>'],
    ['heading with anchor', '<h2 id="a"><a href="#a" class="anchor"><span>A</span></a></h2>', '<h2 id="a"><a href="#a" class="anchor"><span>A</span></a></h2>'],
  ];
  for (const [name, html, expected] of cases) {
    assert.equal(sanitizeDocsHtml(html), expected, name);
  }
});

test('site addresses are fitted to the base and to pages written as folders', () => {
  const cases = [
    // [base, page folder, element, expected]
    ['/', '/', '<a href="/">h</a>', '<a href="/">h</a>'],
    ['/docs/', '/', '<a href="/">h</a>', '<a href="/docs/">h</a>'],
    ['/docs/', '/', '<a href="/chapters/12">c</a>', '<a href="/docs/chapters/12/">c</a>'],
    ['/docs/', '/', '<a href="/chapters/12?id=setup">c</a>', '<a href="/docs/chapters/12/#setup">c</a>'],
    ['/docs/', '/', '<a href="/chapters/12?x=1">c</a>', '<a href="/docs/chapters/12/?x=1">c</a>'],
    ['/docs/', '/', '<a href="/docs/chapters/1">c</a>', '<a href="/docs/chapters/1/">c</a>'],
    ['/docs/', '/', '<a href="/../README">r</a>', '<a href="/docs/">r</a>'],
    ['/docs/', '/', '<a href="/assets/guide.pdf">f</a>', '<a href="/docs/assets/guide.pdf">f</a>'],
    ['/docs/', '/', '<a href="//e.com/x">o</a>', '<a href="//e.com/x">o</a>'],
    ['/docs/', '/', '<a href="#top">t</a>', '<a href="#top">t</a>'],
    ['/a/b/', '/', '<img src="/chapters/../assets/x.png">', '<img src="/a/b/assets/x.png" />'],
    ['/docs/', '/chapters/', '<img src="12.assets/x.png">', '<img src="/docs/chapters/12.assets/x.png" />'],
    ['/docs/', '/chapters/', '<a href="../README.md">r</a>', '<a href="/docs/README.md">r</a>'],
    ['/', '/chapters/', '<img src="../../../etc/passwd">', '<img src="/etc/passwd" />'],
  ];
  for (const [base, folder, html, expected] of cases) {
    assert.equal(sanitizeDocsHtml(html, { base, folder }), expected, `${base} ${folder} ${html}`);
  }
});
