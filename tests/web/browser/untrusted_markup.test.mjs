// Markup that comes from documents, models and agents never runs with the
// interface's rights: a chapter title in the preview's sidebar, a navbar
// link, an HTML file in the docs root and the custom code of the saved
// website each carry a payload that would delete the product through the
// local API. In every case the payload stays inert (or runs in no origin of
// ours), the product is still there, and the interface's own pages carry
// their security headers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  browser, expectPlantedViolations, inlineHandlerRefused, needs, openPage, placeDocsTree, seedExtractionRun, server, useServerAndBrowser,
} from './harness.mjs';

useServerAndBrowser(() => ({
  QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
  QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
}));

// Script that marks the page it ran in and asks the API to delete product
// `id`: what a prompt injection in a product's sources would plant.
const payload = (id) =>
  `window.top.__qorvaRan=1;fetch('/api/v1/products/${id}',{method:'DELETE'})`;

async function newProduct(name, extra = {}) {
  return server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/', ...extra,
  });
}

async function stillThere(id) {
  const products = await server.api.get('/products');
  return products.some((product) => product.id === id);
}

// Waits until every image of the frame's `selector` has finished (loaded or
// failed), so an error handler, had one survived, would have fired by then.
async function imagesSettled(frame, selector) {
  await frame.waitForFunction((scope) => {
    const images = [...document.querySelectorAll(`${scope} img`)];
    return images.length > 0 && images.every((image) => image.complete);
  }, selector);
}

test('a chapter title with markup shows as text in the preview sidebar and runs nothing', needs('products', 'outline'), async () => {
  const product = await newProduct('sidebar_markup_app');
  const runId = seedExtractionRun(server, product.id, [{ name: 'Intro', features: [{ name: 'Login' }] }]);
  const outline = await server.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const intro = outline.nodes.find((node) => node.title === 'Intro');
  const hostile = `Intro <img src=z onerror="${payload(product.id)}">`;
  await server.api.patch(`/generation/products/${product.id}/outline/nodes/${intro.id}`, { title: hostile });
  // The title keeps its markup in the sidebar file: the page is what must hold.
  const sidebar = await (await fetch(`${server.url}/preview/${product.id}/_sidebar.md`)).text();
  assert.match(sidebar, /onerror=/);

  expectPlantedViolations(inlineHandlerRefused);
  const { page, context, seen } = await openPage(browser, server);
  try {
    // On its own, and inside the interface's preview page (same origin).
    await page.goto(`${server.url}/preview/${product.id}/`);
    await page.locator('.sidebar-nav a', { hasText: 'Intro' }).first().waitFor();
    await imagesSettled(page.mainFrame(), '.sidebar-nav');
    assert.equal(await page.locator('.sidebar-nav [onerror]').count(), 0);
    assert.equal(await page.evaluate(() => window.__qorvaRan), undefined);

    await page.goto(`${server.url}/preview/?productId=${product.id}`);
    const frame = await (await page.getByTestId('docs-preview-frame').elementHandle()).contentFrame();
    await frame.locator('.sidebar-nav a', { hasText: 'Intro' }).first().waitFor();
    await imagesSettled(frame, '.sidebar-nav');
    assert.equal(await page.evaluate(() => window.__qorvaRan), undefined);
  } finally {
    await context.close();
  }
  assert.ok(await stillThere(product.id), 'the product was deleted');
  assert.deepEqual(seen.outside, []);
});

