// Batch exploration on the writing page. The page's "/ws" passes through the
// test, which records every command the page sends and every message the
// server answers, and can hand the page messages of its own as if the server
// had sent them: a batch shown from such updates renders its items, counters
// and localised texts, its controls send their commands to the real server
// and show its refusals, and a reconnect keeps only a batch that the
// server's replay still names. Against the real batch service: a start at the
// home node is refused with the server's message, and a started batch is
// shown, blocks a second start and is cancelled from the page. When a worker
// explores it, its item session stays up because the stand-in runner never
// answers the browser launch.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  browser, focusStaysInBox, markFocusBox, needs, openPage, screenshot, seedExtractionRun, server, startServer, until, uploadChapterImage,
  useServerAndBrowser,
} from './harness.mjs';

const runnerDirs = [];
// A server's environment whose browser runner is the stand-in that never
// answers the browser launch.
function silentRunnerEnv() {
  assert.ok(process.env.QORVA_FAKE_RUNNER, 'QORVA_FAKE_RUNNER is not set');
  const runnerDir = mkdtempSync(join(tmpdir(), 'qorva-batch-runner-'));
  runnerDirs.push(runnerDir);
  mkdirSync(join(runnerDir, 'runner'));
  writeFileSync(join(runnerDir, 'runner', 'runner.js'), '// the stand-in runner ignores its script\n');
  writeFileSync(join(runnerDir, 'answers.json'), JSON.stringify({ 'browser launch': [{ silent: true }] }));
  return {
    QORVA_NODE_BIN: process.env.QORVA_FAKE_RUNNER,
    QORVA_AGENT_QORVA_ROOT: join(runnerDir, 'runner'),
    QORVA_CHROME_PATH: join(runnerDir, 'runner', 'runner.js'),
    FAKE_RUNNER_ANSWERS: join(runnerDir, 'answers.json'),
  };
}
useServerAndBrowser(silentRunnerEnv);
after(() => {
  for (const dir of runnerDirs) rmSync(dir, { recursive: true, force: true });
});

// A product whose outline comes from a stored extraction run.
async function productWithOutline(name, target = server, modules = [{ name: '账户管理', features: [{ name: '登录' }, { name: '注销' }] }]) {
  const product = await target.api.post('/products', {
    name, environment: 'local', documentLanguage: 'zh-CN', accessUrl: 'http://127.0.0.1:9/',
  });
  const runId = seedExtractionRun(target, product.id, modules);
  const outline = await target.api.post(`/generation/products/${product.id}/outline/generate`, { runId });
  const nodes = {};
  const walk = (list) => list.forEach((node) => { nodes[node.title] = node; walk(node.children); });
  walk(outline.nodes);
  return { product, documentId: outline.document.id, nodes, outline };
}

// Set up before the page loads. `afterReplay`, when set, is handed to the
// page right after the next connection's replayed exploration events, where
// the server puts the active batch.
async function relay(page) {
  const state = { commands: [], received: [], connections: 0, current: null, afterReplay: null, answer: null };
  await page.routeWebSocket(/\/ws$/, (ws) => {
    const upstream = ws.connectToServer();
    state.connections += 1;
    state.current = ws;
    ws.onMessage((text) => {
      const command = JSON.parse(String(text));
      state.commands.push(command);
      // A command the test answers itself never reaches the server.
      const answer = state.answer?.(command);
      if (answer) ws.send(JSON.stringify(answer));
      else upstream.send(text);
    });
    upstream.onMessage((text) => {
      ws.send(text);
      const event = JSON.parse(String(text));
      state.received.push(event);
      if (event.type === 'exploration.events' && state.afterReplay) {
        ws.send(JSON.stringify(state.afterReplay));
        state.afterReplay = null;
      }
    });
  });
  return {
    state,
    push: (event) => state.current.send(JSON.stringify(event)),
    command: (type) => until(`the page to send ${type}`, () => state.commands.findLast((command) => command.type === type)),
    reply: (requestId) => until(`the reply to ${requestId}`, () => state.received.find((event) => event.requestId === requestId)),
  };
}

const BATCH_ID = 'exploration-batch-1-1767225600000';

function item(position, title, status, extra = {}) {
  return {
    id: `${BATCH_ID}-${position}`, position, nodeId: 100 + position, nodeKind: 'feature', title, status,
    sessionId: null, failureType: null, message: null, startedAt: null, finishedAt: null, ...extra,
  };
}

// A running batch: one feature done, one left out at the user's request (its
// text came with a localised companion), one exploring, one waiting.
function runningBatch(productId, documentId) {
  return {
    id: BATCH_ID, planId: 'plan-7d8a3c52-0b7e-4f55-9a55-3c3a40d2f001', productId, documentId, rootNodeId: null,
    rootKind: 'document', status: 'running', pauseReason: null, total: 4, completed: 2, succeeded: 1, failed: 0, skipped: 1,
    currentItemId: `${BATCH_ID}-3`,
    items: [
      item(1, '登录', 'succeeded', { sessionId: 11 }),
      item(2, '注销', 'skipped', {
        failureType: 'user.ignored', message: 'Ignored at the user\'s request: 注销',
        messageI18n: { code: 'server.exploration.batchIgnoredFeature', params: { title: '注销' }, fallback: 'Ignored at the user\'s request: 注销' },
      }),
      item(3, '修改密码', 'running', { sessionId: 13 }),
      item(4, '找回密码', 'pending'),
    ],
    error: null, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:05.000Z',
  };
}

