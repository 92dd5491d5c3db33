// The publishing page against the real server, the real runner and the fake
// platform: without a platform it says so; with one and a signed-in user it
// exports the docs, uploads them as a release, follows the publish job to
// "succeeded" and shows the site live; a release rolls back and the
// publication is withdrawn, each after a confirmation. A product with a
// website publishes it: the website at the root, the docs under "docs/".
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  launchBrowser, needs, openPage, placeDocsTree, screenshot, signInOnPlatform, startFakePlatform, startServer,
} from './harness.mjs';

// One browser for both cases; each has a server of its own, with and without a platform.
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const step = (method, path, body, more = {}) => ({ method, path, body: JSON.stringify(body), ...more });

const user = {
  id: 'u-1', email: 'writer@example.com', status: 'active',
  createdAt: '2026-12-01T00:00:00.000Z', updatedAt: '2026-12-01T00:00:00.000Z', lastLoginAt: null,
};
const release = (id, activatedAt = null) => ({
  id, projectId: 'p', subdomain: 'Acme.Platform.test', objectPrefix: 'o', manifestSha256: 'm',
  status: activatedAt ? 'active' : 'uploaded', createdAt: '2026-12-17T10:00:00.000Z', activatedAt,
});
const job = (id, status, stage = 'publish') => ({
  id, releaseId: 11, kind: 'publish', stage, status, errorCode: null, errorMessage: null, retryable: false,
  createdAt: 'c', updatedAt: 'u',
});

// A server on the fake platform with the user signed in.
async function signedInServer(platform) {
  const server = await startServer({
    QORVA_PLATFORM_URL: platform.url,
    QORVA_PUBLISHING_POLL_MS: '200',
    QORVA_NODE_BIN: process.env.QORVA_RUNNER_NODE,
    QORVA_AGENT_QORVA_ROOT: process.env.QORVA_RUNNER_ROOT,
  });
  try {
    await signInOnPlatform(platform, server, user);
    return server;
  } catch (error) {
    await server.stop();
    platform.stop();
    throw error;
  }
}

// A product with a home page and one chapter.
async function productWithDocs(server, name, more = {}) {
  const product = await server.api.post('/products', {
    name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:8080/', ...more,
  });
  placeDocsTree(server, product.id, name, {
    'README.md': `# ${name}\n\nWelcome.\n`,
    '_sidebar.md': '* [Setup](chapters/1.md)\n',
    'chapters/1.md': '# Setup\n\nRun it.\n',
  });
  return product;
}

