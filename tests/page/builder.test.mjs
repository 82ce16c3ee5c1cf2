// Shaping columns from the page: the structure builder, the header column
// editor, and column moves by dragging a header's handle.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { ADMIN, harnessCommand, loginThroughPage, shownNoticeTexts, waitForNotice, workbenchSuite } from './lib/page.mjs';

const SU = { username: 'sam-su', password: 'su-pass-123', role: 'su' };
const USER = { username: 'uma-user', password: 'user-pass-123', role: 'user' };
const GUEST = { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' };
const DENIED = 'ACCESS_DENIED: Your account does not have permission for this operation.';
const MARKUP_NAME = '<img src=x onerror=alert(1)>\'";\\';

// A workspace file with tables of the given columns, made through the
// harness while the page's user is logged in (admin or su).
async function makeTables(app, tables) {
  await harnessCommand(app, 'create_new_db_file_command', { filename: 'shapes.tdb' });
  for (const [name, columns] of Object.entries(tables)) {
    await harnessCommand(app, 'create_table_command', { tableName: name });
    for (const column of columns) {
      const [colName, colType = 'VARCHAR', length = '', attribute = 'NONE'] = column;
      await harnessCommand(app, 'add_column_command', { table: name, name: colName, colType, length, attribute });
    }
  }
}

async function storedTable(app, name) {
  const snapshot = await harnessCommand(app, 'get_ui_data_command');
  return JSON.parse(snapshot.tables_json)[name];
}

async function storedColumns(app, name) {
  return (await storedTable(app, name)).columns;
}

async function storedOrder(app, name) {
  return (await storedColumns(app, name)).map((c) => c.name);
}

// Picks a table the way the tree does and waits for its view.
async function showTable(page, name) {
  await page.evaluate((name) => toggleTableTree(name), name);
  await page.waitForFunction((name) => {
    const heading = document.getElementById('current-table-title').textContent;
    return heading === 'Table: ' + name || heading === 'Structure Builder: ' + name;
  }, name);
}

async function clickMenuEntry(page, menu, label) {
  await page.click(`#system-menu-bar-container .app-menu-item:has(> #${menu})`);
  await page.locator(`#${menu} > .app-dropdown-entry`, { hasText: label }).first().click();
}

async function openBuilderFromMenu(page, table) {
  await clickMenuEntry(page, 'menu-edit', '⚙️ Alter Table Schema');
  await page.waitForFunction((table) =>
    document.getElementById('current-table-title').textContent === 'Structure Builder: ' + table &&
    document.querySelector('#main-workspace .schema-builder') !== null, table);
}

// Every command the page sends, in order, as {cmd, args}. A move step also
// notes how many move steps were still unanswered when it was sent.
// `beforeSend` runs before a request is let through to the native side.
async function recordCommands(page, beforeSend = async () => {}) {
  const sent = [];
  let movesUnanswered = 0;
  await page.route('**/invoke', async (route) => {
    const message = JSON.parse(route.request().postData());
    sent.push(message);
    const isMove = message.cmd === 'move_column_command';
    if (isMove) message.movesUnanswered = movesUnanswered++;
    try {
      await beforeSend(message, sent);
      await route.fulfill({ response: await route.fetch() });
    } finally {
      if (isMove) movesUnanswered -= 1;
    }
  });
  return sent;
}

const moves = (sent) => sent.filter((m) => m.cmd === 'move_column_command').map((m) => m.args);

function optionsOf(page, selector) {
  return page.$$eval(`${selector} option`, (options) => options.map((o) => [o.value, o.textContent]));
}

function isHidden(page, selector) {
  return page.$eval(selector, (node) => node.hidden && getComputedStyle(node).display === 'none');
}

describe('structure builder', () => {
  const suite = workbenchSuite();
  let bench;

  async function adminOnTable(tables, table) {
    bench = await suite.open();
    await loginThroughPage(bench.page, ADMIN);
    await makeTables(bench.app, tables);
    await showTable(bench.page, table);
    return bench;
  }

  test('a table without columns shows the form with its seven types and six attributes', async () => {
    const { page } = await adminOnTable({ [MARKUP_NAME]: [] }, MARKUP_NAME);
    assert.equal(await page.textContent('#current-table-title'), 'Structure Builder: ' + MARKUP_NAME);
    assert.equal(await page.textContent('#main-workspace .builder-title'), 'Define Columns for ' + MARKUP_NAME);
    assert.equal(await page.locator('#main-workspace img').count(), 0);
    assert.deepEqual(await page.$$eval('.schema-builder th', (cells) => cells.map((c) => c.textContent)),
      ['Name', 'Type', 'Length / Options', 'Attribute']);
    assert.deepEqual(await optionsOf(page, '#col-type'), [
      ['INT', 'INT'],
      ['VARCHAR', 'VARCHAR'],
      ['BOOLEAN', 'BOOLEAN'],
      ['ENUM', 'ENUM (Dropdown-val)'],
      ['PASSWORD', 'PASSWORD (Masked Field)'],
      ['DATE', 'DATE (Only Date) 📅'],
      ['DATETIME', 'DATETIME (Date and Timestamp) 🕒'],
    ]);
    assert.deepEqual(await optionsOf(page, '#col-attribute'), [
      ['NONE', 'None'],
      ['AUTO_INCREMENT', 'AUTO_INCREMENT'],
      ['UNIQUE', 'UNIQUE'],
      ['NOT_NULL', 'NOT NULL (Tvingande fält) 🛑'],
      ['CURRENT_TIMESTAMP', 'CURRENT_TIMESTAMP (Auto tid) 🕒'],
      ['DEFAULT', 'DEFAULT VALUE (Standardvärde) 💡'],
    ]);
    assert.equal(await page.inputValue('#col-type'), 'INT');
    assert.equal(await page.inputValue('#col-attribute'), 'NONE');
    assert.equal(await page.getAttribute('#col-name', 'placeholder'), 'e.g. user_id');
    assert.equal(await page.getAttribute('#col-length', 'placeholder'), '11');
    assert.equal(await page.getAttribute('#col-default-val', 'placeholder'), 'Enter default value...');
    assert.equal(await page.textContent('#enum-hint-text'), 'Enter options separated by comma (e.g. Admin,User,Guest)');
    assert.ok(await isHidden(page, '#enum-hint-text'));
    assert.ok(await isHidden(page, '#default-value-container'));
    assert.deepEqual(await page.$$eval('#main-workspace button', (b) => b.map((x) => x.textContent)),
      ['⚡ Save Column', 'Cancel']);
  });

  test('every type change empties the length field and adapts it', async () => {
    const { page } = await adminOnTable({ t: [] }, 't');
    // [type, placeholder, field shown, hint shown]; each row starts from typed text.
    const cases = [
      ['ENUM', 'e.g. Admin,User,Guest', true, true],
      ['INT', '11', true, false],
      ['PASSWORD', 'Not required for Password', false, false],
      ['VARCHAR', '255', true, false],
      ['DATE', 'Not required for dates', false, false],
      ['BOOLEAN', '255', true, false],
      ['DATETIME', 'Not required for dates', false, false],
      ['ENUM', 'e.g. Admin,User,Guest', true, true],
    ];
    for (const [type, placeholder, shown, hintShown] of cases) {
      if (await page.isVisible('#col-length')) await page.fill('#col-length', 'Admin,User');
      await page.selectOption('#col-type', type);
      const state = await page.evaluate(() => {
        const field = document.getElementById('col-length');
        return { value: field.value, placeholder: field.placeholder };
      });
      assert.deepEqual(state, { value: '', placeholder }, type);
      assert.equal(await page.isVisible('#col-length'), shown, type);
      assert.equal(await page.isVisible('#enum-hint-text'), hintShown, type);
    }
  });

  test('the columns it adds: trimmed texts, "DEFAULT=" with the default text, empty lengths for hidden fields', async () => {
    const { page, app } = await adminOnTable({ t: [] }, 't');
    const sent = await recordCommands(page);
    // [name typed, type, length typed (before the type is picked), attribute, default text typed, column stored]
    const cases = [
      ['\u0085 user_id\u3000', 'INT', ' 11 ', 'AUTO_INCREMENT', null, ['user_id', 'INT', '11', 'AUTO_INCREMENT']],
      ['role', 'ENUM', ' Admin,User ', 'DEFAULT', '  User ', ['role', 'ENUM', 'Admin,User', 'DEFAULT=User']],
      ['note', 'VARCHAR', '', 'DEFAULT', '', ['note', 'VARCHAR', '', 'DEFAULT=']],
      ['secret', 'PASSWORD', '64', 'NOT_NULL', null, ['secret', 'PASSWORD', '', 'NOT_NULL']],
      ['born', 'DATE', '10', 'NONE', null, ['born', 'DATE', '', 'NONE']],
      // The byte-order mark is no white space: the name is that character.
      ['\ufeff', 'DATETIME', '', 'CURRENT_TIMESTAMP', null, ['\ufeff', 'DATETIME', '', 'CURRENT_TIMESTAMP']],
      [MARKUP_NAME, 'BOOLEAN', '1', 'UNIQUE', null, [MARKUP_NAME, 'BOOLEAN', '1', 'UNIQUE']],
    ];
    for (const [name, type, length, attribute, defaultText, stored] of cases) {
      await openBuilderFromMenu(page, 't');
      await page.fill('#col-name', name);
      if (type !== 'INT') {
        // A length typed before a type change is gone after it.
        await page.fill('#col-length', 'stale');
        await page.selectOption('#col-type', type);
      }
      if (await page.isVisible('#col-length')) await page.fill('#col-length', length);
      await page.selectOption('#col-attribute', attribute);
      if (defaultText !== null) {
        assert.ok(await page.isVisible('#col-default-val'));
        await page.fill('#col-default-val', defaultText);
      } else {
        assert.equal(await page.isVisible('#col-default-val'), false);
      }
      await page.click('text=⚡ Save Column');
      await waitForNotice(page, `✅ Column '${stored[0]}' added to schema successfully!`);
      // The flag is cleared: the grid follows.
      await page.waitForFunction(() => document.getElementById('current-table-title').textContent === 'Table: t');
    }
    const columns = await storedColumns(app, 't');
    assert.deepEqual(columns.map((c) => [c.name, c.col_type, c.length, c.attribute]), cases.map((c) => c[5]));
    assert.deepEqual(sent.filter((m) => m.cmd === 'add_column_command').map((m) => Object.keys(m.args)),
      cases.map(() => ['table', 'name', 'colType', 'length', 'attribute']));
    // A row inserted now gets the empty default text under "note".
    await harnessCommand(app, 'insert_row_command', { table: 't', data: '{"secret":"x"}' });
    assert.equal((await storedTable(app, 't')).rows[0].note, '');
  });

  test('the default field comes and goes with DEFAULT and keeps its text', async () => {
    const { page } = await adminOnTable({ t: [] }, 't');
    await page.selectOption('#col-attribute', 'DEFAULT');
    await page.fill('#col-default-val', 'kept');
    for (const attribute of ['NONE', 'AUTO_INCREMENT', 'UNIQUE', 'NOT_NULL', 'CURRENT_TIMESTAMP']) {
      await page.selectOption('#col-attribute', attribute);
      assert.ok(await isHidden(page, '#default-value-container'), attribute);
      await page.selectOption('#col-attribute', 'DEFAULT');
      assert.equal(await page.isVisible('#col-default-val'), true);
    }
    assert.equal(await page.inputValue('#col-default-val'), 'kept');
  });

  test('a blank name is refused before any command', async () => {
    const { page, app } = await adminOnTable({ t: [] }, 't');
    const sent = await recordCommands(page);
    for (const name of ['', ' \u0085\u00a0\u2028\u3000']) {
      await page.fill('#col-name', name);
      await page.click('text=⚡ Save Column');
      await waitForNotice(page, '🛑 Column name is required!');
    }
    assert.deepEqual(sent, []);
    assert.deepEqual(await storedColumns(app, 't'), []);
    assert.ok(await page.isVisible('#main-workspace .schema-builder'));
  });

  test('a refused add shows the native text and keeps the form', async () => {
    const { page, app } = await adminOnTable({ t: [['a']] }, 't');
    await openBuilderFromMenu(page, 't');
    await harnessCommand(app, 'delete_table_command', { table: 't' });
    await page.fill('#col-name', 'b');
    await page.click('text=⚡ Save Column');
    await waitForNotice(page, '🛑 Schema Error: Table not found: t');
    assert.equal(await page.inputValue('#col-name'), 'b');
  });

  test('Add Column opens the form; Cancel goes back to the grid, or to the form again for a table without columns', async () => {
    const { page } = await adminOnTable({ t: [['a']], empty: [] }, 't');
    assert.ok(await page.isVisible('#main-workspace .data-table'));
    await page.click('#add-column-button');
    await page.waitForSelector('#main-workspace .schema-builder');
    assert.equal(await page.textContent('#current-table-title'), 'Structure Builder: t');
    await page.click('#main-workspace >> text=Cancel');
    await page.waitForSelector('#main-workspace .data-table');
    assert.equal(await page.textContent('#current-table-title'), 'Table: t');

    await showTable(page, 'empty');
    // The redraw shows a fresh form again.
    await page.fill('#col-name', 'typed');
    await page.click('#main-workspace >> text=Cancel');
    await page.waitForFunction(() => document.getElementById('col-name').value === '');
    assert.equal(await page.textContent('#current-table-title'), 'Structure Builder: empty');
  });

  for (const account of [USER, GUEST]) {
    test(`${account.role}: the form opens from the Edit menu, saving is refused by the native guard`, async () => {
      bench = await suite.open({ users: [SU, account] });
      const { page, app } = bench;
      // The su makes the workspace; the other account only opens it.
      await loginThroughPage(page, SU);
      await makeTables(app, { t: [['a']] });
      await page.click('#titlebar-logout');
      await loginThroughPage(page, account);
      await harnessCommand(app, 'select_db_command', { filename: 'shapes.tdb' });
      await showTable(page, 't');
      assert.equal(await page.isVisible('#add-column-button'), false);
      await openBuilderFromMenu(page, 't');
      await page.fill('#col-name', 'b');
      await page.click('text=⚡ Save Column');
      await waitForNotice(page, '🛑 Schema Error: ' + DENIED);
      assert.deepEqual(await storedOrder(app, 't'), ['a']);
    });
  }
});

// ---- the grid header: handle, gear, column editor, drag -----------------------

function headerCell(page, index) {
  return page.locator(`#main-workspace .data-table th[data-column-index="${index}"]`);
}

async function waitForHeader(page, count) {
  await page.waitForFunction((count) =>
    document.querySelectorAll('#main-workspace .data-table th[data-column-index]').length === count, count);
}

// The column names in header order, as the cells show them: the handle,
// the name, the type in the last parentheses, then badge and gear.
const HEADER_NAME = /^(?:⋮⋮)?(.*)\([^(]*$/su;

function headerNames(page) {
  return page.$$eval('#main-workspace .data-table th[data-column-index]', (cells, pattern) =>
    cells.map((cell) => new RegExp(pattern, 'su').exec(cell.textContent)?.[1]), HEADER_NAME.source);
}

async function waitForHeaderNames(page, names) {
  await page.waitForFunction(([names, pattern]) => {
    const cells = [...document.querySelectorAll('#main-workspace .data-table th[data-column-index]')];
    const shown = cells.map((cell) => new RegExp(pattern, 'su').exec(cell.textContent)?.[1]);
    return JSON.stringify(shown) === JSON.stringify(names);
  }, [names, HEADER_NAME.source]);
}

// A point over the left or right half of a header cell, the middle of the
// "Action" header, or the middle of the first body row.
async function pointOver(page, spot) {
  let box;
  if (spot.cell === 'Action') {
    box = await page.locator('#main-workspace .data-table thead th:not([data-column-index])').last().boundingBox();
  } else if (spot.cell === 'body') {
    box = await page.locator('#main-workspace .data-table tbody tr').first().boundingBox();
  } else {
    box = await headerCell(page, spot.cell).boundingBox();
  }
  const fraction = spot.side === 'left' ? 0.25 : spot.side === 'right' ? 0.75 : 0.5;
  return { x: box.x + box.width * fraction, y: box.y + box.height / 2 };
}

// Presses on column `source`'s handle, moves over each spot in turn and
// releases; `during` runs while the button is still held.
async function dragColumn(page, source, spots, during = async () => {}) {
  const handle = await headerCell(page, source).locator('.column-drag-handle').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  // A sweep to the first spot crosses the cells between; later spots are jumps.
  for (const [n, spot] of spots.entries()) {
    const { x, y } = await pointOver(page, spot);
    await page.mouse.move(x, y, { steps: n === 0 ? 4 : 1 });
  }
  await during();
  await page.mouse.up();
}

// Every drag mark in the grid as "th {index}: class" or "handle {index}: class".
function dragMarks(page) {
  return page.$$eval('#main-workspace .data-table th, #main-workspace .column-drag-handle', (nodes) => nodes.flatMap(
    (node) => ['drag-target-indicator-left', 'drag-target-indicator-right', 'column-currently-dragged', 'is-grabbing']
      .filter((c) => node.classList.contains(c))
      .map((c) => node.tagName === 'TH'
        ? `th ${node.dataset.columnIndex}: ${c}`
        : `handle ${node.closest('th').dataset.columnIndex}: ${c}`)));
}

// The window's own mousemove and mouseup listeners, as the inspector lists them.
async function windowPointerListeners(page) {
  const client = await page.context().newCDPSession(page);
  try {
    const { result } = await client.send('Runtime.evaluate', { expression: 'window' });
    const { listeners } = await client.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
    return listeners.filter((l) => l.type === 'mousemove' || l.type === 'mouseup').map((l) => l.type).sort();
  } finally {
    await client.detach();
  }
}

// The reply to a bridge call made now comes after every command the page
// sent before it.
function settle(page) {
  return page.evaluate(() => bridgeInvoke(PAGE_COMMANDS.getUiData, {}).then(() => null, () => null));
}

async function makeTable(app, table, names, rows = []) {
  await harnessCommand(app, 'create_table_command', { tableName: table });
  for (const name of names) {
    await harnessCommand(app, 'add_column_command', { table, name, colType: 'INT', length: '', attribute: 'NONE' });
  }
  for (const row of rows) await harnessCommand(app, 'insert_row_command', { table, data: JSON.stringify(row) });
}

describe('grid header: column editor and column moves', () => {
  const suite = workbenchSuite();
  let bench;

  async function open(tables, { account = ADMIN, users = [] } = {}) {
    bench = await suite.open({ users });
    await loginThroughPage(bench.page, account);
    await makeTables(bench.app, tables);
    return bench;
  }

  test('the final index puts the column before or after the cell it is dropped on', async () => {
    const { page, app } = await open({});
    // [source, spots passed over before the release, final index (null: no move), order after]
    const cases = [
      [0, [{ cell: 2, side: 'left' }], 1, ['B', 'A', 'C', 'D']],
      [0, [{ cell: 2, side: 'right' }], 2, ['B', 'C', 'A', 'D']],
      [3, [{ cell: 1, side: 'right' }], 2, ['A', 'B', 'D', 'C']],
      [3, [{ cell: 1, side: 'left' }], 1, ['A', 'D', 'B', 'C']],
      [1, [{ cell: 2, side: 'left' }], null, ['A', 'B', 'C', 'D']],
      [1, [{ cell: 0, side: 'right' }], null, ['A', 'B', 'C', 'D']],
      [1, [{ cell: 3, side: 'left' }, { cell: 1, side: 'right' }], null, ['A', 'B', 'C', 'D']],
      // The "Action" header keeps the last target; away from the header row nothing moves.
      [0, [{ cell: 2, side: 'right' }, { cell: 'Action' }], 2, ['B', 'C', 'A', 'D']],
      [2, [{ cell: 0, side: 'left' }, { cell: 'body' }], null, ['A', 'B', 'C', 'D']],
    ];
    // The rule alone, for the first six rows: [source, target, side] -> final index.
    assert.deepEqual(await page.evaluate(() =>
      [[0, 2, 'left'], [0, 2, 'right'], [3, 1, 'right'], [3, 1, 'left'], [1, 2, 'left'], [1, 0, 'right']]
        .map(([s, t, side]) => columnDropFinalIndex(s, t, side))), [1, 2, 2, 1, 1, 1]);

    const sent = await recordCommands(page);
    for (const [n, [source, spots, final, order]] of cases.entries()) {
      const table = 'drag' + n;
      await makeTable(app, table, ['A', 'B', 'C', 'D'], [{ A: '1' }]);
      await showTable(page, table);
      await waitForHeaderNames(page, ['A', 'B', 'C', 'D']);
      const before = sent.length;
      await dragColumn(page, source, spots);
      await waitForHeaderNames(page, order);
      await settle(page);
      const direction = final === null ? 0 : Math.sign(final - source);
      const expected = final === null ? [] : Array.from({ length: Math.abs(final - source) },
        (_, k) => ({ table, index: source + k * direction, direction }));
      assert.deepEqual(moves(sent.slice(before)), expected, `case ${n}`);
      assert.deepEqual(await storedOrder(app, table), order, `case ${n}`);
      assert.deepEqual(await dragMarks(page), [], `case ${n}`);
    }
  });

  test('during a drag the source, its handle and the target are marked; after the release nothing listens', async () => {
    const { page, app } = await open({ t: [['A'], ['B'], ['C']] });
    await showTable(page, 't');
    await waitForHeader(page, 3);
    const seen = [];
    const idle = await windowPointerListeners(page);
    let held;
    await dragColumn(page, 0, [{ cell: 1, side: 'left' }], async () => {
      held = await windowPointerListeners(page);
      seen.push(await dragMarks(page));
      for (const [spot, steps] of [[{ cell: 2, side: 'right' }, 3], [{ cell: 0, side: 'right' }, 1], [{ cell: 'Action' }, 1]]) {
        const { x, y } = await pointOver(page, spot);
        await page.mouse.move(x, y, { steps });
        seen.push(await dragMarks(page));
      }
    });
    // The drag listens to the window only while the button is held.
    assert.deepEqual(held, [...idle, 'mousemove', 'mouseup'].sort());
    assert.deepEqual(await windowPointerListeners(page), idle);
    const source = ['th 0: column-currently-dragged', 'handle 0: is-grabbing'];
    assert.deepEqual(seen.map((marks) => marks.sort()), [
      [...source, 'th 1: drag-target-indicator-left'].sort(),
      [...source, 'th 2: drag-target-indicator-right'].sort(),
      // Over the source itself: the source is the target, unmarked.
      source.sort(),
      // Over "Action": the target stays the source, so the drop moves nothing.
      source.sort(),
    ]);
    await settle(page);
    assert.deepEqual(await dragMarks(page), []);
    assert.deepEqual(await storedOrder(app, 't'), ['A', 'B', 'C']);

    // Without a press, moving over the header marks nothing and a release moves nothing.
    const sent = await recordCommands(page);
    const spot = await pointOver(page, { cell: 2, side: 'left' });
    await page.mouse.move(spot.x, spot.y, { steps: 3 });
    assert.deepEqual(await dragMarks(page), []);
    await page.mouse.down();
    await page.mouse.up();
    await settle(page);
    assert.deepEqual(moves(sent), []);
  });

  test('a move across three places is three one-place steps, each after the answer of the one before', async () => {
    const { page, app } = await open({});
    await makeTable(app, MARKUP_NAME, ['A', 'B', 'C', 'D'], [{ A: '1', D: '4' }]);
    await showTable(page, MARKUP_NAME);
    await waitForHeaderNames(page, ['A', 'B', 'C', 'D']);
    const sent = await recordCommands(page);
    await dragColumn(page, 0, [{ cell: 3, side: 'right' }]);
    await waitForHeaderNames(page, ['B', 'C', 'D', 'A']);
    await settle(page);
    assert.deepEqual(moves(sent), [0, 1, 2].map((index) => ({ table: MARKUP_NAME, index, direction: 1 })));
    // Each step was sent after the answer to the one before.
    assert.deepEqual(sent.filter((m) => m.cmd === 'move_column_command').map((m) => m.movesUnanswered), [0, 0, 0]);
    // One refresh after each step and one at the end.
    const lastMove = sent.findLastIndex((m) => m.cmd === 'move_column_command');
    assert.equal(sent.slice(0, lastMove).filter((m) => m.cmd === 'get_ui_data_command').length, 2);
    assert.equal(sent.slice(lastMove + 1, -1).filter((m) => m.cmd === 'get_ui_data_command').length, 2);
    const notices = await shownNoticeTexts(page);
    assert.deepEqual(notices.filter((t) => /Reordering|repositioned/.test(t)),
      ['✅ Reordering structural database matrix... ⚙️', '✅ Column repositioned successfully!']);
    assert.deepEqual(await storedOrder(app, MARKUP_NAME), ['B', 'C', 'D', 'A']);
    assert.deepEqual((await storedTable(app, MARKUP_NAME)).rows, [{ A: '1', D: '4' }]);
  });

  test('a failing step ends the run: its error, no further step, no success notice, one last refresh', async () => {
    const { page, app } = await open({});
    await makeTable(app, 't', ['A', 'B', 'C', 'D']);
    await showTable(page, 't');
    await waitForHeaderNames(page, ['A', 'B', 'C', 'D']);
    // The session ends just before the second step reaches the native side.
    const sent = await recordCommands(page, async (message, log) => {
      if (message.cmd === 'move_column_command' && moves(log).length === 2) {
        await harnessCommand(app, 'logout_command');
      }
    });
    await dragColumn(page, 0, [{ cell: 3, side: 'right' }]);
    await waitForNotice(page, '🛑 Column Move Error: AUTH_REQUIRED: Please log in first.');
    await settle(page);
    assert.deepEqual(moves(sent), [{ table: 't', index: 0, direction: 1 }, { table: 't', index: 1, direction: 1 }]);
    const failed = sent.findLastIndex((m) => m.cmd === 'move_column_command');
    assert.deepEqual(sent.slice(failed + 1).map((m) => m.cmd), ['get_ui_data_command', 'get_ui_data_command'],
      'one last refresh, then the test\'s own call');
    assert.equal((await shownNoticeTexts(page)).includes('✅ Column repositioned successfully!'), false);
    // The step already taken stays.
    await harnessCommand(app, 'verify_login_command', ADMIN);
    assert.deepEqual(await storedOrder(app, 't'), ['B', 'A', 'C', 'D']);
  });

  test('the gear opens the header column editor with the stored column', async () => {
    const columns = [
      ['id', 'INT', '11', 'AUTO_INCREMENT'],
      ['role', 'ENUM', 'Admin,User', 'NOT_NULL'],
      ['secret', 'PASSWORD', '64', 'UNIQUE'],
      ['blob', 'BLOB', '9', 'DEFAULT=x'],
      [MARKUP_NAME, 'DATE', '', 'CURRENT_TIMESTAMP'],
      ['when', 'DATETIME', 'x', 'UNIQUE'],
      ['text', 'VARCHAR', '32', 'none'],
    ];
    const { page } = await open({ t: columns });
    await showTable(page, 't');
    await waitForHeader(page, columns.length);
    // [name, type shown, length text, length placeholder, length shown, attribute shown]
    const shown = [
      ['id', 'INT', '11', '255', true, 'AUTO_INCREMENT'],
      ['role', 'ENUM', 'Admin,User', 'Admin,User', true, 'NONE'],
      ['secret', 'PASSWORD', '64', 'Not required', false, 'UNIQUE'],
      ['blob', 'INT', '9', '255', true, 'NONE'],
      [MARKUP_NAME, 'DATE', '', 'Not required', false, 'NONE'],
      ['when', 'DATETIME', 'x', 'Not required', false, 'UNIQUE'],
      ['text', 'VARCHAR', '32', '255', true, 'NONE'],
    ];
    for (const [i, expected] of shown.entries()) {
      // The gear of another column moves the editor there.
      await headerCell(page, i).locator('.column-gear-button').click();
      await page.waitForSelector(`#edit-col-name-${i}`);
      await waitForHeader(page, columns.length - 1);
      const editor = await page.evaluate((i) => {
        const length = document.getElementById('edit-col-length-' + i);
        const cell = document.getElementById('edit-col-name-' + i).closest('th');
        return {
          fields: [document.getElementById('edit-col-name-' + i).value, document.getElementById('edit-col-type-' + i).value,
            length.value, length.placeholder, !length.hidden, document.getElementById('edit-col-attr-' + i).value],
          namePlaceholder: document.getElementById('edit-col-name-' + i).placeholder,
          plain: cell.hasAttribute('data-column-index') || cell.querySelector('.column-drag-handle, .column-gear-button') !== null,
          place: [...cell.parentElement.children].indexOf(cell),
          buttons: [...cell.querySelectorAll('button')].map((b) => b.textContent),
        };
      }, i);
      assert.deepEqual(editor, {
        fields: expected, namePlaceholder: 'Name', plain: false, place: i, buttons: ['💾', '❌'],
      }, `column ${i}`);
      assert.equal(await page.isVisible(`#edit-col-length-${i}`), expected[4], `column ${i}`);
    }
    assert.deepEqual(await optionsOf(page, '#edit-col-type-6'),
      ['INT', 'VARCHAR', 'BOOLEAN', 'ENUM', 'PASSWORD', 'DATE', 'DATETIME'].map((t) => [t, t]));
    assert.deepEqual(await optionsOf(page, '#edit-col-attr-6'),
      [['NONE', 'None'], ['AUTO_INCREMENT', 'AUTO_INCREMENT'], ['UNIQUE', 'UNIQUE']]);
    assert.equal(await page.locator('#main-workspace img').count(), 0);
    await page.click('#main-workspace .data-table >> text=❌');
    await waitForHeader(page, columns.length);
    assert.equal(await page.locator('[id^="edit-col-"]').count(), 0);
  });

  test('saving the editor replaces all four fields with what it shows', async () => {
    const columns = [
      ['role', 'ENUM', 'Admin,User', 'NOT_NULL'],
      ['blob', 'BLOB', '9', 'DEFAULT=x'],
      ['code', 'VARCHAR', '64', 'UNIQUE'],
      ['name', 'VARCHAR', '10', 'NONE'],
    ];
    const { page, app } = await open({ t: columns });
    const refused = await app.request({ cmd: 'insert_row_command', args: { table: 't', data: '{"id":"1"}' } });
    assert.match(refused.err, /cannot be null or empty/);
    await showTable(page, 't');
    await waitForHeader(page, columns.length);
    const sent = await recordCommands(page);
    // [index, change in the editor, stored column]
    const cases = [
      [0, async () => {}, ['role', 'ENUM', 'Admin,User', 'NONE']],
      [1, async () => {}, ['blob', 'INT', '9', 'NONE']],
      // PASSWORD hides the length, which keeps its text and placeholder and is sent.
      [2, async () => {
        await page.selectOption('#edit-col-type-2', 'PASSWORD');
        assert.equal(await page.isVisible('#edit-col-length-2'), false);
        assert.deepEqual(await page.$eval('#edit-col-length-2', (f) => [f.value, f.placeholder]), ['64', '255']);
        await page.selectOption('#edit-col-attr-2', 'AUTO_INCREMENT');
      }, ['code', 'PASSWORD', '64', 'AUTO_INCREMENT']],
      [3, async () => {
        await page.fill('#edit-col-name-3', '\u3000' + MARKUP_NAME + ' \u0085');
        await page.fill('#edit-col-length-3', ' 20 ');
        await page.selectOption('#edit-col-type-3', 'DATE');
        await page.selectOption('#edit-col-type-3', 'BOOLEAN');
        assert.equal(await page.isVisible('#edit-col-length-3'), true);
      }, [MARKUP_NAME, 'BOOLEAN', '20', 'NONE']],
    ];
    for (const [i, change, stored] of cases) {
      await headerCell(page, i).locator('.column-gear-button').click();
      await page.waitForSelector(`#edit-col-name-${i}`);
      await change();
      await page.click('#main-workspace .data-table >> text=💾');
      await waitForNotice(page, '✅ Column structure altered successfully!');
      await waitForHeader(page, columns.length);
      const column = (await storedColumns(app, 't'))[i];
      assert.deepEqual([column.name, column.col_type, column.length, column.attribute], stored, `column ${i}`);
    }
    assert.deepEqual(sent.filter((m) => m.cmd === 'alter_column_command').map((m) => m.args.colIndex), [0, 1, 2, 3]);
    assert.deepEqual(Object.keys(sent.find((m) => m.cmd === 'alter_column_command').args),
      ['table', 'colIndex', 'newName', 'newType', 'newLength', 'newAttribute']);
    // "role" no longer refuses empty values.
    await harnessCommand(app, 'insert_row_command', { table: 't', data: '{"id":"1"}' });
    assert.equal((await headerNames(page))[3], MARKUP_NAME);
  });

  test('a blank name and a refused alteration go to the message box and keep the editor', async () => {
    const { page, app } = await open({ t: [['a']] });
    await showTable(page, 't');
    await waitForHeader(page, 1);
    const boxes = [];
    page.on('dialog', (dialog) => {
      boxes.push([dialog.type(), dialog.message()]);
      dialog.accept();
    });
    const sent = await recordCommands(page);
    await headerCell(page, 0).locator('.column-gear-button').click();
    await page.fill('#edit-col-name-0', ' \u2028\u00a0');
    await page.click('#main-workspace .data-table >> text=💾');
    assert.deepEqual(boxes, [['alert', 'Column name cannot be empty']]);
    assert.deepEqual(sent.filter((m) => m.cmd === 'alter_column_command'), []);

    await harnessCommand(app, 'delete_table_command', { table: 't' });
    await page.fill('#edit-col-name-0', 'b');
    await page.click('#main-workspace .data-table >> text=💾');
    await settle(page);
    assert.deepEqual(boxes.at(-1), ['alert', 'Alter Column Error: Table or column index not found']);
    assert.equal(await page.inputValue('#edit-col-name-0'), 'b');
  });

  test('the column under header edit is an index: another table shows its column there', async () => {
    const { page } = await open({ first: [['a'], ['b']], second: [['x'], ['y'], ['z']] });
    await showTable(page, 'first');
    await waitForHeader(page, 2);
    await headerCell(page, 1).locator('.column-gear-button').click();
    await page.waitForSelector('#edit-col-name-1');
    await showTable(page, 'second');
    await page.waitForFunction(() => document.getElementById('edit-col-name-1')?.value === 'y');
    await waitForHeader(page, 2);
  });

  test('su gets handles and gears; user and guest get plain header cells, also with a column under edit', async () => {
    const { page, app } = await open({}, { account: SU, users: [SU, USER, GUEST] });
    await makeTable(app, 't', ['A', 'B'], [{ A: '1' }]);
    await showTable(page, 't');
    await waitForHeader(page, 2);
    const controls = () => page.$$eval('#main-workspace .data-table thead th', (cells) => cells.map((cell) => [
      cell.querySelectorAll('.column-drag-handle').length, cell.querySelectorAll('.column-gear-button').length]));
    assert.deepEqual(await controls(), [[1, 1], [1, 1], [0, 0]]);
    assert.deepEqual(await page.$eval('.column-drag-handle', (h) => [h.textContent, h.title]),
      ['⋮⋮', 'Hold down and drag to reorder column']);
    assert.deepEqual(await page.$eval('.column-gear-button', (h) => [h.textContent, h.title]),
      ['⚙️', 'Edit Column Schema']);
    await headerCell(page, 0).locator('.column-gear-button').click();
    await page.waitForSelector('#edit-col-name-0');

    for (const account of [USER, GUEST]) {
      await page.click('#titlebar-logout');
      await loginThroughPage(page, account);
      await harnessCommand(app, 'select_db_command', { filename: 'shapes.tdb' });
      await showTable(page, 't');
      await waitForHeader(page, 2);
      assert.equal(await page.locator('#edit-col-name-0').count(), 0, account.role);
      assert.equal(await page.locator('#main-workspace .column-drag-handle, #main-workspace .column-gear-button')
        .count(), 0, account.role);
      assert.deepEqual(await headerNames(page), ['A', 'B'], account.role);
    }
  });
});
