'use strict';
// A known secret that a page shows outside any password field: echoed in its
// text after sign-in, carried in its address by a form sent by GET, in its
// title and in attributes, in a field the page swaps in after the last
// reading, or a secret only the server knows. It is in no answer in any
// written form, and the stored picture paints it (measured on the PNG).
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { PNG } = require('pngjs');
const { handleWithoutSecrets } = require('../lib/sensitive');
const { maskedShare, useServedSiteBrowser } = require('./helpers');

const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const SIGN_IN = `<!doctype html><html><head><title>Sign in</title></head><body>
<h1 id="heading">Sign in to Notes</h1>
<form id="form" method="get" action="/welcome2.html">
<label>E-mail <input id="user" name="user"></label>
<label>Password <input id="pw" name="pw" type="password"></label>
<button id="go" type="submit">Sign in</button>
</form></body></html>`;

function welcome(query) {
  const user = escapeHtml(query.get('user') || '');
  const pw = escapeHtml(query.get('pw') || '');
  return `<!doctype html><html><head><title>Welcome ${pw}</title></head><body>
<h1 id="heading">Welcome, ${user}</h1>
<p id="echo" style="font-size:24px">Your password is ${pw}</p>
<button id="copy" aria-label="Copy ${pw}" title="${pw}">Copy</button>
<a id="again" href="/welcome2.html?again=1&pw=${encodeURIComponent(query.get('pw') || '')}">Open again</a>
<p id="split" style="font-size:24px">${pw.slice(0, 3)}<b>${pw.slice(3)}</b></p>
<p id="later"></p>
</body></html>`;
}

// A page that shows a token no field of it ever held.
const TOKEN_PAGE = `<!doctype html><html><body>
<h1 id="heading">Your API token</h1>
<p id="token" style="font-size:24px">tok-Zq81-Live-7731</p></body></html>`;

// A password field and an echo inside an open shadow root, which the
// document's style sheets do not reach.
const SHADOW_PAGE = `<!doctype html><html><body>
<h1 id="heading">Account</h1>
<div id="host"></div>
<script>
  const root = document.getElementById('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<input id="pw" type="password" style="width:400px;height:40px;font-size:24px">' +
    '<p id="echo" style="font-size:24px"></p>';
</script></body></html>`;

// Fields for one-time codes that no selector of the list names: by their
// label (in English and in Spanish), name, placeholder (in Chinese) and
// accessible name, by what they are (a short numeric field beside a
// send-code action, a row of one-character boxes); and a postal code,
// which is no secret.
const CODES_PAGE = `<!doctype html><html><body style="font-size:24px">
<h1 id="heading">Verify it is you</h1>
<label>Verification code <input id="verify" style="font-size:24px"></label><br>
<input id="otp" name="otp" placeholder="6 digits" style="font-size:24px"><br>
<input id="cn" placeholder="请输入验证码" style="font-size:24px"><br>
<span id="pin-label">PIN</span> <input id="pin" aria-labelledby="pin-label" style="font-size:24px"><br>
<label>Postal code <input id="postal" style="font-size:24px"></label><br>
<label>Código <input id="es" style="font-size:24px"></label><br>
<span><input id="sms" inputmode="numeric" maxlength="6" style="font-size:24px"> <button type="button">Reenviar código</button></span><br>
<div id="boxes" style="display:flex">${[0, 1, 2, 3, 4, 5].map((i) => `<div><input id="box-${i}" maxlength="1" style="width:40px;font-size:24px"></div>`).join('')}</div>
<p id="echo"></p></body></html>`;

const site = useServedSiteBrowser(() => http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  if (url.pathname === '/shadow.html') response.end(SHADOW_PAGE);
  else if (url.pathname === '/codes.html') response.end(CODES_PAGE);
  else if (url.pathname === '/welcome2.html') response.end(welcome(url.searchParams));
  else if (url.pathname === '/token.html') response.end(TOKEN_PAGE);
  else response.end(SIGN_IN);
}));

const run = (command, params = {}, secrets = []) => handleWithoutSecrets(site.browser, command, params, secrets);