test('without a platform the publishing page says that nothing can be published', needs('account'), async () => {
  const server = await startServer();
  const { page, context, seen } = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/admin/publishing/`);
    await page.getByTestId('publishing-disabled').waitFor();
    assert.equal(await page.getByTestId('release-card').count(), 0);
  } finally {
    await context.close();
    await server.stop();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('publish a release, see it live, roll back and withdraw', needs('account', 'products'), async () => {
  assert.ok(process.env.QORVA_RUNNER_NODE, 'QORVA_RUNNER_NODE is not set');
  const platform = await startFakePlatform();
  const server = await signedInServer(platform);
  const { page, context, seen } = await openPage(browser, server);
  try {
    const product = await productWithDocs(server, 'Acme');

    await platform.script([
      step('GET', '/subdomain', null),
      step('GET', '/subdomain', {
        projectId: 'p', prefix: 'acme', fullDomain: 'acme.platform.test', cnameTarget: 'edge.platform.test',
        status: 'ready', activeReleaseId: 11, createdAt: 'c', updatedAt: 'u',
      }, { repeat: true }),
      step('GET', '/custom-domain', null, { repeat: true }),
      step('GET', '/releases', []),
      step('GET', '/releases', [release(11, '2026-12-17T10:01:00.000Z')], { repeat: true }),
      step('POST', '/api/v1/client/deployments', { release: release(11), job: job(21, 'queued') }),
      step('GET', '/api/v1/client/jobs/21', job(21, 'running', 'upload')),
      step('GET', '/api/v1/client/jobs/21', job(21, 'succeeded', 'done'), { repeat: true }),
      step('POST', '/api/v1/client/releases/11/rollback', { release: release(11), job: job(22, 'succeeded', 'done') }),
      step('DELETE', '/subdomain', {
        projectId: 'p', prefix: 'acme', fullDomain: 'acme.platform.test', cnameTarget: 'edge.platform.test',
        status: 'released', createdAt: 'c', updatedAt: 'u',
      }),
    ]);

    await page.goto(`${server.url}/admin/publishing/?productId=${product.id}`);
    await page.getByTestId('publishing-status').getByText(user.email).waitFor();
    // Nothing published yet, so nothing to withdraw.
    await page.getByTestId('site').waitFor();
    await page.getByTestId('releases').getByText('还没有版本').or(page.getByTestId('releases').locator('table')).first().waitFor();
    assert.equal(await page.getByTestId('site').getByRole('button', { name: '撤下发布' }).count(), 0, 'Withdraw offered before anything was published');
    await page.getByTestId('release-card').getByRole('button', { name: '导出并发布' }).click();
    const live = page.getByTestId('release-live');
    await live.waitFor().catch(async (error) => {
      await screenshot(page, 'publishing-release-failed');
      throw new Error(`${error.message}\npage: ${await page.locator('main').innerText()}`);
    });
    assert.equal(await page.getByTestId('publish-job').first().getAttribute('data-status'), 'succeeded');
    assert.match(await live.innerText(), /acme\.platform\.test/);
    await screenshot(page, 'publishing-live');

    const requests = await platform.requests();
    const upload = requests.find((r) => r.target.endsWith('/api/v1/client/deployments'));
    assert.ok(upload, 'the release was uploaded');
    assert.deepEqual(upload.multipart.parts.map((part) => part.name), ['projectId', 'projectName', 'language', 'email', 'bundle']);
    assert.equal(upload.multipart.parts[3].value, user.email);
    assert.equal(upload.multipart.parts[4].contentType, 'application/zip');
    assert.equal(upload.headers.authorization, 'Bearer session-token');

    // The release list came back after the job settled; a rollback asks first.
    const row = page.getByTestId('releases').getByTestId('release-11');
    await row.getByRole('button', { name: '回滚到此版本' }).click();
    await page.locator('[role="dialog"][data-asks="publishing.rollback"]').getByRole('button', { name: '回滚到此版本' }).click();
    await page.getByTestId('releases').getByTestId('publish-job').waitFor();

    // A site id against the rules is refused under its field, before the platform is asked.
    const site = page.getByTestId('site');
    await site.locator('#site-id').fill('my_docs');
    await site.getByRole('button', { name: '检查可用性' }).click();
    await site.getByRole('alert').filter({ hasText: '站点标识不符合规则' }).waitFor();

    // The subdomain the platform reports is shown; withdrawing asks first.
    await page.getByTestId('subdomain').getByText('acme.platform.test').waitFor();
    await page.getByTestId('site').getByRole('button', { name: '撤下发布' }).click();
    await page.locator('[role="dialog"][data-asks="publishing.withdraw"]').getByRole('button', { name: '撤下发布' }).click();
    await page.getByText('已撤下 acme.platform.test').waitFor();

    const after = await platform.requests();
    assert.ok(after.some((r) => r.method === 'POST' && r.target.endsWith('/api/v1/client/releases/11/rollback')));
    assert.ok(after.some((r) => r.method === 'DELETE' && r.target.endsWith('/subdomain')));
    assert.ok(!after.some((r) => r.target.includes('/availability')));
    const stored = await server.api.get(`/products/${product.id}`);
    assert.equal(stored.publishedSiteId, null);
  } finally {
    await context.close();
    await server.stop();
    platform.stop();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('a product with a website is published with the website at the root and the docs under docs/', needs('account', 'products'), async () => {
  assert.ok(process.env.QORVA_RUNNER_NODE, 'QORVA_RUNNER_NODE is not set');
  const platform = await startFakePlatform();
  const server = await signedInServer(platform);
  const { page, context, seen } = await openPage(browser, server);
  try {
    const product = await productWithDocs(server, 'Parcel', { hasWebsite: true });
    await platform.script([
      step('GET', '/subdomain', {
        projectId: 'p', prefix: 'parcel', fullDomain: 'parcel.platform.test', cnameTarget: 'edge.platform.test',
        status: 'ready', activeReleaseId: 11, createdAt: 'c', updatedAt: 'u',
      }, { repeat: true }),
      step('GET', '/custom-domain', null, { repeat: true }),
      step('GET', '/releases', [], { repeat: true }),
      step('POST', '/api/v1/client/deployments', { release: release(11), job: job(21, 'succeeded', 'done') }),
      step('POST', '/api/v1/client/sites', {
        siteId: 'parcel', releaseId: 12, url: 'https://platform.test/parcel/', path: '/parcel/', fileCount: 9,
        releasedAt: '2026-12-17T10:02:00.000Z',
      }),
    ]);

    await page.goto(`${server.url}/admin/publishing/?productId=${product.id}`);
    await page.getByTestId('publishing-status').getByText(user.email).waitFor();
    await page.getByTestId('release-card').getByRole('button', { name: '导出并发布' }).click();
    await page.getByTestId('release-live').waitFor().catch(async (error) => {
      await screenshot(page, 'publishing-website-release-failed');
      throw new Error(`${error.message}\npage: ${await page.locator('main').innerText()}`);
    });

    // The site under its own id: its website at /parcel/, its docs at /parcel/docs/.
    const site = page.getByTestId('site');
    await site.locator('#site-id').fill('parcel');
    await site.getByRole('button', { name: '导出并发布站点' }).click();
    await page.getByText('站点 parcel 已发布').waitFor();

    const requests = await platform.requests();
    const bundles = ['/api/v1/client/deployments', '/api/v1/client/sites'].map((path) => {
      const upload = requests.find((r) => r.method === 'POST' && r.target.endsWith(path));
      assert.ok(upload, `nothing was uploaded to ${path}`);
      return upload.multipart.parts.find((part) => part.name === 'bundle');
    });
    for (const bundle of bundles) {
      const entries = bundle.entries;
      assert.ok(Array.isArray(entries), 'the bundle is a ZIP archive');
      for (const name of ['index.html', 'website-assets/qorva-logo.png', 'docs/index.html', 'docs/chapters/1/index.html']) {
        assert.ok(entries.includes(name), `${name} is not in the archive: ${entries.join(', ')}`);
      }
      assert.ok(!entries.includes('docs/docs/index.html'));
    }
  } finally {
    await context.close();
    await server.stop();
    platform.stop();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

// Where the keyboard is, as a short name; "the page itself" when nowhere.
const focusName = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'the page itself';
  return `${at.tagName.toLowerCase()}${at.id ? `#${at.id}` : ''} "${(at.getAttribute('aria-label') || at.textContent || '').trim().slice(0, 40)}"`;
});

test('releasing the subdomain asks first and says what it did; by the keyboard the focus follows release, allocate and publish', needs('account', 'products'), async () => {
  const platform = await startFakePlatform();
  const server = await signedInServer(platform);
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  const allocated = (prefix) => ({
    projectId: 'p', prefix, fullDomain: `${prefix}.platform.test`, cnameTarget: 'edge.platform.test',
    status: 'ready', activeReleaseId: null, createdAt: 'c', updatedAt: 'u',
  });
  try {
    const product = await productWithDocs(server, 'Acme');
    await platform.script([
      step('GET', '/subdomain', allocated('acme')),
      step('GET', '/subdomain', allocated('acme2'), { repeat: true }),
      step('GET', '/custom-domain', null, { repeat: true }),
      step('GET', '/releases', [], { repeat: true }),
      step('DELETE', '/subdomain', { ...allocated('acme'), status: 'released' }),
      step('PUT', '/subdomain', allocated('acme2')),
      step('POST', '/api/v1/client/deployments', { release: release(11), job: job(21, 'queued') }),
      step('GET', '/api/v1/client/jobs/21', job(21, 'succeeded', 'done'), { repeat: true }),
    ]);
    await page.goto(`${server.url}/admin/publishing/?productId=${product.id}`);
    const card = page.getByTestId('subdomain');
    await card.getByText('acme.platform.test').waitFor();
    const deletes = async () => (await platform.requests()).filter((r) => r.method === 'DELETE' && r.target.endsWith('/subdomain')).length;

    // The release asks before anything is released, and a cancel keeps the address.
    await card.getByRole('button', { name: 'Release the subdomain' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.locator('[role="dialog"][data-asks="publishing.releaseSubdomain"]');
    await dialog.getByText('acme.platform.test goes back to the platform').waitFor();
    assert.equal(await deletes(), 0, 'released before the question was answered');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await deletes(), 0);
    await card.getByText('acme.platform.test').waitFor();

    // Answered: released, said, and the keyboard is on the prefix of a new one.
    await card.getByRole('button', { name: 'Release the subdomain' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Release the subdomain' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('acme.platform.test released').waitFor();
    assert.equal(await deletes(), 1);
    await page.waitForFunction(() => document.activeElement?.id === 'subdomain-prefix').catch(async () => {
      throw new Error(`after the release the focus is on ${await focusName(page)}`);
    });

    // Allocated: the keyboard goes on at the new address's Verify.
    await page.keyboard.type('acme2');
    await card.getByRole('button', { name: 'Allocate' }).focus();
    await page.keyboard.press('Enter');
    await card.getByText('acme2.platform.test').waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'subdomain-verify').catch(async () => {
      throw new Error(`after "Allocate" the focus is on ${await focusName(page)}`);
    });

    // Published: the keyboard is on the live address, even when the release
    // took so long to start that the focus went on to the card's heading
    // while its button was disabled.
    let letStart;
    const startHeld = new Promise((resolve) => {
      letStart = resolve;
    });
    await page.route('**/publishing/releases', async (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      await startHeld;
      return route.fallback();
    });
    await page.getByTestId('release-card').getByRole('button', { name: 'Export and publish' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H2'
      && !!document.activeElement.closest('[data-testid="release-card"]')).catch(async () => {
      throw new Error(`while the release starts the focus is on ${await focusName(page)}`);
    });
    letStart();
    await page.getByTestId('release-live').waitFor();
    await page.waitForFunction(() => !!document.activeElement?.closest('[data-testid="release-live"]')).catch(async () => {
      throw new Error(`after "Export and publish" the focus is on ${await focusName(page)}`);
    });
  } finally {
    await context.close();
    await server.stop();
    platform.stop();
  }
  assert.deepEqual(seen.outside, []);
  assert.deepEqual(seen.pageErrors, []);
});

test('removing the custom domain asks first: Escape and Cancel keep it, the answer removes it', needs('account', 'products'), async () => {
  const platform = await startFakePlatform();
  const server = await signedInServer(platform);
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  const binding = {
    projectId: 'p', hostname: 'docs.acme.example', kind: 'cname', status: 'active', dnsRecords: [], cnameTarget: 'edge.platform.test',
    httpsUrl: 'https://docs.acme.example', failureType: null, lastError: null, certificate: null, createdAt: 'c', updatedAt: 'u',
  };
  try {
    const product = await productWithDocs(server, 'Domain');
    await platform.script([
      step('GET', '/subdomain', null, { repeat: true }),
      step('GET', '/custom-domain', binding, { repeat: true }),
      step('GET', '/releases', [], { repeat: true }),
      step('DELETE', '/custom-domain', { ...binding, status: 'removed' }),
    ]);
    await page.goto(`${server.url}/admin/publishing/?productId=${product.id}`);
    const card = page.getByTestId('custom-domain');
    await card.getByText('docs.acme.example').waitFor();
    const removals = async () => (await platform.requests()).filter((r) => r.method === 'DELETE' && r.target.endsWith('/custom-domain')).length;
    const dialog = page.locator('[role="dialog"][data-asks="publishing.removeDomain"]');
    for (const leave of ['Escape', 'Cancel']) {
      await card.getByRole('button', { name: 'Remove the custom domain' }).click();
      await dialog.getByText('docs.acme.example').waitFor();
      if (leave === 'Escape') await page.keyboard.press('Escape');
      else await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await removals(), 0, `${leave}: nothing removed`);
      await card.getByText('docs.acme.example').waitFor();
    }
    await card.getByRole('button', { name: 'Remove the custom domain' }).click();
    await dialog.locator('.modal-foot button').last().click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await removals(), 1);
    await card.getByText('docs.acme.example').waitFor({ state: 'detached' });
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
    await server.stop();
    platform.stop();
  }
});