const progress = (page) => page.getByTestId('exploration-batch-progress');
const itemRow = (page, position) => page.locator(`[data-testid="exploration-batch-item"][data-item-id="${BATCH_ID}-${position}"]`);

// The interface's own words for the refusals these tests meet.
const REFUSAL_TEXTS = {
  'exploration.batchNotFound': '批量探索不存在',
  'exploration.batchUnsupportedLevel': '这一级节点不能探索',
};

// The refusal shown on the page is explained by its code, with the code beside it.
async function assertRefusalShown(page, reply) {
  assert.equal(reply.type, 'exploration.batch.failed');
  const notice = page.getByTestId('exploration-batch-refusal');
  assert.ok(REFUSAL_TEXTS[reply.error.code], `no text expected for ${reply.error.code}`);
  await notice.getByText(REFUSAL_TEXTS[reply.error.code]).waitFor();
  assert.match(await notice.innerText(), new RegExp(reply.error.code.replaceAll('.', '\\.')));
}

test('a batch from the server\'s updates shows its items and counters, and its controls answer with the server\'s refusals', needs('products', 'outline'), async () => {
  const { product, documentId } = await productWithOutline('batch_view_app');
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relay(page);
  try {
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    await page.getByTestId('exploration-batch-start').waitFor();
    await until('the first replay', () => socket.state.received.some((event) => event.type === 'exploration.events'));

    const running = runningBatch(product.id, documentId);
    socket.push({ type: 'exploration.batch.updated', batch: running });
    await progress(page).and(page.locator('[data-status="running"]')).waitFor();
    assert.equal(await page.getByTestId('exploration-batch-item').count(), 4);
    for (const [position, status] of [[1, 'succeeded'], [2, 'skipped'], [3, 'running'], [4, 'pending']]) {
      assert.equal(await itemRow(page, position).getAttribute('data-status'), status, `item ${position}`);
    }
    assert.equal(await page.getByTestId('exploration-batch-counters').innerText(), '已完成 2/4 · 成功 1 · 失败 0 · 跳过 1');
    assert.equal(await page.getByTestId('exploration-batch-current').innerText(), '修改密码');
    // the companion's code is shown in the interface's language, not the English fallback
    assert.equal(await itemRow(page, 2).getByTestId('exploration-batch-item-message').innerText(), '已按用户要求忽略「注销」');
    assert.equal(await page.getByTestId('exploration-batch-start').count(), 0, 'no second start while a batch is active');
    await screenshot(page, 'exploration-batch-running');

    // Pause goes to the server, which knows no such batch.
    await page.getByTestId('exploration-batch-controls').getByRole('button', { name: '暂停' }).click();
    const pause = await socket.command('exploration.batch.pause');
    assert.equal(pause.batchId, BATCH_ID);
    await assertRefusalShown(page, await socket.reply(pause.requestId));

    // The worker stopped the batch for the user: the reason, the blocked item's
    // localised text, and the resume with its mode and new notes.
    const paused = {
      ...running, status: 'paused', pauseReason: 'intervention', updatedAt: '2026-01-01T00:00:09.000Z',
      items: running.items.map((entry) => (entry.position === 3 ? {
        ...entry, status: 'blocked', failureType: 'model.billingRequired',
        message: 'Stopped. Resolve the issue, then retry the current feature.',
        messageI18n: { code: 'server.exploration.stoppedRetryCurrent', params: {}, fallback: 'Stopped. Resolve the issue, then retry the current feature.' },
      } : entry)),
    };
    socket.push({ type: 'exploration.batch.updated', batch: paused });
    await progress(page).and(page.locator('[data-status="paused"]')).waitFor();
    assert.equal(await page.getByTestId('exploration-batch-pause-reason').innerText(), '需要处理问题后继续');
    assert.equal(await itemRow(page, 3).getByTestId('exploration-batch-item-message').innerText(), '已停止，处理问题后可重试当前功能');
    await page.locator('#batch-resume-mode').selectOption('restart');
    await page.locator('#batch-resume-notes').fill('  不要进入支付页面  ');
    await page.getByTestId('exploration-batch-controls').getByRole('button', { name: '继续' }).click();
    const resume = await socket.command('exploration.batch.resume');
    assert.deepEqual({ batchId: resume.batchId, mode: resume.mode, notes: resume.notes },
      { batchId: BATCH_ID, mode: 'restart', notes: '  不要进入支付页面  ' });
    await assertRefusalShown(page, await socket.reply(resume.requestId));
    assert.equal(await page.locator('#batch-resume-notes').inputValue(), '  不要进入支付页面  ', 'a refused resume keeps the notes');

    // An older update arriving late does not undo the newer state.
    socket.push({ type: 'exploration.batch.updated', batch: { ...running, updatedAt: '2026-01-01T00:00:07.000Z' } });

    // Cancel asks first, then goes to the server.
    await page.getByTestId('exploration-batch-controls').getByRole('button', { name: '取消批量探索' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消批量探索' }).click();
    const cancel = await socket.command('exploration.batch.cancel');
    assert.equal(cancel.batchId, BATCH_ID);
    await assertRefusalShown(page, await socket.reply(cancel.requestId));
    assert.equal(await progress(page).getAttribute('data-status'), 'paused', 'the late older update was ignored');

    // Reconnecting: the server's replay names the batch, with its newer state.
    socket.state.afterReplay = {
      type: 'exploration.batch.updated',
      batch: { ...paused, status: 'running', pauseReason: null, updatedAt: '2026-01-01T00:00:20.000Z' },
    };
    await socket.state.current.close();
    await until('the page to reconnect', () => socket.state.connections === 2);
    await progress(page).and(page.locator('[data-status="running"]')).waitFor();
    assert.equal(socket.state.afterReplay, null);

    // Reconnecting again: the replay has no active batch any more, so the page
    // stops showing it and offers a new start.
    await socket.state.current.close();
    await until('the page to reconnect', () => socket.state.connections === 3);
    await progress(page).waitFor({ state: 'detached' });
    await page.getByTestId('exploration-batch-start').waitFor();
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// A batch that ended on a failure says why in the interface's language,
// from the failure's code (the server's own message is English), for the
// feature that failed, for those skipped after it and for the batch; the
// start names each node's level as the outline does.
const FAILED_TEXTS = [
  {
    locale: 'zh-CN', levels: ['首页（首页）', '账户管理（模块）', '登录（功能）', '注销（功能）'],
    failed: '无法连接到模型服务：请检查模型的服务地址和网络，然后重试',
    skipped: '前序功能失败，已跳过：无法连接到模型服务：请检查模型的服务地址和网络，然后重试',
  },
  {
    locale: 'en-US', levels: ['首页 (Home)', '账户管理 (Module)', '登录 (Feature)', '注销 (Feature)'],
    failed: 'The model cannot be reached: check the model\'s service address and the network, then try again',
    skipped: 'Skipped after an earlier failure: The model cannot be reached: check the model\'s service address and the network, then try again',
  },
];
for (const texts of FAILED_TEXTS) test(`a failed batch words its reasons from their codes in ${texts.locale}`, needs('products', 'outline'), async () => {
  const { product, documentId } = await productWithOutline(`batch_failed_${texts.locale.replace('-', '_')}`);
  const { page, context, seen } = await openPage(browser, server, { locale: texts.locale });
  const socket = await relay(page);
  try {
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    await page.getByTestId('exploration-batch-start').waitFor();
    const options = (await page.locator('#batch-root option').allInnerTexts()).slice(1).map((label) => label.replace(/^\s+/, ''));
    assert.deepEqual(options, texts.levels);
    await until('the first replay', () => socket.state.received.some((event) => event.type === 'exploration.events'));

    socket.push({
      type: 'exploration.batch.updated',
      batch: {
        ...runningBatch(product.id, documentId), status: 'failed', total: 2, completed: 2, succeeded: 0, failed: 1, skipped: 1,
        currentItemId: null, error: 'Model unreachable.',
        items: [
          item(1, '登录', 'failed', { sessionId: 11, failureType: 'model.unreachable', message: 'Model unreachable.' }),
          item(2, '注销', 'skipped', { failureType: 'batch.aborted', message: '前序功能失败，已跳过：Model unreachable.' }),
        ],
      },
    });
    await progress(page).and(page.locator('[data-status="failed"]')).waitFor();
    assert.equal(await page.getByTestId('exploration-batch-error-text').innerText(), texts.failed);
    assert.equal(await itemRow(page, 1).getByTestId('exploration-batch-item-message').innerText(), texts.failed);
    assert.equal(await itemRow(page, 2).getByTestId('exploration-batch-item-message').innerText(), texts.skipped);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// A feature failed by the device: the batch's headline carries the device's
// reason, and the feature skipped after it says that same failure in the
// page's language, not the server's English text of it.
const DEVICE_TEXTS = [
  {
    locale: 'zh-CN', failed: '设备运行器失败',
    reason: '应用未能切换到设备前台：请解锁设备并确认应用可以打开。',
    headline: '设备运行器失败：应用未能切换到设备前台：请解锁设备并确认应用可以打开。',
    skipped: '前序功能失败，已跳过：设备运行器失败：应用未能切换到设备前台：请解锁设备并确认应用可以打开。',
  },
  {
    locale: 'en-US', failed: 'The device runner failed',
    reason: 'The app did not come to the front on the device. Unlock the device and check that the app opens.',
    headline: 'The device runner failed: The app did not come to the front on the device. Unlock the device and check that the app opens.',
    skipped: 'Skipped after an earlier failure: The device runner failed: The app did not come to the front on the device. Unlock the device and check that the app opens.',
  },
];
for (const texts of DEVICE_TEXTS) test(`a batch failed by the device says the reason in its headline and its skipped rows in ${texts.locale}`, needs('products', 'outline'), async () => {
  const { product, documentId } = await productWithOutline(`batch_device_${texts.locale.replace('-', '_')}`);
  const { page, context, seen } = await openPage(browser, server, { locale: texts.locale });
  const socket = await relay(page);
  try {
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    await page.getByTestId('exploration-batch-start').waitFor();
    await until('the first replay', () => socket.state.received.some((event) => event.type === 'exploration.events'));
    const detailI18n = { code: 'server.exploration.runnerReason.appNotForeground', fallback: 'The app did not come to the front on the device. Unlock the device and check that the app opens.' };
    socket.push({
      type: 'exploration.batch.updated',
      batch: {
        ...runningBatch(product.id, documentId), status: 'failed', total: 2, completed: 2, succeeded: 0, failed: 1, skipped: 1,
        currentItemId: null, error: 'Exploration runner failed.',
        items: [
          item(1, '登录', 'failed', { sessionId: 11, failureType: 'exploration.runnerFailed', message: 'Exploration runner failed.', detailI18n }),
          item(2, '注销', 'skipped', {
            failureType: 'batch.aborted', message: '前序功能失败，已跳过：Exploration runner failed.',
            messageI18n: { code: 'server.exploration.batchSkippedAfterFailure', params: { detail: 'Exploration runner failed.' }, fallback: 'Skipped after an earlier failure: Exploration runner failed.' },
          }),
        ],
      },
    });
    await progress(page).and(page.locator('[data-status="failed"]')).waitFor();
    assert.equal(await page.getByTestId('exploration-batch-error-text').innerText(), texts.headline);
    assert.equal(await itemRow(page, 1).getByTestId('exploration-batch-item-message').innerText(), `${texts.failed}\n${texts.reason}`);
    assert.equal(await itemRow(page, 2).getByTestId('exploration-batch-item-message').innerText(), texts.skipped);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// The server sends its step and error texts in English with a companion
// code; the page shows them in its language, parameters filled in, and the
// stage's state in words of that language too.
const LIVE_TEXTS = [
  { locale: 'zh-CN', idle: '空闲', step: '场景 1/3', error: '执行后截图失败：timeout', waiting: '正在启动受控设备', stageStatus: '等待用户', stage: '单会话智能探索' },
  { locale: 'en-US', idle: 'idle', step: 'Scenario 1/3', error: 'Screenshot after the action failed: timeout', waiting: 'Starting the controlled device', stageStatus: 'waiting for you', stage: 'Agent exploration' },
];
for (const texts of LIVE_TEXTS) test(`the live card shows the server's step, error and stage texts in ${texts.locale}`, async () => {
  const { page, context } = await openPage(browser, server, { locale: texts.locale });
  try {
    const ws = await relay(page);
    await page.goto(`${server.url}/document-creation/`);
    const card = page.getByTestId('exploration-live');
    await card.getByText(texts.idle, { exact: true }).waitFor();
    ws.push({
      type: 'exploration.toolbar-state',
      session: {
        status: 'running', deviceKind: 'browser', sessionId: 7, productId: 1, nodeId: 3, mode: 'auto', stepCount: 2,
        stage: 'agent-loop', stageStatus: 'waiting-user',
        lastStep: 'Scenario 1/3', lastStepI18n: { code: 'server.exploration.scenarioProgress', params: { completed: '1', total: '3' }, fallback: 'Scenario 1/3' },
        lastError: 'Screenshot after the action failed: timeout',
        lastErrorI18n: { code: 'server.exploration.afterScreenshotFailed', params: { detail: 'timeout' }, fallback: 'Screenshot after the action failed: timeout' },
        startedAt: null, finishedAt: null, updatedAt: null, canFinish: false, waitingUser: true,
        waitingReason: 'Starting the controlled device',
        waitingReasonI18n: { code: 'server.exploration.startingDevice', fallback: 'Starting the controlled device' },
      },
    });
    await card.getByText(texts.step).waitFor();
    await card.getByText(texts.error).waitFor();
    await card.getByText(texts.waiting).waitFor();
    await card.getByText(texts.stage).waitFor();
    assert.equal(await card.getByTestId('exploration-stage-status').innerText(), texts.stageStatus);
    if (texts.locale === 'zh-CN') assert.equal(await card.getByText('Starting the controlled device').count(), 0);
  } finally {
    await context.close();
  }
});

// A run that is launching offers no retry of a stage it has not begun; once
// the stage has failed, the retry is offered.
test('no stage retry is offered while a run launches', async () => {
  const product = await server.api.post('/products', { name: 'launching_app', environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/' });
  const base = {
    deviceKind: 'web', sessionId: 51, productId: product.id, nodeId: 3, mode: 'auto', stepCount: 0, stage: 'agent-loop',
    lastStep: null, lastError: null, startedAt: null, finishedAt: null, updatedAt: null, canFinish: false, contextNotes: [], remainingGaps: [], waitingUser: false,
  };
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  try {
    const ws = await relay(page);
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    const card = page.getByTestId('exploration-live');
    await card.getByText('idle', { exact: true }).waitFor();
    const states = [['launching', 'pending'], ['launching', undefined], ['ready', 'pending'], ['exploring', 'pending']];
    for (const [at, [status, stageStatus]] of states.entries()) {
      // Each state told apart by its last step, so the card is seen to have taken it.
      ws.push({ type: 'exploration.toolbar-state', session: { ...base, status, stageStatus, lastStep: `Starting, step ${at}` } });
      await card.getByText(`Starting, step ${at}`, { exact: true }).waitFor();
      assert.equal(await card.getByRole('button', { name: 'Retry this stage' }).count(), 0, `no retry while ${status}/${stageStatus}`);
    }
    ws.push({ type: 'exploration.toolbar-state', session: { ...base, status: 'ready', stageStatus: 'failed', lastError: 'The stage failed' } });
    await card.getByRole('button', { name: 'Retry this stage' }).waitFor();
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// One exploration runs at a time and every page hears its state: a product's
// Writing page shows it only while it is that product's. A failure of one
// product's run, with its retry, never shows on another's page.
test("a product's Writing page shows its own exploration, never another product's failure", async () => {
  const made = [];
  for (const name of ['own_web', 'own_phone']) {
    made.push(await server.api.post('/products', { name, environment: 'local', documentLanguage: 'en', accessUrl: 'http://127.0.0.1:9/' }));
  }
  const failedOnPhone = {
    status: 'ready', deviceKind: 'android', sessionId: 41, productId: made[1].id, nodeId: 3, mode: 'auto', stepCount: 1,
    stage: 'agent-loop', stageStatus: 'failed', lastStep: 'Retry the stage', lastError: 'The device runner failed',
    lastErrorCode: 'exploration.runnerFailed',
    lastErrorDetailI18n: { code: 'server.exploration.runnerReason.appNotForeground', fallback: 'The app did not come to the front on the device.' },
    startedAt: null, finishedAt: null, updatedAt: null, canFinish: false, contextNotes: [], remainingGaps: [], waitingUser: false,
  };
  const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
  try {
    const ws = await relay(page);
    for (const [product, shown] of [[made[0], false], [made[1], true]]) {
      await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
      const card = page.getByTestId('exploration-live');
      // The server's own state (nothing runs) first, then the phone product's failure.
      await card.getByText('idle', { exact: true }).waitFor();
      ws.push({ type: 'exploration.toolbar-state', session: failedOnPhone });
      if (shown) {
        await card.getByText('The app did not come to the front on the device.').waitFor();
        await card.getByRole('button', { name: 'Retry this stage' }).waitFor();
      } else {
        await card.getByText('No exploration of this product is running.').waitFor();
        assert.equal(await card.getByText('The app did not come to the front', { exact: false }).count(), 0);
        assert.equal(await card.getByRole('button', { name: 'Retry this stage' }).count(), 0);
      }
    }
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('the live card pauses and continues a running agent and shows what the agent reported', async () => {
  const { page, context, seen } = await openPage(browser, server);
  try {
    const ws = await relay(page);
    const sent = [];
    const base = {
      status: 'exploring', deviceKind: 'web', sessionId: 9, productId: 1, nodeId: 3, mode: 'auto', stepCount: 3,
      lastStep: 'Checking the page', lastError: null, startedAt: null, finishedAt: null, updatedAt: null, canFinish: false,
      workflow: 'agent-loop', stage: 'agent-loop', stageStatus: 'running', contextNotes: [], remainingGaps: [], waitingUser: false,
    };
    const pausedStep = {
      lastStep: '已暂停页面探索，完成人工操作后点击“干预完成继续”',
      lastStepI18n: { code: 'server.exploration.pausedForIntervention', fallback: 'Page exploration paused. Complete the manual steps, then choose continue.' },
    };
    const answers = {
      '/api/v1/explore/session/stage/pause': { ...base, ...pausedStep, stageStatus: 'paused' },
      '/api/v1/explore/session/stage/continue': {
        ...base, lastStep: '正在继续页面探索', lastStepI18n: { code: 'server.exploration.continuing', fallback: 'Continuing page exploration' },
      },
    };
    await page.route('**/api/v1/explore/session/stage/*', async (route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      sent.push({ method: request.method(), path, body: request.postData() });
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[path]) });
    });
    await page.goto(`${server.url}/document-creation/`);
    const card = page.getByTestId('exploration-live');
    await card.getByText('空闲').waitFor();
    ws.push({ type: 'exploration.toolbar-state', session: base });
    await card.getByTestId('exploration-pause').click();
    await card.getByTestId('exploration-resume').waitFor();
    assert.equal(await card.getByTestId('exploration-pause').count(), 0);
    await card.getByText('已暂停页面探索，完成人工操作后点击“干预完成继续”').waitFor();
    assert.equal(await card.getByRole('button', { name: '重试当前阶段' }).count(), 0, 'the paused agent is continued, not retried');
    await screenshot(page, 'exploration-live-paused');

    await card.getByTestId('exploration-resume').click();
    await card.getByTestId('exploration-pause').waitFor();
    await card.getByText('正在继续页面探索').waitFor();
    assert.deepEqual(sent.map(({ method, path }) => `${method} ${path}`),
      ['POST /api/v1/explore/session/stage/pause', 'POST /api/v1/explore/session/stage/continue']);
    assert.deepEqual(JSON.parse(sent[1].body), { notes: '', restartScenario: false });

    // Asked to pause while the agent has not acted yet: still running, but the continue is offered.
    ws.push({ type: 'exploration.toolbar-state', session: { ...base, ...pausedStep } });
    await card.getByTestId('exploration-resume').waitFor();
    assert.equal(await card.getByTestId('exploration-pause').count(), 0);

    // The run failed: the agent's summary and gaps are shown with the error.
    ws.push({
      type: 'exploration.toolbar-state',
      session: {
        ...base, status: 'ready', stageStatus: 'failed', lastError: 'Exploration agent loop document missing.',
        lastErrorCode: 'exploration.agentLoopDocumentMissing',
        contextNotes: ['The sign-in was refused, nothing was documented'],
        remainingGaps: ['Sign-in refused：Enter your e-mail and password.', 'No test account'],
      },
    });
    await card.getByText('exploration.agentLoopDocumentMissing').waitFor();
    assert.equal(await card.getByTestId('exploration-summary').innerText(), 'The sign-in was refused, nothing was documented');
    assert.deepEqual(await card.getByTestId('exploration-gaps').locator('li').allInnerTexts(),
      ['Sign-in refused：Enter your e-mail and password.', 'No test account']);
    assert.equal(await card.getByTestId('exploration-pause').count(), 0);
    assert.equal(await card.getByTestId('exploration-resume').count(), 0);
    await card.getByRole('button', { name: '重试当前阶段' }).waitFor();
    await screenshot(page, 'exploration-live-failed-with-report');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a start at the home node sends the chosen options and shows the server\'s refusal', needs('products', 'outline'), async () => {
  const { product, documentId, nodes } = await productWithOutline('batch_home_app');
  const home = Object.values(nodes).find((node) => node.kind === 'home');
  assert.ok(home, 'the outline has a home node');
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relay(page);
  try {
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    const form = page.getByTestId('exploration-batch-start');
    await form.waitFor();
    await page.locator('#batch-root').selectOption(String(home.id));
    await page.locator('#batch-notes').fill('忽略注销功能');
    await page.locator('#batch-missing-only').check();
    await form.getByRole('button', { name: '开始批量探索' }).click();
    const start = await socket.command('exploration.batch.start');
    assert.deepEqual(
      { ...start, requestId: undefined },
      {
        type: 'exploration.batch.start', requestId: undefined, productId: product.id, documentId,
        rootNodeId: home.id, explorationNotes: '忽略注销功能', missingOnly: true, overwriteExisting: false,
      },
    );
    const reply = await socket.reply(start.requestId);
    assert.equal(reply.error?.code, 'exploration.batchUnsupportedLevel');
    await assertRefusalShown(page, reply);
    await screenshot(page, 'exploration-batch-refused');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
  }
});

// A second client on its own socket, as another window would be.
async function otherClient() {
  const socket = new WebSocket(`${server.url.replace(/^http/, 'ws')}/ws`);
  const received = [];
  socket.addEventListener('message', (message) => received.push(JSON.parse(String(message.data))));
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', reject, { once: true });
  });
  return {
    send: (command) => socket.send(JSON.stringify(command)),
    reply: (requestId) => until(`the reply to ${requestId}`, () => received.find((event) => event.requestId === requestId)),
    close: () => socket.close(),
  };
}

test('a batch started on the page is shown live, blocks a second start, and is cancelled from the page', needs('products', 'outline'), async () => {
  const { product, documentId, nodes } = await productWithOutline('batch_run_app');
  const { page, context, seen } = await openPage(browser, server);
  const socket = await relay(page);
  const other = await otherClient();
  const watcher = await openPage(browser, server);
  try {
    await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    const form = page.getByTestId('exploration-batch-start');
    await form.waitFor();
    await page.locator('#batch-root').selectOption(String(nodes['账户管理'].id));
    await form.getByRole('button', { name: '开始批量探索' }).click();
    const start = await socket.command('exploration.batch.start');
    const started = await socket.reply(start.requestId);
    assert.equal(started.type, 'exploration.batch.started', JSON.stringify(started));
    const batchId = started.batch.id;
    assert.deepEqual(started.batch.items.map((entry) => entry.title), ['登录', '注销']);
    assert.equal(started.batch.rootKind, 'module');

    // Shown queued or, once a worker explores it, running with the first
    // feature's session up (its runner waits on the browser for good).
    const shown = page.locator(`[data-testid="exploration-batch-progress"][data-batch-id="${batchId}"]`);
    await shown.and(page.locator('[data-status="queued"], [data-status="running"]')).waitFor();
    assert.equal(await page.getByTestId('exploration-batch-counters').innerText(), '已完成 0/2 · 成功 0 · 失败 0 · 跳过 0');
    assert.equal(await page.locator('[data-testid="exploration-batch-item"][data-status="failed"]').count(), 0);

    // Another client is refused while this batch is active.
    other.send({ type: 'exploration.batch.start', requestId: 'second-start', productId: product.id, documentId });
    const refused = await other.reply('second-start');
    assert.equal(refused.type, 'exploration.batch.failed');
    assert.equal(refused.error.code, 'exploration.batchBusy');

    // A window opened now gets the active batch from the server's replay.
    await watcher.page.goto(`${server.url}/document-creation/?productId=${product.id}`);
    await watcher.page.locator(`[data-testid="exploration-batch-progress"][data-batch-id="${batchId}"]`).waitFor();
    assert.equal(await watcher.page.getByTestId('exploration-batch-start').count(), 0);

    // Pause is accepted; it takes effect once the feature's session stops, which
    // this one does not do by itself, so the page says it is requested.
    await page.getByTestId('exploration-batch-controls').getByRole('button', { name: '暂停' }).click();
    const pause = await socket.command('exploration.batch.pause');
    assert.equal((await socket.reply(pause.requestId)).type, 'exploration.batch.paused');
    await page.getByTestId('exploration-batch-pause-requested')
      .or(page.locator(`[data-testid="exploration-batch-progress"][data-status="paused"]`)).waitFor();

    await page.getByTestId('exploration-batch-controls').getByRole('button', { name: '取消批量探索' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消批量探索' }).click();
    const cancel = await socket.command('exploration.batch.cancel');
    const cancelled = await socket.reply(cancel.requestId);
    assert.equal(cancelled.type, 'exploration.batch.cancelled', JSON.stringify(cancelled));
    await shown.and(page.locator('[data-status="cancelled"]')).waitFor();
    for (const position of [1, 2]) {
      const row = page.locator(`[data-testid="exploration-batch-item"][data-item-id="${batchId}-${position}"]`);
      assert.equal(await row.getAttribute('data-status'), 'cancelled');
      assert.equal(await row.getByTestId('exploration-batch-item-message').innerText(), '批量探索已取消');
    }
    assert.equal(await page.getByTestId('exploration-batch-counters').innerText(), '已完成 2/2 · 成功 0 · 失败 0 · 跳过 2');
    await form.waitFor();
    // the other window follows the hub's event
    await watcher.page.locator(`[data-testid="exploration-batch-progress"][data-batch-id="${batchId}"][data-status="cancelled"]`).waitFor();
    await screenshot(page, 'exploration-batch-cancelled');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(watcher.seen.pageErrors, []);
  } finally {
    other.close();
    await watcher.context.close();
    await context.close();
  }
});

test('a node is explored from the chapter page with notes, followed live, and its screenshots shown when done', needs('products', 'outline', 'chapters'), async () => {
  // Its own server: the sessions of the batches above never stop by themselves.
  const own = await startServer(silentRunnerEnv());
  const { product, documentId, nodes } = await productWithOutline('explore_node_app', own, [
    { name: '账户管理', features: [{ name: '登录', scenarios: [{ name: '邮箱登录' }, { name: '短信登录' }] }, { name: '注销' }] },
  ]);
  const node = nodes['登录'];
  const { page, context, seen } = await openPage(browser, own);
  const socket = await relay(page);
  const card = page.getByTestId('explore-node');
  try {
    await page.goto(`${own.url}/document-generation/?productId=${product.id}`);
    await page.locator(`[data-testid="chapter-node"][data-node-id="${node.id}"] .tree-title`).click();
    await card.locator('#explore-node-notes').fill('只看邮箱登录');
    await card.getByRole('button', { name: '开始探索' }).click();

    // One batch over this node alone, automatic, with the notes.
    const start = await socket.command('exploration.batch.start');
    assert.equal(start.productId, product.id);
    assert.equal(start.documentId, documentId);
    assert.equal(start.rootNodeId, node.id);
    assert.equal(start.explorationNotes, '只看邮箱登录');
    const started = await socket.reply(start.requestId);
    assert.equal(started.type, 'exploration.batch.started', JSON.stringify(started));
    assert.deepEqual(started.batch.items.map((entry) => entry.title), ['登录']);
    const batchId = started.batch.id;

    // Live: the batch's progress and the exploration's own card, with a cancel.
    const progress = card.locator(`[data-testid="exploration-batch-progress"][data-batch-id="${batchId}"]`);
    await progress.and(page.locator('[data-status="queued"], [data-status="running"]')).waitFor();
    await card.getByTestId('exploration-live').waitFor();
    await screenshot(page, 'explore-node-running');
    await card.getByRole('button', { name: '取消探索' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '取消探索' }).click();
    const cancel = await socket.command('exploration.batch.cancel');
    assert.equal(cancel.batchId, batchId);
    assert.equal((await socket.reply(cancel.requestId)).type, 'exploration.batch.cancelled');
    await progress.and(page.locator('[data-status="cancelled"]')).waitFor();
    assert.equal(await card.getByTestId('explore-node-gallery').count(), 0, 'no gallery for a batch that did not succeed');

    // Done: the drafts the exploration left, the feature's and its
    // scenarios', name their screenshots, shown as one gallery.
    const scenario = nodes['邮箱登录'];
    const shots = [await uploadChapterImage(own, product.id, node.id, 'qorva-shot-1.png'),
      await uploadChapterImage(own, product.id, scenario.id, 'qorva-shot-2.png'),
      await uploadChapterImage(own, product.id, scenario.id, 'qorva-shot-3.png')];
    const write = async (nodeId, markdown) => {
      const chapterUrl = `/generation/products/${product.id}/chapters/${nodeId}`;
      const before = await own.api.get(chapterUrl);
      await own.api.put(chapterUrl, { markdown, baseUpdatedAt: before?.updatedAt ?? '' });
    };
    await write(node.id, `# 登录\n\n![第一步](${shots[0]})\n\n![别处](other.png)`);
    await write(scenario.id, `# 邮箱登录\n\n![填写邮箱](${shots[1]})\n\n![收到验证码](${shots[2]})`);
    const loaded = shots.map((src) => page.waitForResponse((reply) => reply.url() === `${own.url}/preview/${product.id}/chapters/${src}` && reply.status() === 200));
    socket.push({
      type: 'exploration.batch.updated',
      batch: {
        ...started.batch, status: 'succeeded', completed: 1, succeeded: 1, currentItemId: null,
        items: started.batch.items.map((entry) => ({ ...entry, status: 'succeeded' })),
        updatedAt: '2999-01-01T00:00:00.000Z',
      },
    });
    const gallery = card.getByTestId('explore-node-gallery');
    await gallery.waitFor();
    assert.equal(await gallery.locator('img').count(), 3);
    await Promise.all(loaded);
    await screenshot(page, 'explore-node-gallery');
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.pageErrors, []);
  } finally {
    await context.close();
    await own.stop();
  }
});

// The live exploration's and the batch's own controls go once they have done
// their work (a Pause gives way to Continue) and when the run they act on
// ends on its own: either way the keyboard stays in their card, never on the
// page itself, where the next Tab would start again at the top. Each control
// is found by its mark; `shown` is the state that offers it, `answer` what
// its action is answered with, and `ended` the run's end.
const LIVE_STATE = {
  status: 'exploring', deviceKind: 'web', sessionId: 9, nodeId: 3, mode: 'auto', stepCount: 3, lastStep: 'Checking the page',
  lastError: null, startedAt: null, finishedAt: null, updatedAt: null, canFinish: false, workflow: 'agent-loop',
  stage: 'agent-loop', stageStatus: 'running', contextNotes: [], remainingGaps: [], waitingUser: false,
};
const live = (productId, change) => ({ type: 'exploration.toolbar-state', session: { ...LIVE_STATE, productId, ...change } });
const batchAt = (productId, documentId, status) => ({ ...runningBatch(productId, documentId), status, updatedAt: new Date().toISOString() });
const LIVE_ENDED = { status: 'completed', stage: 'completed', stageStatus: 'completed' };
const SELF_ENDING_CONTROLS = {
  'exploration.pauseStage': {
    card: 'exploration-live', path: '/api/v1/explore/session/stage/pause',
    shown: {}, answer: { stageStatus: 'paused' }, ended: LIVE_ENDED,
  },
  'exploration.continueStage': {
    card: 'exploration-live', path: '/api/v1/explore/session/stage/continue',
    shown: { stageStatus: 'paused' }, answer: { stageStatus: 'running' }, ended: LIVE_ENDED,
  },
  'exploration.retryStage': {
    card: 'exploration-live', path: '/api/v1/explore/session/stage/retry',
    shown: { status: 'ready', stageStatus: 'failed', lastError: 'The stage failed' }, answer: { stageStatus: 'running' }, ended: LIVE_ENDED,
  },
  'explorationBatch.pause': { card: 'exploration-batch', command: 'exploration.batch.pause', reply: 'exploration.batch.paused', shown: 'running', answer: 'paused', ended: 'succeeded' },
  'explorationBatch.resume': { card: 'exploration-batch', command: 'exploration.batch.resume', reply: 'exploration.batch.resumed', shown: 'paused', answer: 'running', ended: 'cancelled' },
};

for (const [action, walk] of Object.entries(SELF_ENDING_CONTROLS)) {
  test(`${action}: the focus stays in its card after the action and after the run's end`, needs('products', 'outline'), async () => {
    const { product, documentId } = await productWithOutline(`focus_${action.replace(/\W/g, '_')}`);
    const { page, context, seen } = await openPage(browser, server, { locale: 'en-US' });
    try {
      const socket = await relay(page);
      const state = (change) => (walk.path ? live(product.id, change)
        : { type: 'exploration.batch.updated', batch: batchAt(product.id, documentId, change) });
      if (walk.path) {
        await page.route(`**${walk.path}`, (route) => route.fulfill({
          status: 200, contentType: 'application/json', body: JSON.stringify(live(product.id, walk.answer).session),
        }));
      } else {
        socket.state.answer = (command) => command.type === walk.command
          && { type: walk.reply, requestId: command.requestId, batch: batchAt(product.id, documentId, walk.answer) };
      }
      const control = page.locator(`[data-ends-itself="${action}"]`);
      for (const pressed of [true, false]) {
        await page.goto(`${server.url}/document-creation/?productId=${product.id}`);
        await page.getByTestId('exploration-batch-start').waitFor();
        socket.push(state(walk.shown));
        await control.waitFor();
        await markFocusBox(control);
        await control.focus();
        if (pressed) {
          await page.keyboard.press('Enter');
          await control.waitFor({ state: 'detached' });
          await focusStaysInBox(page, `after ${action}`);
        }
        socket.push(state(walk.ended));
        await page.getByTestId(walk.card).locator('[data-ends-itself]').first().waitFor({ state: 'detached' });
        await focusStaysInBox(page, `once the run ended${pressed ? ` after ${action}` : ` with the focus on ${action}`}`);
      }
      assert.deepEqual(seen.pageErrors, []);
    } finally {
      await context.close();
    }
  });
}