// Every way the value can be written in an answer: as it is, and as an
// address or a form sent by GET writes it.
function writtenForms(value) {
  const form = new URLSearchParams({ v: value }).toString().slice(2);
  return [value, encodeURIComponent(value), form, encodeURI(value), encodeURIComponent(value).toLowerCase()];
}

function assertAbsent(answers, value) {
  const text = JSON.stringify(answers);
  for (const form of writtenForms(value)) assert.ok(!text.includes(form), `"${form}" is in ${text}`);
}

// The picture as pixels, and the box of an element on it (the page as the
// test sees it, not through the runner).
function decode(base64) {
  return PNG.sync.read(Buffer.from(base64, 'base64'));
}

async function boxOf(selector) {
  return site.browser.page().evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, selector);
}



async function signInByGet(password) {
  await run('navigate', { url: `${site.origin}/` });
  await run('execute', { action: 'fill', selector: '#user', value: 'ann@example.com' });
  await run('execute', { action: 'fill', selector: '#pw', value: password });
  const clicked = await run('execute', { action: 'click', selector: '#go' });
  await site.browser.page().waitForSelector('#echo');
  return clicked;
}

test('a password a GET sign-in puts in the address and the page echoes is in no answer and painted in the picture', async () => {
  // Characters an address encodes: a space ("+" in a form), "+", "!", "&", "é".
  const password = 'Pa ss+w0rd!&é-2026';
  const clicked = await signInByGet(password);
  assert.match(site.browser.page().url(), /welcome2\.html\?user=/, 'the form went by GET');
  assert.ok(site.browser.page().url().includes(new URLSearchParams({ pw: password }).toString()), 'the address holds it encoded');

  const answers = [
    clicked,
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('snapshot', { mode: 'ai', boxes: true, depth: 8, maxNodes: 80 }),
    await run('observe', { script: '({ url: location.href, title: document.title, hash: location.search, text: document.body.innerText })' }),
    await run('observe', { script: "performance.getEntriesByType('navigation').map((e) => e.name)" }),
    await run('observe', { script: "[...document.querySelectorAll('a')].map((a) => a.href + ' ' + a.getAttribute('href'))" }),
    await run('navigate', { url: `${site.origin}/welcome2.html?user=ann&pw=${encodeURIComponent(password)}#pw=${encodeURIComponent(password)}` }),
    await run('execute', { action: 'click', selector: '#again' }),
  ];
  await assert.rejects(run('execute', { action: 'click', selector: `#missing-${encodeURIComponent(password)}` }), (error) => {
    assertAbsent([error.message], password);
    return true;
  });
  assertAbsent(answers, password);
  assert.match(JSON.stringify(answers[3]), /Your password is \*\*\*/);

  const png = decode(await run('screenshot', {}));
  for (const selector of ['#echo', '#split', '#copy']) {
    assert.equal(maskedShare(png, await boxOf(selector)), 1, `${selector} is painted`);
  }
  assert.ok(maskedShare(png, await boxOf('#heading')) < 0.5, 'a text without a secret is not painted');
});

test('a picture reads the page as it is: a field swapped in since the last reading is painted, a text that no longer holds the secret is not', async () => {
  const password = 'Swapped-Pass-2026';
  await signInByGet(password);
  await run('snapshot', { depth: 50, maxNodes: 500 });
  // After the last reading, the page puts the password in a new plain field
  // and takes it out of the echo.
  await site.browser.page().evaluate((pw) => {
    setTimeout(() => {
      const field = document.createElement('input');
      field.id = 'shown';
      field.style.cssText = 'font-size:24px;width:400px;height:40px';
      field.value = pw;
      document.getElementById('later').append(field);
      document.getElementById('echo').textContent = 'Signed in';
    }, 50);
  }, password);
  await site.browser.page().waitForSelector('#shown');
  const png = decode(await run('screenshot', {}));
  assert.equal(maskedShare(png, await boxOf('#shown')), 1, 'the swapped-in field is painted');
  assert.ok(maskedShare(png, await boxOf('#echo')) < 0.5, 'the echo no longer holds it and is shown');
});

