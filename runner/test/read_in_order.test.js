'use strict';
// Parts of a known secret that no single text holds, read as a reader
// reads them: halves laid right to left, a part in a larger font beside a
// smaller one, a secret broken at the end of a line, and, in the
// accessibility snapshot, parts in cells, buttons, a heading and a link.
// Beside each, texts that stand the same way and hold no secret are kept.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { PNG } = require('pngjs');
const { readTogether, judgedSecretWindows } = require('../lib/secret_windows');
const { readDump } = require('../lib/android/dump');
const { KnownSecrets } = require('../lib/android/secrets');
const { hideReadInOrder } = require('../lib/decision_snapshot');
const { handleWithoutSecrets } = require('../lib/sensitive');
const { hierarchy, node } = require('../../tests/fakes/adb_device.js');
const { maskedShare, useServedSiteBrowser } = require('./helpers');

const SECRET = 'Xq7vLm93Tz';
const box = (x, y, width, height) => ({ x, y, width, height });
// Each layout: its pieces, and which of them a reader reads as the secret.
const LAYOUTS = [
  { name: 'left to right on one line', pieces: [['Xq7v', box(0, 0, 80, 20)], ['Lm93Tz', box(90, 0, 100, 20)]], found: [0, 1] },
  { name: 'halves laid right to left', pieces: [['Lm93Tz', box(0, 0, 100, 20)], ['Xq7v', box(110, 0, 80, 20)]], found: [0, 1] },
  { name: 'a part in a font three times larger, on one baseline', pieces: [['Xq7v', box(0, 40, 60, 16)], ['Lm93Tz', box(70, 8, 200, 48)]], found: [0, 1] },
  { name: 'broken at the end of a line', pieces: [['Your key is Xq7v', box(0, 0, 300, 20)], ['Lm93Tz, keep it', box(0, 24, 280, 20)]], found: [0, 1] },
  { name: 'broken at the end of a right-to-left line', pieces: [['Xq7v', box(200, 0, 80, 20)], ['Lm93Tz', box(180, 24, 100, 20)]], found: [0, 1] },
  { name: 'a line with a column beside it', pieces: [['Xq7v', box(0, 0, 80, 20)], ['Other column', box(600, 12, 200, 20)], ['Lm93Tz', box(0, 24, 100, 20)]], found: [0, 2] },
  { name: 'halves far apart, lines between them', pieces: [['Xq7v', box(0, 0, 80, 20)], ['Help', box(0, 30, 80, 20)], ['Lm93Tz', box(0, 60, 100, 20)]], found: [] },
  { name: 'the halves in the wrong order on one line of a left-to-right column', pieces: [['Lm93', box(0, 0, 60, 20)], ['TzXq7v', box(0, 24, 100, 20)]], found: [] },
  { name: 'words beside one another', pieces: [['Contact', box(0, 0, 80, 20)], ['support', box(90, 0, 80, 20)], ['Released in', box(0, 24, 120, 20)], ['2024', box(130, 24, 60, 40)]], found: [] },
];

test('a reader\'s reading of parts: each layout finds the parts of the secret and no other text', () => {
  const matcher = judgedSecretWindows([SECRET]);
  for (const layout of LAYOUTS) {
    const pieces = layout.pieces.map(([text, b]) => ({ text, box: b }));
    const found = [...readTogether(pieces, (text) => matcher.ranges(text))].sort();
    assert.deepEqual(found, layout.found, layout.name);
  }
});

test('on a device: the parts of each layout lose their text, the words beside them are kept', () => {
  const known = new KnownSecrets();
  known.add([SECRET]);
  const bounds = (b, dy) => `[${b.x},${b.y + dy}][${b.x + b.width},${b.y + b.height + dy}]`;
  const views = [];
  LAYOUTS.forEach((layout, n) => {
    // Each layout 200 px below the last: none shares a line with another.
    for (const [text, b] of layout.pieces) views.push(node({ index: views.length, text, class: 'android.widget.TextView', bounds: bounds(b, n * 200) }));
  });
  const dump = readDump(hierarchy([node({ class: 'android.widget.FrameLayout', bounds: '[0,0][1080,2400]' }, views)]), known);
  // The views in the order they were written, below the screen's frame.
  const labels = dump.nodes.slice(1).map((n) => n.label);
  let at = 0;
  for (const layout of LAYOUTS) {
    layout.pieces.forEach(([text], i) => {
      assert.equal(labels[at++], layout.found.includes(i) ? '' : text, `${layout.name}: "${text}"`);
    });
  }
});

