// The health monitor: its four cards, the tree's table count, the latency
// copied from the last rendered snapshot and then from its own fetch, and
// the native audit log coloured by level with every message shown as typed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { harnessCommand, loginThroughPage, workbenchSuite } from './lib/page.mjs';
import { buildWorkspace, reload } from './lib/views.mjs';

const MARKUP = '<img src=x onerror=alert(1)>';

// The monitor's own snapshot request: no arguments (a refresh sends two).
function isHealthFetch(request) {
  if (!request.url().endsWith('/invoke')) return false;
  const message = JSON.parse(request.postData() || '{}');
  return message.cmd === 'get_ui_data_command' && Object.keys(message.args || {}).length === 0;
}

// Answers the monitor's requests with `reply` ({ok} or {err}); others pass.
async function answerHealthFetch(page, reply) {
  await page.route('**/invoke', (route) => {
    if (!isHealthFetch(route.request())) return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
  });
}

// The cards' values by their headings.
async function cardValues(page) {
  return Object.fromEntries(await page.$$eval('#main-workspace .health-card', (nodes) => nodes.map((card) => [
    card.querySelector('.health-card-heading').textContent,
    card.querySelector('.health-card-value').textContent,
  ])));
}

// What the colours tell a reader: every level word keeps one colour of its
// own wherever it stands, and the time has its own grey.
function assertLevelsTellApart(blocks) {
  const colours = new Map();
  for (const block of blocks) {
    for (const [word, colour] of block.levels) {
      if (!colours.has(word)) colours.set(word, colour);
      assert.equal(colour, colours.get(word), `${word} keeps its colour`);
    }
  }
  const greys = new Set(blocks.flatMap((block) => block.time.map(([, colour]) => colour)));
  assert.ok(greys.size <= 1, `one grey for every time: ${[...greys]}`);
  const all = [...colours.values(), ...greys];
  assert.equal(new Set(all).size, all.length, `a colour per level, apart from the time: ${all}`);
}

// Each block of the log box: its text, its greyed time part and its
// coloured level words with their colours.
function logBlocks(page) {
  return page.$$eval('#security-audit-log-container > *', (blocks) => blocks.map((block) => ({
    text: block.textContent,
    time: [...block.querySelectorAll('.audit-time')].map((n) => [n.textContent, getComputedStyle(n).color]),
    levels: [...block.querySelectorAll('.audit-level')].map((n) =>
      [n.textContent, getComputedStyle(n).color, getComputedStyle(n).fontWeight]),
    elements: [...block.querySelectorAll('*')].map((n) => n.tagName),
  })));
}

async function openHealth(page) {
  await page.click('#tab-health');
  await page.waitForFunction(() =>
    document.getElementById('current-table-title').textContent === '📈 Database Engine Health & Telemetry');
}

const PLACEHOLDER = '[00:00:00] SYSTEM: Connecting live streaming feed to TavinDB Crypto Engine...';