test('a secret only the server knows is in no answer and painted in the picture', async () => {
  const token = 'tok-Zq81-Live-7731';
  // Sent beside one command, it holds for every command after it.
  await run('navigate', { url: `${site.origin}/token.html` }, [token]);
  const answers = [
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('observe', { script: "document.getElementById('token').textContent" }),
  ];
  assertAbsent(answers, token);
  const png = decode(await run('screenshot', {}));
  assert.equal(maskedShare(png, await boxOf('#token')), 1);
  assert.ok(maskedShare(png, await boxOf('#heading')) < 0.5);
});

test('every password read so far stays known, however many followed it', async () => {
  await run('navigate', { url: `${site.origin}/` });
  const first = 'First-Known-0000';
  await run('execute', { action: 'fill', selector: '#pw', value: first });
  for (let i = 1; i <= 70; i += 1) {
    await site.browser.page().fill('#pw', `Later-Known-${String(i).padStart(4, '0')}`);
    await run('observe', { script: '1' });
  }
  await site.browser.page().evaluate((pw) => { document.getElementById('heading').textContent = `Old: ${pw}`; }, first);
  assertAbsent([await run('snapshot', { depth: 50, maxNodes: 500 })], first);
});

// Only the runner can tell which field a fill went into: the server keeps
// what went into a sensitive one out of the agent's own history.
test('a fill answers whether it went into a sensitive field', async () => {
  await run('navigate', { url: `${site.origin}/` });
  const cases = [
    { selector: '#pw', value: 'Typed-Secret-2026', secure: true },
    { selector: '#user', value: 'ann@example.com', secure: undefined },
  ];
  for (const { selector, value, secure } of cases) {
    const answer = await run('execute', { action: 'fill', selector, value });
    assert.equal(answer.secure, secure, selector);
  }
});

test('a password field and an echo inside a shadow root are painted like any other', async () => {
  const password = 'Shadow-Pass-2026';
  await run('navigate', { url: `${site.origin}/shadow.html` });
  await run('execute', { action: 'fill', selector: '#host >> #pw', value: password });
  await site.browser.page().evaluate((pw) => {
    document.getElementById('host').shadowRoot.getElementById('echo').textContent = `Saved ${pw}`;
  }, password);
  assertAbsent([await run('snapshot', { depth: 50, maxNodes: 500 })], password);
  const png = decode(await run('screenshot', {}));
  for (const inner of ['#pw', '#echo']) {
    const box = await site.browser.page().evaluate((s) => {
      const r = document.getElementById('host').shadowRoot.querySelector(s).getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }, inner);
    assert.equal(maskedShare(png, box), 1, `${inner} is painted`);
  }
  assert.ok(maskedShare(png, await boxOf('#heading')) < 0.5);
});

// A secret as the page's own markup writes it (an observed innerHTML escapes
// "&", "<", ">", '"' and a no-break space), and in the other Unicode
// normalisation than the one it was typed in: the same secret on the screen.
test('a secret in markup or in another Unicode normalisation is in no answer', async () => {
  const cases = [
    { name: 'markup', secret: 'Amp&Less<More>"Q"\u00a0x-2026', shown: (s) => s },
    { name: 'decomposed', secret: 'P\u00e4ssw\u00f6rt-\u00c5-2026', shown: (s) => s.normalize('NFD') },
    { name: 'composed', secret: 'Pa\u0308ssw\u00f6rt-Decomp-2026'.normalize('NFD'), shown: (s) => s.normalize('NFC') },
  ];
  for (const { name, secret, shown } of cases) {
    await run('navigate', { url: `${site.origin}/token.html` }, [secret]);
    await site.browser.page().evaluate((text) => {
      const token = document.getElementById('token');
      token.textContent = text;
      token.title = text;
    }, shown(secret));
    const answers = [
      await run('snapshot', { depth: 50, maxNodes: 500 }),
      await run('observe', { script: 'document.body.innerHTML' }),
      await run('observe', { script: 'document.documentElement.outerHTML' }),
    ];
    const text = JSON.stringify(answers);
    for (const form of [secret, shown(secret), secret.normalize('NFC'), secret.normalize('NFD'), 'Amp&amp;Less', '&lt;More&gt;', '&quot;Q&quot;']) {
      assert.ok(!text.includes(form), `${name}: "${form}" is in ${text}`);
    }
    const png = decode(await run('screenshot', {}));
    assert.equal(maskedShare(png, await boxOf('#token')), 1, `${name}: the text is painted`);
  }
});