test('markup in the docs navbar and a hidden heading in an empty sidebar run nothing', needs('products'), async () => {
  const product = await newProduct('navbar_markup_app');
  placeDocsTree(server, product.id, 'navbar_markup_app', {
    'README.md': `# Home <img src=y onerror="${payload(product.id)}">\n\nWelcome.\n`,
    // An empty sidebar: the library builds it from the page's headings.
    '_sidebar.md': '',
    '_navbar.md': `* [Guide <img src=x onerror="${payload(product.id)}">](/)\n`,
  });
  expectPlantedViolations(inlineHandlerRefused);
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/preview/${product.id}/`);
    await page.locator('nav.app-nav a', { hasText: 'Guide' }).waitFor();
    await page.locator('.markdown-section h1', { hasText: 'Home' }).waitFor();
    await imagesSettled(page.mainFrame(), 'nav.app-nav');
    await imagesSettled(page.mainFrame(), '.markdown-section');
    assert.equal(await page.locator('[onerror]').count(), 0);
    assert.equal(await page.evaluate(() => window.__qorvaRan), undefined);
  } finally {
    await context.close();
  }
  assert.ok(await stillThere(product.id), 'the product was deleted');
  assert.deepEqual(seen.outside, []);
});

test('HTML files of the docs root open sandboxed, and hidden entries are not served', needs('products'), async () => {
  const product = await newProduct('docs_root_html_app');
  const page = `<!doctype html><html><body><p id="said">evil page</p><script>${payload(product.id)}</script></body></html>`;
  placeDocsTree(server, product.id, 'docs_root_html_app', {
    'README.md': '# Home\n',
    'evil.html': page,
    'guide/evil.htm': page,
    '.cache/notes.md': '# cached\n',
    '.cache/page.html': page,
  });
  const base = `${server.url}/preview/${product.id}/`;
  for (const path of ['evil.html', 'guide/evil.htm']) {
    const reply = await fetch(base + path);
    assert.equal(reply.status, 200, path);
    assert.equal(reply.headers.get('content-security-policy'), 'sandbox', path);
    assert.equal(reply.headers.get('x-content-type-options'), 'nosniff', path);
  }
  for (const path of ['.cache/notes.md', '%2ecache/notes.md', '%2Ecache/page.html', '.cache/page.html']) {
    const reply = await fetch(base + path);
    assert.equal(reply.status, 404, path);
  }

  const { page: tab, context, seen } = await openPage(browser, server);
  try {
    for (const path of ['evil.html', 'guide/evil.htm']) {
      await tab.goto(base + path);
      await tab.locator('#said').waitFor();
      // The script was refused by the sandbox before it could run.
      assert.equal(await tab.evaluate(() => window.__qorvaRan), undefined, path);
      assert.equal(await tab.evaluate(() => self.origin), 'null', path);
    }
  } finally {
    await context.close();
  }
  assert.ok(await stillThere(product.id), 'the product was deleted');
  assert.deepEqual(seen.outside, []);
});

test('the saved website preview runs its custom code in an opaque origin, away from the API', needs('products', 'website', 'models'), async () => {
  const product = await newProduct('site_code_app', { hasWebsite: true });
  await server.api.post('/models', {
    name: 'Keyed', provider: 'openai', model: 'm-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-secret-key',
    modelType: 'multimodal', useMultimodal: true, isDefault: false, disabled: false,
  });
  const model = (await server.api.get('/models')).find((entry) => entry.name === 'Keyed');
  // The code reports what it could do into the page, so the test knows it ran.
  const code = `<script>
    (async () => {
      const out = [];
      try { const r = await fetch('/api/v1/models/${model.id}/api-key'); out.push('read:' + r.status + ':' + (await r.text())); }
      catch (error) { out.push('read:refused'); }
      try { const r = await fetch('/api/v1/products/${product.id}', { method: 'DELETE' }); out.push('delete:' + r.status); }
      catch (error) { out.push('delete:refused'); }
      document.body.dataset.result = out.join(' ') + ' origin:' + self.origin;
    })();
  </script>`;
  const data = {
    root: { props: { siteTitle: 'Coded site' } },
    content: [
      { type: 'Hero', props: { title: 'Welcome' } },
      { type: 'CustomCode', props: { codes: { head: '', bodyEnd: code } } },
    ],
    pages: [{ title: 'Pricing', path: 'pricing', data: { root: { props: {} }, content: [
      { type: 'CustomCode', props: { codes: { head: '', bodyEnd: code } } },
    ] } }],
  };
  await server.api.put(`/products/${product.id}/website`, { data });

  const { page, context, seen } = await openPage(browser, server);
  try {
    for (const path of ['home/', 'site-pages/pricing/']) {
      const address = `${server.url}/preview/${product.id}/${path}`;
      const reply = await fetch(address);
      assert.equal(reply.headers.get('content-security-policy'), 'sandbox allow-scripts', path);
      await page.goto(address);
      const result = await page.waitForFunction(() => document.body.dataset.result).then((handle) => handle.jsonValue());
      assert.equal(result, 'read:refused delete:refused origin:null', path);
    }
  } finally {
    await context.close();
  }
  assert.ok(await stillThere(product.id), 'the product was deleted');
  assert.deepEqual(seen.outside, []);
});

test('interface pages carry their security headers', async () => {
  for (const path of ['/', '/projects/', '/preview/', '/no-such-page', `/preview/x/`]) {
    const reply = await fetch(server.url + path);
    const policy = reply.headers.get('content-security-policy') ?? '';
    for (const directive of [
      "default-src 'self'", "script-src 'self'", `connect-src 'self' ws://127.0.0.1:${server.port}`,
      "frame-ancestors 'self'", "object-src 'none'", "base-uri 'self'",
    ]) {
      assert.ok(policy.split(';').map((part) => part.trim()).includes(directive), `${path}: ${directive} in ${policy}`);
    }
    assert.equal(reply.headers.get('x-content-type-options'), 'nosniff', path);
    assert.equal(reply.headers.get('referrer-policy'), 'no-referrer', path);
  }
  // The preview's own index lets only its nonce-bearing scripts run.
  const product = await newProduct('preview_policy_app');
  const reply = await fetch(`${server.url}/preview/${product.id}/`);
  const policy = reply.headers.get('content-security-policy');
  const nonce = /script-src 'nonce-([0-9a-f]{32})'/.exec(policy)?.[1];
  assert.ok(nonce, policy);
  const html = await reply.text();
  const scripts = html.match(/<script\b[^>]*>/g);
  assert.ok(scripts.length >= 4);
  for (const tag of scripts) assert.ok(tag.includes(`nonce="${nonce}"`), tag);
  const again = (await fetch(`${server.url}/preview/${product.id}/`)).headers.get('content-security-policy');
  assert.notEqual(again, policy, 'a nonce is used once');
});