describe('health monitor', () => {
  const suite = workbenchSuite();
  let bench;

  test('four cards; the table count is the tree\'s; the latency is the last rendered one, then the fresh one', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);

    // The monitor's own fetch waits until released, so the copy of the
    // last rendered latency can be seen first.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let heldFetches = 0;
    await page.route('**/invoke', async (route) => {
      if (isHealthFetch(route.request())) {
        heldFetches += 1;
        await held;
      }
      await route.continue();
    });

    // Without a workspace, then with two listed tables and two the tree leaves out.
    await openHealth(page);
    assert.equal((await cardValues(page))['📊 Schema Footprint'], '0 Active Tables');
    await buildWorkspace(app, [{ name: 'alpha' }, { name: 'beta' }, { name: 'row9' }, { name: 'a#b' }]);
    await reload(page);
    // Choosing the workspace renders its snapshot, whose latency is "0 ms".
    await page.click('#db-matrix-list .db-list-item');
    await page.waitForFunction(() => document.querySelectorAll('.tree-table-item').length === 2 &&
      window.currentEngineLatency === '0 ms');

    await openHealth(page);
    await page.waitForFunction(() => document.getElementById('engine-latency-display').textContent === '0 ms');
    const values = await cardValues(page);
    assert.equal(Object.keys(values).length, 4);
    assert.equal(values['🏎️ Engine Latency'], '0 ms');
    assert.equal(values['📊 Schema Footprint'], '2 Active Tables');
    assert.deepEqual((await logBlocks(page)).map((b) => b.text), [PLACEHOLDER]);

    // The fresh snapshot's measured latency and the native log replace them.
    // Compared with the monitor's own last answer: a tree refresh answered
    // after it may move the page's latency on, which the card does not follow.
    const answers = [];
    page.on('response', (response) => { if (isHealthFetch(response.request())) answers.push(response.text()); });
    release();
    while (answers.length < heldFetches) await page.waitForEvent('response');
    const fresh = JSON.parse(await answers.at(-1)).ok.engine_latency;
    assert.match(fresh, /^\d+\.\d\d ms$/);
    await page.waitForFunction((fresh) => document.getElementById('engine-latency-display').textContent === fresh, fresh);
    const log = (await harnessCommand(app, 'get_ui_data_command')).audit_log;
    await page.waitForFunction((count) =>
      document.querySelectorAll('#security-audit-log-container > *').length === count, log.length);
    assert.deepEqual((await logBlocks(page)).map((b) => b.text), log);
  });

  test('audit lines keep their order, grey the time and colour each level, messages as typed', async () => {
    bench = await suite.open({ accountsByCommands: true });
    const { app, page } = bench;
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    await loginThroughPage(page);
    await buildWorkspace(app, [
      { name: MARKUP, columns: [{ name: 'SUCCESS: ok' }] },
      { name: '[second] SYSTEM: x' },
      { name: 'doomed' },
    ]);
    await harnessCommand(app, 'delete_table_command', { table: 'doomed' });
    // Enough lines to scroll the box.
    for (let i = 0; i < 8; ++i) await harnessCommand(app, 'create_table_command', { tableName: 'extra' + i });
    await reload(page);
    await openHealth(page);

    const log = (await harnessCommand(app, 'get_ui_data_command')).audit_log;
    await page.waitForFunction((count) =>
      document.querySelectorAll('#security-audit-log-container > *').length === count, log.length);
    const blocks = await logBlocks(page);
    assert.deepEqual(blocks.map((b) => b.text), log);

    assertLevelsTellApart(blocks);
    const bold = '700';
    const level = (word) => [word, bold];
    // [the line's message, its coloured level words in line order]
    const cases = [
      [`Allocated structural schema for new table metadata: '${MARKUP}'`, [level('ACCESS:')]],
      [`Altered table schema '${MARKUP}': Injected column 'SUCCESS: ok'`, [level('ACCESS:'), level('SUCCESS:')]],
      ["Allocated structural schema for new table metadata: '[second] SYSTEM: x'", [level('ACCESS:'), level('SYSTEM:')]],
      ["WARNING: Purged table schema definition matrix: 'doomed'", [level('SECURITY:')]],
      ['TavinDB Crypto Core Engine initialized successfully.', [level('SYSTEM:')]],
    ];
    for (const [message, levels] of cases) {
      const block = blocks.find((b) => b.text.includes(message));
      assert.ok(block, message);
      assert.deepEqual(block.levels.map(([word, , weight]) => [word, weight]), levels, message);
      // Only the first bracketed part is greyed, and it is the time.
      assert.equal(block.time.length, 1, message);
      assert.match(block.time[0][0], /^\[\d\d:\d\d:\d\d\]$/);
      assert.ok(block.elements.every((tag) => tag === 'SPAN'), message);
    }
    assert.equal(await page.locator('#security-audit-log-container img').count(), 0);
    assert.deepEqual(dialogs, []);
    // Scrolled to the newest line.
    assert.ok(await page.locator('#security-audit-log-container').evaluate((box) =>
      box.scrollHeight > box.clientHeight && box.scrollTop + box.clientHeight >= box.scrollHeight - 1));
  });

  test('only first occurrences are coloured, wherever they stand; blank lines are skipped', async () => {
    bench = await suite.open();
    const { page } = bench;
    // [line, its greyed part, its coloured words]
    const cases = [
      ['[12:00:00] SYSTEM: SYSTEM: said twice', ['[12:00:00]'], ['SYSTEM:']],
      ['no time at all ACCESS: here', [], ['ACCESS:']],
      ['] early [late] SUCCESS: done', ['[late]'], ['SUCCESS:']],
      ['[never closed SECURITY: alarm', [], ['SECURITY:']],
      ['[a SUCCESS: b] ACCESS: c SUCCESS: d', ['[a SUCCESS: b]'], ['SUCCESS:', 'ACCESS:']],
      [`[01:02:03] SYSTEM: ${MARKUP} &amp; <b>bold</b>`, ['[01:02:03]'], ['SYSTEM:']],
      ['plain words only', [], []],
    ];
    const lines = cases.map(([line]) => line);
    await answerHealthFetch(page, {
      ok: {
        tables_json: '{}', current_db: '', available_dbs: [], engine_latency: '7.77 ms',
        audit_log: [lines[0], '', ...lines.slice(1)],
      },
    });
    await loginThroughPage(page);
    await openHealth(page);
    await page.waitForFunction(() => document.getElementById('engine-latency-display').textContent === '7.77 ms');
    await page.waitForFunction((count) =>
      document.querySelectorAll('#security-audit-log-container > *').length === count, lines.length);
    const blocks = await logBlocks(page);
    assert.deepEqual(blocks.map((b) => b.text), lines);
    for (const [i, [line, time, words]] of cases.entries()) {
      assert.deepEqual(blocks[i].time.map(([text]) => text), time, line);
      assert.deepEqual(blocks[i].levels.map(([word]) => word), words, line);
    }
    assertLevelsTellApart(blocks);
    assert.equal(await page.locator('#security-audit-log-container img, #security-audit-log-container b').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.currentAuditLogs), [lines[0], '', ...lines.slice(1)]);
  });

  test('a refused snapshot leaves the placeholder line and the latency shown', async () => {
    bench = await suite.open();
    const { page } = bench;
    await answerHealthFetch(page, { err: 'AUTH_REQUIRED: no session' });
    await loginThroughPage(page);
    const rendered = await page.evaluate(() => window.currentEngineLatency);
    assert.match(rendered, /^\d+\.\d\d ms$/);
    // The refusal reaches the script console; wait for it, then look.
    const refused = page.waitForEvent('console', (message) => message.text().includes('AUTH_REQUIRED: no session'));
    await openHealth(page);
    await refused;
    await page.waitForFunction((latency) =>
      document.getElementById('engine-latency-display').textContent === latency, rendered);
    assert.deepEqual((await logBlocks(page)).map((b) => b.text), [PLACEHOLDER]);
    assert.equal(await page.evaluate(() => window.currentEngineLatency), rendered);
  });
});