// Text that sits right in a shadow root, beside no element of its own:
// the host shows it, so the host is painted.
test('a secret in a shadow root\'s own text paints its host', async () => {
  const password = 'Shadow-Bare-2026';
  await run('navigate', { url: `${site.origin}/shadow.html` }, [password]);
  await site.browser.page().evaluate((pw) => {
    const host = document.createElement('div');
    host.id = 'bare';
    host.style.cssText = 'font-size:24px;width:400px;height:40px';
    document.body.append(host);
    host.attachShadow({ mode: 'open' }).append(document.createTextNode(`Saved ${pw}`));
  }, password);
  assertAbsent([await run('snapshot', { depth: 50, maxNodes: 500 })], password);
  const png = decode(await run('screenshot', {}));
  assert.equal(maskedShare(png, await boxOf('#bare')), 1, 'the host is painted');
  assert.ok(maskedShare(png, await boxOf('#heading')) < 0.5);
});

// Text of its own colour inside an element that holds a secret, and text
// drawn by SVG (its fill, not its colour): neither shows through the paint.
test('a secret\'s text is hidden in the picture whatever colours its parts and however it is drawn', async () => {
  const password = 'Colour-Pass-2026';
  await run('navigate', { url: `${site.origin}/token.html` }, [password]);
  await site.browser.page().evaluate((pw) => {
    const token = document.getElementById('token');
    token.innerHTML = `${pw.slice(0, 6)}<b style="color:rgb(255,0,0)">${pw.slice(6)}</b>`;
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', '500');
    svg.setAttribute('height', '60');
    svg.innerHTML = `<text id="drawn" x="10" y="40" font-size="32" fill="rgb(255,0,0)">${pw}</text>`;
    document.body.append(svg);
  }, password);
  const png = decode(await run('screenshot', {}));
  assert.equal(maskedShare(png, await boxOf('#token')), 1, 'the coloured part is painted');
  const box = await boxOf('#drawn');
  let red = 0;
  for (let y = Math.floor(box.y); y < Math.ceil(box.y + box.height); y += 1) {
    for (let x = Math.floor(box.x); x < Math.ceil(box.x + box.width); x += 1) {
      const at = (png.width * y + x) * 4;
      if (png.data[at] > 200 && png.data[at + 1] < 60 && png.data[at + 2] < 60) red += 1;
    }
  }
  assert.equal(red, 0, 'the SVG text is not drawn');
});

// A page's style may draw an element's text itself: generated content from
// one of its attributes or from the style sheet. The picture paints it.
test('a secret a style sheet draws as generated content is painted in the picture', async () => {
  const password = 'Drawn-Pass-2026';
  await run('navigate', { url: `${site.origin}/token.html` }, [password]);
  await site.browser.page().evaluate((pw) => {
    const style = document.createElement('style');
    style.textContent = `.by-attribute::after { content: attr(data-shown); font-size: 32px; }
      .by-sheet::before { content: "${pw}"; font-size: 32px; }`;
    document.head.append(style);
    for (const [id, kind] of [['by-attribute', 'by-attribute'], ['by-sheet', 'by-sheet']]) {
      const element = document.createElement('div');
      element.id = id;
      element.className = kind;
      element.style.cssText = 'width:500px;height:48px';
      if (kind === 'by-attribute') element.dataset.shown = pw;
      document.body.append(element);
    }
  }, password);
  const png = decode(await run('screenshot', {}));
  for (const selector of ['#by-attribute', '#by-sheet']) assert.equal(maskedShare(png, await boxOf(selector)), 1, selector);
  assert.ok(maskedShare(png, await boxOf('#heading')) < 0.5);
});