test('the snapshot read in order: parts in nodes one after another are hidden, texts around them kept', () => {
  const matcher = judgedSecretWindows([SECRET]);
  const cases = [
    ['cells of a row', '- row [ref=e1]:\n  - cell "Xq7v" [ref=e2]\n  - cell "Lm93-Tz" [ref=e3]', '- row [ref=e1]:\n  - cell "***" [ref=e2]\n  - cell "***" [ref=e3]'],
    ['a button and a link', '- button "Xq7v" [ref=e2]\n- link "Lm93Tz now" [ref=e3] [cursor=pointer]:\n  - /url: "#"', '- button "***" [ref=e2]\n- link "*** now" [ref=e3] [cursor=pointer]:\n  - /url: "#"'],
    ['a heading and a text', '- heading "Key: Xq7v" [level=2] [ref=e2]\n- text: Lm93Tz', '- heading "Key: ***" [level=2] [ref=e2]\n- text: ***'],
    ['a quoted text with escapes', '- generic [ref=e2]: "Xq7v"\n- generic [ref=e3]: "Lm93Tz \\"ok\\""', '- generic [ref=e2]: "***"\n- generic [ref=e3]: "***"'],
    // One line's name ends one reading of the secret and its text begins the next: both are hidden.
    ['two parts on one line', '- text: Xq7v\n- button "Lm93Tz" [ref=e2]: Xq7v\n- text: Lm93Tz', '- text: ***\n- button "***" [ref=e2]: ***\n- text: ***'],
    ['words only', '- button "Contact support" [ref=e2]\n- text: Released in 2024', null],
  ];
  for (const [name, snapshot, expected] of cases) {
    assert.equal(hideReadInOrder(snapshot, (text) => matcher.ranges(text), '***'), expected ?? snapshot, name);
  }
});

const PAGE = `<!doctype html><html><body style="font-size:20px;margin:8px">
<table><tr><td id="cell-1">Wk4r</td><td id="cell-2">Pz82Qn</td></tr></table>
<div style="display:flex"><button id="button-1">Hb5t</button><button id="button-2">Yc61Ju</button></div>
<div style="display:flex;gap:8px"><h3 id="heading" style="margin:0">Fg3s</h3><a id="link" href="#x">Rd09Kl</a></div>
<div dir="rtl" style="display:flex;width:400px"><span id="rtl-1">Ae7q</span><span id="rtl-2">Mn52Vx</span></div>
<div style="display:flex;align-items:baseline"><span id="large-1" style="font-size:14px">Jy8w</span><span id="large-2" style="font-size:48px">Tq46Zb</span></div>
<div style="width:140px"><span id="wrap-1">Key Nv2p</span><br><span id="wrap-2">Cx71Rm</span></div>
<div style="display:flex;gap:8px"><button id="kept-1">Contact</button><a id="kept-2" href="#y">support</a></div>
</body></html>`;

const site = useServedSiteBrowser(() => http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(PAGE);
}));

test('on a page: parts in cells, buttons, a heading and a link, right to left, in a larger font and broken over two lines are in no answer and painted', async () => {
  const secrets = ['Wk4rPz82Qn', 'Hb5tYc61Ju', 'Fg3sRd09Kl', 'Ae7qMn52Vx', 'Jy8wTq46Zb', 'Nv2pCx71Rm'];
  const run = (command, params = {}) => handleWithoutSecrets(site.browser, command, params, secrets);
  await run('navigate', { url: `${site.origin}/` });
  const snapshot = (await run('snapshot', { depth: 50, maxNodes: 500 })).snapshot;
  const reading = await run('observe', { script: 'document.body.innerText' });
  const parts = ['Wk4r', 'Pz82Qn', 'Hb5t', 'Yc61Ju', 'Fg3s', 'Rd09Kl', 'Ae7q', 'Mn52Vx', 'Jy8w', 'Tq46Zb', 'Nv2p', 'Cx71Rm'];
  for (const [what, text] of [['snapshot', snapshot], ['reading', reading]]) {
    for (const part of parts) assert.ok(!text.includes(part), `${what}: ${part}\n${text}`);
    assert.ok(text.includes('Contact'), `${what}: the writer's button is kept`);
    assert.ok(text.includes('Key'), `${what}: the words before a part are kept`);
  }
  const png = PNG.sync.read(Buffer.from(await run('screenshot', {}), 'base64'));
  const boxOf = (id) => site.browser.page().evaluate((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }, id);
  const ids = ['cell-1', 'cell-2', 'button-1', 'button-2', 'heading', 'link', 'rtl-1', 'rtl-2', 'large-1', 'large-2', 'wrap-2'];
  for (const id of ids) assert.ok(maskedShare(png, await boxOf(id)) > 0.9, `${id} is painted`);
  for (const id of ['kept-1']) assert.equal(maskedShare(png, await boxOf(id)), 0, `${id} is left`);
});