// A page shows a secret as its style sheet writes it (capitals by
// text-transform), lower-cased by a list, or in part (a suggestion of what
// was typed so far): none of it reaches an answer, and the picture paints
// each. A text that holds less than three quarters of it is left.
test('a secret in capitals by a style sheet, in lower case and in part is in no answer and painted', async () => {
  const secret = 'Tr0ub4dor&3-x';
  await run('navigate', { url: `${site.origin}/token.html` }, [secret]);
  await site.browser.page().evaluate((pw) => {
    const add = (id, text, style = '') => {
      const element = document.createElement('p');
      element.id = id;
      element.style.cssText = `font-size:24px;${style}`;
      element.textContent = text;
      document.body.append(element);
      return element;
    };
    add('caps', pw, 'text-transform:uppercase');
    add('lower', `Recent: ${pw.toLowerCase()}`);
    add('part', `Did you mean ${pw.slice(0, 11)}?`);
    add('titled', 'Hover me').title = pw.toUpperCase().slice(2);
    add('plain', `Hint: ${pw.slice(0, 5)}`);
    document.title = `Signed in ${pw.toUpperCase()}`;
    history.replaceState(null, '', `/token.html?q=${encodeURIComponent(pw.toLowerCase().slice(1))}`);
  }, secret);
  const answers = [
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('snapshot', { mode: 'ai', boxes: true, depth: 8, maxNodes: 80 }),
    await run('observe', { script: '({ text: document.body.innerText, title: document.title, url: location.href })' }),
    await run('observe', { script: "[...document.querySelectorAll('p')].map((p) => p.title + ' ' + p.innerText)" }),
    await run('observe', { script: 'document.body.innerHTML' }),
  ];
  const text = JSON.stringify(answers).toLowerCase();
  for (const part of [secret.toLowerCase(), secret.toLowerCase().slice(0, 10), secret.toLowerCase().slice(3)]) {
    assert.ok(!text.includes(part), `"${part}" is in ${text}`);
    assert.ok(!text.includes(encodeURIComponent(part)), `"${encodeURIComponent(part)}" is in ${text}`);
  }
  assert.ok(text.includes('hint: tr0ub'), 'less than three quarters of it is kept');
  const png = decode(await run('screenshot', {}));
  for (const selector of ['#caps', '#lower', '#part']) assert.equal(maskedShare(png, await boxOf(selector)), 1, `${selector} is painted`);
  for (const selector of ['#heading', '#plain']) assert.ok(maskedShare(png, await boxOf(selector)) < 0.5, `${selector} is left`);
});

// A one-time code is a secret like a password: what goes into a field
// whose name, label, placeholder or accessible name says so is answered as
// secure, read as set, hidden wherever the page shows it, painted.
test('a value typed into a field for a one-time code is a secret like a password; a postal code is not', async () => {
  await run('navigate', { url: `${site.origin}/codes.html` });
  const cases = [
    ['#verify', '730142', true],
    ['#otp', '918273', true],
    ['#cn', '564738', true],
    ['#pin', '4719', true],
    ['#postal', '10115', undefined],
    ['#es', '481516', true],
    ['#sms', '271828', true],
  ];
  for (const [selector, value, secure] of cases) {
    const answer = await run('execute', { action: 'fill', selector, value });
    assert.equal(answer.secure, secure, selector);
  }
  for (let i = 0; i < 6; i++) {
    assert.equal((await run('execute', { action: 'fill', selector: `#box-${i}`, value: '8' })).secure, true, `box ${i}`);
  }
  await site.browser.page().evaluate(() => { document.getElementById('echo').textContent = 'Your code 918273 was sent'; });
  const answers = [
    await run('snapshot', { depth: 50, maxNodes: 500 }),
    await run('observe', { script: "[...document.querySelectorAll('input')].map((e) => e.id + '=' + e.value)" }),
    await run('observe', { script: 'document.body.innerText' }),
  ];
  const text = JSON.stringify(answers);
  for (const [selector, value, secure] of cases) assert.equal(text.includes(value), !secure, `${selector} ${value} in ${text}`);
  assert.equal((answers[0].snapshot.match(/: \[set\]/g) || []).length, 12, answers[0].snapshot);
  const png = decode(await run('screenshot', {}));
  for (const selector of ['#verify', '#otp', '#cn', '#pin', '#es', '#sms', '#box-0', '#box-5', '#echo']) {
    assert.equal(maskedShare(png, await boxOf(selector)), 1, `${selector} is painted`);
  }
  for (const selector of ['#postal', '#heading']) assert.ok(maskedShare(png, await boxOf(selector)) < 0.5, `${selector} is left`);
});
