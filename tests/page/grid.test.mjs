// The data grid: the render's views, search, the display limit, the cell
// display rules, the row editor, Add Row, deletion, the highlighted row and
// Ctrl-click copying, for each role, with names and cells that look like
// markup or script.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  ADMIN, expectNewNotice, harnessCommand, loginThroughPage, noticeTexts, shownNoticeTexts, waitForNotice, workbenchSuite,
} from './lib/page.mjs';
import { eventually } from './lib/wait.mjs';

const MARKUP = '<img src=x onerror=alert(1)>';
const QUOTES = '\'";\\';
const MASK = '••••••••';

const ROLES = {
  user: { username: 'uma-user', password: 'user-pass-123', role: 'user' },
  guest: { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' },
};

// A table made through the harness: columns as [name, type, length,
// attribute], rows as objects inserted one by one (the insert rules apply).
async function makeTable(app, name, columns, rows = []) {
  await harnessCommand(app, 'create_table_command', { tableName: name, table_name: name });
  for (const [column, colType, length = '', attribute = 'NONE'] of columns) {
    await harnessCommand(app, 'add_column_command', { table: name, name: column, colType, length, attribute });
  }
  for (const row of rows) {
    await harnessCommand(app, 'insert_row_command', { table: name, data: JSON.stringify(row) });
  }
}

// Many rows at once: a dump imported into `table` through the open-file dialog.
async function importRows(app, table, columns, rows) {
  const file = path.join(app.dir, `import-${Date.now()}.sql`);
  const quote = (text) => "'" + String(text) + "'";
  const lines = [`CREATE TABLE ${table} (`, ...columns.map((c) => `  ${c} varchar(50),`), ');'];
  for (let i = 0; i < rows.length; i += 500) {
    const tuples = rows.slice(i, i + 500).map((row) => '(' + columns.map((c) => quote(row[c])).join(',') + ')');
    lines.push(`INSERT INTO ${table} (${columns.join(',')}) VALUES ${tuples.join(',')};`);
  }
  await writeFile(file, lines.join('\n') + '\n');
  await app.request({ dialog: [file] });
  await harnessCommand(app, 'import_mysql_command', { activeTable: table });
}

// The stored rows of a table, as the native side holds them.
async function storedRows(app, table) {
  const snapshot = await harnessCommand(app, 'get_ui_data_command', {});
  return JSON.parse(snapshot.tables_json)[table].rows;
}

// Selects a table the way the tree does and waits for its grid.
async function showTable(page, name) {
  await page.evaluate((name) => {
    selectedTable = name;
    isBuildingSchema = false;
    editingRowIndex = null;
    refreshUI();
  }, name);
  await page.waitForFunction((name) =>
    document.getElementById('current-table-title').textContent === 'Table: ' + name &&
    document.querySelector('#main-workspace .data-table') !== null, name);
}

// What the grid shows, read as its user reads it.
function readGrid(page) {
  return page.evaluate(() => {
    const table = document.querySelector('#main-workspace .data-table');
    const search = document.getElementById('table-search-input');
    const status = document.querySelector('#main-workspace .grid-status');
    const text = (node) => node.textContent;
    return {
      title: document.getElementById('current-table-title').textContent,
      headers: table ? [...table.tHead.rows[0].cells].map(text) : null,
      rows: table ? [...table.tBodies[0].rows].map((row) => [...row.cells].map(text)) : null,
      editing: table ? [...table.tBodies[0].rows].findIndex((row) => row.classList.contains('row-editing-active')) : -1,
      highlighted: table
        ? [...table.tBodies[0].rows].flatMap((row, i) => (row.classList.contains('row-flash-highlight') ? [i] : []))
        : [],
      status: status ? status.textContent : null,
      dotActive: status ? status.querySelector('.grid-status-dot').classList.contains('grid-status-dot-active') : null,
      searchValue: search ? search.value : null,
      clearMark: document.querySelector('#main-workspace .grid-search-clear')?.textContent ?? null,
      addRow: document.querySelector('#main-workspace .grid-add-row')?.textContent ?? null,
      addColumnBar: !document.getElementById('bottom-actions').hidden,
    };
  });
}

// Types into the search field as a person does and waits for the status
// line that names the text.
async function search(page, text) {
  await page.fill('#table-search-input', text);
  await page.waitForFunction((text) => {
    const status = document.querySelector('#main-workspace .grid-status');
    return status && (text === '' ? !status.textContent.includes(' for "') : status.textContent.endsWith(' for "' + text + '"'));
  }, text);
}

function rowButton(page, rowNumber, label) {
  return page.locator('#main-workspace .data-table tbody tr').nth(rowNumber).getByRole('button', { name: label, exact: true });
}

describe('data grid', () => {
  const suite = workbenchSuite();
  let bench;

  // An administrator's page with a fresh workspace open; `as` logs the page
  // in under another role after the administrator made the data natively.
  async function workbench({ as = null, data = async () => {} } = {}) {
    bench = await suite.open({
      // Making accounts is slow (bcrypt): only when the page logs in as one.
      users: as ? [as] : [],
    });
    const { app, page } = bench;
    // Nothing in this file may run script from data.
    page.on('dialog', (dialog) => {
      if (dialog.type() === 'alert' && dialog.message() === '1') {
        bench.errors.push(new Error('script from data ran'));
        dialog.dismiss();
      }
    });
    if (as) {
      await harnessCommand(app, 'verify_login_command', ADMIN);
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'grid.tdb' });
      await data(app);
      await loginThroughPage(page, as);
    } else {
      await loginThroughPage(page, ADMIN);
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'grid.tdb' });
      await data(app);
    }
    return bench;
  }

  test('the render: welcome view, heading, Add Column bar by role, and a tables text that does not parse', async () => {
    const { page } = await workbench({
      data: (app) => makeTable(app, MARKUP, [['name', 'VARCHAR', '255']], [{ name: 'a' }]),
    });
    await page.evaluate(() => refreshUI());
    await page.waitForFunction(() => document.querySelector('#main-workspace .welcome-screen') !== null);
    assert.equal(await page.textContent('#main-workspace'), 'Select a table in the tree to explore data');
    assert.equal(await page.textContent('#current-table-title'), 'TavinDB Workspace');
    assert.equal((await readGrid(page)).addColumnBar, false);

    await showTable(page, MARKUP);
    const grid = await readGrid(page);
    assert.equal(grid.title, 'Table: ' + MARKUP);
    assert.equal(grid.addColumnBar, true);
    assert.deepEqual(grid.rows, [['a', '✏️ Edit🗑️']]);

    // A table name that is no table of the workspace, also one every object inherits.
    for (const name of ['nothing', 'constructor', '__proto__']) {
      await page.evaluate((name) => { selectedTable = name; refreshUI(); }, name);
      await page.waitForFunction(() => document.querySelector('#main-workspace .welcome-screen') !== null);
      assert.equal(await page.textContent('#current-table-title'), 'TavinDB Workspace');
      assert.equal(await page.evaluate(() => selectedTable), name, 'the selection is kept');
    }

    const parseErrors = [];
    page.on('console', (message) => {
      if (message.text().startsWith('JSON Parse Error in UI engine:')) parseErrors.push(message.text());
    });
    await showTable(page, MARKUP);
    await page.evaluate(() => renderUIFromData({
      tables_json: '{"t":', current_db: '', available_dbs: [], engine_latency: '0 ms', audit_log: [],
    }));
    assert.equal(await page.textContent('#main-workspace'), 'Select a table in the tree to explore data');
    await eventually(() => assert.equal(parseErrors.length, 1));
    assert.deepEqual(await page.evaluate(() => lastRenderedWorkspace), {});
  });

  test('the Add Column bar and the header controls follow the role', async () => {
    for (const role of ['user', 'guest']) {
      const { page } = await workbench({
        as: ROLES[role],
        data: (app) => makeTable(app, 't', [['id', 'INT', '', 'AUTO_INCREMENT'], ['mail', 'VARCHAR', '', 'UNIQUE'], ['x', 'BOOLEAN']], [{}]),
      });
      await showTable(page, 't');
      const grid = await readGrid(page);
      assert.equal(grid.addColumnBar, false, role);
      assert.deepEqual(grid.headers, role === 'guest'
        ? ['id(INT)🔑 PK', 'mail(VARCHAR)🛡️ Unique', 'x(BOOLEAN)']
        : ['id(INT)🔑 PK', 'mail(VARCHAR)🛡️ Unique', 'x(BOOLEAN)', 'Action'], role);
      assert.deepEqual(await page.$$eval('#main-workspace .data-table th[data-column-index]',
        (cells) => cells.map((c) => c.dataset.columnIndex)), ['0', '1', '2']);
      assert.deepEqual(bench.errors.map(String), []);
      await bench.close();
      bench = undefined;
    }
    const { page } = await workbench({
      data: (app) => makeTable(app, 't', [['id', 'INT', '', 'AUTO_INCREMENT'], ['x', 'BOOLEAN']], [{}]),
    });
    await showTable(page, 't');
    const headers = (await readGrid(page)).headers;
    assert.equal(headers.length, 3);
    assert.match(headers[0], /^⋮⋮.*id\(INT\)🔑 PK.*⚙️$/u);
    assert.equal(headers[2], 'Action');
  });

  test('search: blanks, a trailing blank, case, hidden passwords, keys that are no column, nothing found', async () => {
    const names = ['Ann Lee', 'Anna', 'ÅSA ÖST', 'Bo', MARKUP, QUOTES, 'x', 'y', 'z', 'w', 'v', 'u'];
    const { page } = await workbench({
      data: (app) => makeTable(app, 'people', [['name', 'VARCHAR', '255'], ['secret', 'PASSWORD'], ['note', 'VARCHAR']],
        names.map((name, i) => ({
          name,
          ...(i === 0 ? { secret: 'hunter2' } : i === 1 ? { secret: '' } : {}),
          ...(i === 3 ? { note: '' } : { note: 'n' + i }),
          ...(i === 4 ? { hidden: 'offcolumn' } : {}),
        }))),
    });
    await showTable(page, 'people');
    const first = await readGrid(page);
    assert.deepEqual(first.rows.slice(0, 6).map((row) => row.slice(0, 3)), [
      ['Ann Lee', MASK, 'n0'], ['Anna', '', 'n1'], ['ÅSA ÖST', '—', 'n2'], ['Bo', '—', ''], [MARKUP, '—', 'n4'], [QUOTES, '—', 'n5'],
    ]);
    assert.equal(first.status, 'Showing 12 of 12 total entries');
    assert.equal(first.dotActive, false);
    assert.equal(first.clearMark, null);

    const cases = [
      // text, names of the rows that pass
      ['   ', names],
      ['ann ', ['Ann Lee']],
      ['ANN', ['Ann Lee', 'Anna']],
      ['åsa ö', ['ÅSA ÖST']],
      ['unt', ['Ann Lee']],
      [MARKUP.slice(0, 9), [MARKUP]],
      ['";\\', [QUOTES]],
      ['offcolumn', []],
      ['zzz', []],
    ];
    for (const [text, passing] of cases) {
      await search(page, text);
      const grid = await readGrid(page);
      const shown = passing.length ? grid.rows.map((row) => row[0]) : [];
      assert.deepEqual(shown, passing, JSON.stringify(text));
      assert.equal(grid.status, `Showing ${passing.length} of 12 total entries for "${text}"`);
      assert.equal(grid.dotActive, true);
      assert.equal(grid.clearMark, '×');
      assert.equal(grid.searchValue, text);
      if (!passing.length) {
        assert.deepEqual(grid.rows, [['Table is empty. Click "+ Add Row" to insert your first record.']]);
      }
    }

    // A changed workspace is searched anew.
    await search(page, 'found');
    assert.equal((await readGrid(page)).status, 'Showing 0 of 12 total entries for "found"');
    await harnessCommand(bench.app, 'update_row_command', { table: 'people', index: 3, data: '{"name":"Bo found"}' });
    await page.evaluate(() => refreshUI());
    await eventually(async () => assert.deepEqual((await readGrid(page)).rows, [['Bo found', '—', '—', '✏️ Edit🗑️']]));

    // The field keeps the focus and the caret goes to the end after each redraw.
    await search(page, 'An');
    await page.keyboard.press('Home');
    await page.keyboard.type('x');
    await page.waitForFunction(() => document.querySelector('#main-workspace .grid-status').textContent.endsWith('"xAn"'));
    assert.deepEqual(await page.evaluate(() => {
      const field = document.getElementById('table-search-input');
      return [document.activeElement === field, field.selectionStart, field.selectionEnd];
    }), [true, 3, 3]);

    await page.click('#main-workspace .grid-search-clear');
    await page.waitForFunction(() => document.querySelector('#main-workspace .grid-status').textContent === 'Showing 12 of 12 total entries');
    const cleared = await readGrid(page);
    assert.equal(cleared.searchValue, '');
    assert.equal(cleared.clearMark, null);
    assert.equal(await page.evaluate(() => tableSearchQuery), '');
  });

  test('display limit: 50 rows and the show-more row, one click shows 51, the limit holds for every table', async () => {
    const big = Array.from({ length: 1234 }, (_, i) => ({ n: 'r' + i }));
    const { page } = await workbench({
      data: async (app) => {
        await makeTable(app, 'fifty-one', [['n', 'VARCHAR']], Array.from({ length: 51 }, (_, i) => ({ n: 'row ' + i })));
        await importRows(app, 'big', ['n'], big);
      },
    });
    await showTable(page, 'fifty-one');
    let grid = await readGrid(page);
    assert.equal(grid.rows.length, 51);
    assert.deepEqual(grid.rows[49], ['row 49', '✏️ Edit🗑️']);
    assert.deepEqual(grid.rows[50], [
      '... Virtual Scrolling Active: Visar de första 50 raderna av totalt 51 matchade poster ...' +
      '➕ Show 50 more rows. (+1 Remaining)']);
    assert.equal(await page.getAttribute('#main-workspace .grid-show-more-cell', 'colspan'), '2');

    // Scrolled down, a redraw keeps the offset.
    await page.evaluate(() => { document.querySelector('.workspace-grid-scroll-box').scrollTop = 300; });
    await page.evaluate(() => refreshUI());
    await eventually(async () => assert.equal(
      await page.evaluate(() => document.querySelector('.workspace-grid-scroll-box').scrollTop), 300));

    await page.click('#main-workspace .grid-show-more');
    await page.waitForFunction(() => document.querySelectorAll('#main-workspace .data-table tbody tr').length === 51 &&
      document.querySelector('#main-workspace .grid-show-more') === null);
    grid = await readGrid(page);
    assert.deepEqual(grid.rows[50], ['row 50', '✏️ Edit🗑️']);
    assert.equal(await page.evaluate(() => window.workspaceDisplayLimit), 100);

    await showTable(page, 'big');
    grid = await readGrid(page);
    assert.equal(grid.rows.length, 101);
    assert.match(grid.rows[100][0], /av totalt 1234 matchade poster \.\.\.➕ Show 50 more rows\. \(\+1134 Remaining\)$/);
    const grouped = await page.evaluate(() => (1234).toLocaleString());
    assert.equal(grid.status, `Showing ${grouped} of ${grouped} total entries`);

    // The search narrows what the limit counts.
    await search(page, 'r12');
    grid = await readGrid(page);
    // r12, r120..r129, r1200..r1233
    assert.equal(grid.status, `Showing 45 of ${grouped} total entries for "r12"`);
    assert.equal(grid.rows.length, 45);
  });

  test('the row editor: drop-down, password, date, date and time, read-only AUTO_INCREMENT; saving replaces the row', async () => {
    const { page, app } = await workbench({
      data: (app) => makeTable(app, QUOTES, [
        ['id', 'INT', '', 'AUTO_INCREMENT'], ['state', 'ENUM', ' new , done,x'], ['pw', 'PASSWORD'], ['day', 'DATE'],
        ['at', 'DATETIME'], [MARKUP, 'VARCHAR'], ['empty', 'ENUM', ''],
      ], [
        { state: 'done', pw: 's3cret', day: '2024-02-29', at: '2024-03-01 10:20:30', [MARKUP]: MARKUP, extra: 'gone', empty: 'q' },
        { state: 'other', day: 'not a date', at: 'never' },
      ]),
    });
    await showTable(page, QUOTES);
    await rowButton(page, 0, '✏️ Edit').click();
    await page.waitForSelector('#main-workspace tr.row-editing-active');
    const fields = await page.$$eval('#main-workspace tr.row-editing-active [data-grid-field]', (nodes) => nodes.map((n) => ({
      tag: n.tagName, type: n.type, column: n.dataset.column, value: n.value, readOnly: !!n.readOnly,
      options: n.tagName === 'SELECT' ? [...n.options].map((o) => [o.value, o.textContent]) : undefined,
    })));
    assert.deepEqual(fields, [
      { tag: 'INPUT', type: 'text', column: 'id', value: '1', readOnly: true, options: undefined },
      { tag: 'SELECT', type: 'select-one', column: 'state', value: 'done', readOnly: false, options: [['new', 'new'], ['done', 'done'], ['x', 'x']] },
      { tag: 'INPUT', type: 'password', column: 'pw', value: 's3cret', readOnly: false, options: undefined },
      { tag: 'INPUT', type: 'date', column: 'day', value: '2024-02-29', readOnly: false, options: undefined },
      { tag: 'INPUT', type: 'datetime-local', column: 'at', value: '2024-03-01T10:20:30', readOnly: false, options: undefined },
      { tag: 'INPUT', type: 'text', column: MARKUP, value: MARKUP, readOnly: false, options: undefined },
      { tag: 'SELECT', type: 'select-one', column: 'empty', value: 'q', readOnly: false, options: [['q', 'q']] },
    ]);
    assert.deepEqual((await readGrid(page)).rows[0].at(-1), '💾 Spara❌');

    const editor = page.locator('#main-workspace tr.row-editing-active');
    await editor.locator('select').first().selectOption('x');
    await editor.locator('input[type=password]').fill('n3w');
    await editor.locator('input[type=date]').fill('2025-01-31');
    await editor.locator(`[data-column="${MARKUP}"]`).fill(QUOTES);
    await editor.getByRole('button', { name: '💾 Spara' }).click();
    await waitForNotice(page, '✅ Row updated successfully!');
    await page.waitForFunction(() => document.querySelector('#main-workspace tr.row-editing-active') === null);
    // The whole row is replaced: the key that is no column is gone.
    assert.deepEqual((await storedRows(app, QUOTES))[0],
      { id: '1', state: 'x', pw: 'n3w', day: '2025-01-31', at: '2024-03-01 10:20:30', [MARKUP]: QUOTES, empty: 'q' });
    assert.deepEqual((await readGrid(page)).rows[0],
      ['1', 'x', MASK, '2025-01-31', '2024-03-01 10:20:30', QUOTES, 'q', '✏️ Edit🗑️']);

    // ❌ and Escape both close the editor without saving.
    for (const close of [() => editor.getByRole('button', { name: '❌' }).click(), () => page.keyboard.press('Escape')]) {
      await rowButton(page, 0, '✏️ Edit').click();
      await page.waitForSelector('#main-workspace tr.row-editing-active');
      await close();
      await page.waitForFunction(() => document.querySelector('#main-workspace tr.row-editing-active') === null);
      assert.equal(await page.evaluate(() => editingRowIndex), null);
    }

    // A refused save keeps the editor open.
    await rowButton(page, 1, '✏️ Edit').click();
    await page.waitForSelector('#main-workspace tr.row-editing-active');
    await harnessCommand(app, 'delete_table_command', { table: QUOTES });
    await editor.getByRole('button', { name: '💾 Spara' }).click();
    await waitForNotice(page, '🛑 Update Error: Row update failed');
    assert.equal(await page.evaluate(() => editingRowIndex), 1);
    assert.equal(await editor.count(), 1);
  });

  // Opens the row editor on a row, lets `change` act on it and saves.
  async function saveThroughEditor(page, rowNumber, change) {
    await rowButton(page, rowNumber, '✏️ Edit').click();
    const editor = page.locator('#main-workspace tr.row-editing-active');
    await editor.waitFor();
    await change(editor);
    await expectNewNotice(page, '✅ Row updated successfully!',
      () => editor.getByRole('button', { name: '💾 Spara' }).click());
    await page.waitForFunction(() => document.querySelector('#main-workspace tr.row-editing-active') === null);
  }

  test('the row editor saves the stored text of every field nobody changed, also texts the field cannot show', async () => {
    const cases = [
      // column type, length, stored texts: the first in row 0, the next in row 1, ...; later rows miss the cell
      ['DATE', '', ['2026-12-15', '2026-12-15 19:37:36', '15.12.2026', 'not a date', ' 2026-12-15']],
      ['DATETIME', '', ['2026-12-15 19:37:36', '2026-12-15 19:37', '2026-12-15 19:37:00', '2026-12-15T19:37:36',
        '2026-12-15', '15.12.2026 19:37', 'not a date']],
      ['ENUM', ' new , done,x', ['done', 'other', ' new ', '', MARKUP]],
      ['ENUM', '', ['q', '']],
      ['VARCHAR', '255', ['plain', 'two\nlines', '', QUOTES]],
      ['PASSWORD', '', ['s3cret', 'line\r\nbreak']],
    ];
    const names = cases.map(([type], i) => `${i} ${type}`);
    const count = Math.max(...cases.map(([, , texts]) => texts.length));
    const rows = Array.from({ length: count }, (_, r) => Object.fromEntries(
      cases.flatMap(([, , texts], i) => (r < texts.length ? [[names[i], texts[r]]] : []))));
    const { page, app } = await workbench({
      data: (app) => makeTable(app, 't', cases.map(([type, length], i) => [names[i], type, length]), rows),
    });
    await showTable(page, 't');
    for (let r = 0; r < count; ++r) {
      await saveThroughEditor(page, r, async (editor) => {
        // A drop-down shows the stored text, as an option of its own when it is none of the column's.
        const selects = await editor.locator('select').evaluateAll((nodes) =>
          nodes.map((n) => [n.dataset.column, n.value, [...n.options].map((o) => o.value)]));
        assert.deepEqual(selects, cases.flatMap(([type, length, texts], i) => {
          if (type !== 'ENUM') return [];
          const options = length === '' ? [] : length.split(',').map((o) => o.trim());
          const text = texts[r] ?? '';
          return [[names[i], text, options.includes(text) ? options : [text, ...options]]];
        }), `row ${r}`);
      });
      // A missing cell is saved empty.
      assert.deepEqual((await storedRows(app, 't'))[r],
        Object.fromEntries(cases.map(([, , texts], i) => [names[i], texts[r] ?? ''])), `row ${r}`);
    }
  });

  test('a changed field saves what the person chose, a date and time in the stored form with its seconds', async () => {
    const cases = [
      // column type, length, stored text (null: missing), what the person puts in, what is stored
      ['DATETIME', '', '2026-12-15 19:37:36', '2026-12-16T19:37:36', '2026-12-16 19:37:36'],
      // The field shows no ":00" seconds, but the stored text had them.
      ['DATETIME', '', '2026-12-15 19:37:00', '2026-12-16T19:37', '2026-12-16 19:37:00'],
      ['DATETIME', '', '2026-12-15T19:37:36', '2026-12-16T08:05', '2026-12-16 08:05:00'],
      ['DATETIME', '', '2026-12-15 19:37', '2026-12-16T08:05', '2026-12-16 08:05'],
      ['DATETIME', '', 'not a date', '2026-12-16T08:05', '2026-12-16 08:05'],
      ['DATETIME', '', null, '2026-12-16T08:05:09', '2026-12-16 08:05:09'],
      ['DATETIME', '', '2026-12-15 19:37:36', '', ''],
      ['DATE', '', '15.12.2026', '2026-12-16', '2026-12-16'],
      ['ENUM', 'new,done', 'other', 'done', 'done'],
      ['VARCHAR', '', 'two\nlines', 'one line', 'one line'],
    ];
    const names = cases.map(([type], i) => `${i} ${type}`);
    const { page, app } = await workbench({
      data: (app) => makeTable(app, 't', cases.map(([type, length], i) => [names[i], type, length]),
        [Object.fromEntries(cases.flatMap(([, , stored], i) => (stored === null ? [] : [[names[i], stored]])))]),
    });
    await showTable(page, 't');
    await saveThroughEditor(page, 0, async (editor) => {
      for (const [i, [type, , , entered]] of cases.entries()) {
        const field = editor.locator(`[data-column="${names[i]}"]`);
        if (type === 'ENUM') await field.selectOption(entered); else await field.fill(entered);
      }
    });
    assert.deepEqual((await storedRows(app, 't'))[0], Object.fromEntries(cases.map(([, , , , saved], i) => [names[i], saved])));
  });

  test('Add Row: the next id from the rows\' id entries, the native attribute rules, refusals', async () => {
    const cases = [
      // table, columns, rows, notice, the stored new row
      ['mixed', [['id', 'VARCHAR']], [{ id: '3' }, { id: '7abc' }, { id: 'x' }], 'Row #8 inserted successfully!', { id: '8' }],
      ['upper', [['ID', 'VARCHAR']], [{ ID: '12', id: '' }, { ID: '4' }, { id: ' 9' }], 'Row #13 inserted successfully!', { id: '13' }],
      ['empty', [['id', 'VARCHAR']], [], 'Row #1 inserted successfully!', { id: '1' }],
      ['huge', [['id', 'VARCHAR']], [{ id: '18446744073709551615' }], 'Row #18446744073709551616 inserted successfully!',
        { id: '18446744073709551616' }],
      // Rows of 4 and 5.9 (set below): the page reads 5.9 as 5, the native side passes it over.
      ['auto', [['id', 'INT', '', 'AUTO_INCREMENT']], [{}, {}], 'Row #6 inserted successfully!', { id: '5' }],
      [MARKUP, [['name', 'VARCHAR', '', 'DEFAULT=' + QUOTES]], [], 'Row #1 inserted successfully!', { id: '1', name: QUOTES }],
    ];
    const { page, app } = await workbench({
      data: async (app) => {
        for (const [table, columns, rows] of cases) await makeTable(app, table, columns, rows);
        await harnessCommand(app, 'update_row_command', { table: 'auto', index: 0, data: '{"id":"4"}' });
        await harnessCommand(app, 'update_row_command', { table: 'auto', index: 1, data: '{"id":"5.9"}' });
        await makeTable(app, 'strict', [['id', 'INT'], ['title', 'VARCHAR', '', 'NOT_NULL']], []);
      },
    });
    for (const [table, , , notice, stored] of cases) {
      await showTable(page, table);
      const before = (await storedRows(app, table)).length;
      await page.click('#main-workspace .grid-add-row');
      await waitForNotice(page, '✅ ' + notice);
      const rows = await eventually(async () => {
        const rows = await storedRows(app, table);
        assert.equal(rows.length, before + 1, table);
        return rows;
      });
      assert.deepEqual(rows.at(-1), stored, table);
    }
    await showTable(page, 'strict');
    await page.click('#main-workspace .grid-add-row');
    await waitForNotice(page, "🛑 Insert Error: TavinDB Constraint Error: Column 'title' cannot be null or empty!");

    // The "id" entry of a table without that column is stored but not shown,
    // and saving the row from the editor drops it.
    await showTable(page, MARKUP);
    await page.waitForFunction(() => document.querySelectorAll('#main-workspace .data-table tbody tr.grid-row').length === 1);
    assert.deepEqual((await readGrid(page)).rows, [[QUOTES, '✏️ Edit🗑️']]);
    await rowButton(page, 0, '✏️ Edit').click();
    await page.locator('#main-workspace tr.row-editing-active').getByRole('button', { name: '💾 Spara' }).click();
    await waitForNotice(page, '✅ Row updated successfully!');
    assert.deepEqual(await storedRows(app, MARKUP), [{ name: QUOTES }]);
  });

  test('delete asks first; the highlight stays on the stored position, across tables and deletions', async () => {
    const { page, app } = await workbench({
      data: async (app) => {
        await makeTable(app, MARKUP, [['name', 'VARCHAR']], ['a', 'b', 'c', 'd'].map((name) => ({ name })));
        await makeTable(app, QUOTES, [['name', 'VARCHAR']], ['p', 'q', 'r'].map((name) => ({ name })));
      },
    });
    await showTable(page, MARKUP);
    const answers = [];
    const alerts = [];
    page.on('dialog', (dialog) => {
      if (dialog.type() === 'alert') {
        alerts.push(dialog.message());
        dialog.accept();
        return;
      }
      answers.push(dialog.message());
      if (answers.length === 1) dialog.dismiss(); else dialog.accept();
    });

    // A click in a row highlights it.
    await page.click('#main-workspace .data-table tbody tr:nth-child(2) td:first-child');
    await eventually(async () => assert.deepEqual((await readGrid(page)).highlighted, [1]));
    assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), 'activeFocusedRowIndex'), '1');

    // The search hides rows, the highlight follows the stored position.
    await search(page, 'c');
    await page.click('#main-workspace .data-table tbody tr:nth-child(1) td:first-child');
    await eventually(async () => assert.equal(await page.evaluate(() => sessionStorage.getItem('activeFocusedRowIndex')), '2'));
    await search(page, '');
    await eventually(async () => assert.deepEqual((await readGrid(page)).highlighted, [2]));

    // Cancel keeps the row, OK deletes it; the row that moves up is highlighted.
    await rowButton(page, 2, '🗑️').click();
    await eventually(() => assert.equal(answers.length, 1));
    assert.deepEqual((await storedRows(app, MARKUP)).map((r) => r.name), ['a', 'b', 'c', 'd']);
    await rowButton(page, 2, '🗑️').click();
    await eventually(async () => assert.deepEqual((await storedRows(app, MARKUP)).map((r) => r.name), ['a', 'b', 'd']));
    assert.deepEqual(answers, ['Erase this data row permanently?', 'Erase this data row permanently?']);
    await eventually(async () => {
      const grid = await readGrid(page);
      assert.deepEqual(grid.rows.map((row) => row[0]), ['a', 'b', 'd']);
      assert.deepEqual(grid.highlighted, [2]);
    });
    assert.deepEqual(await noticeTexts(page).then((texts) => texts.filter((t) => !t.startsWith('✅ Welcome'))), []);

    // Another table: its row at the same position.
    await showTable(page, QUOTES);
    assert.deepEqual((await readGrid(page)).highlighted, [2]);

    // The row under edit never shows it.
    await rowButton(page, 2, '✏️ Edit').click();
    await page.waitForSelector('#main-workspace tr.row-editing-active');
    assert.deepEqual((await readGrid(page)).highlighted, []);

    // A refused deletion goes to the message box.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#main-workspace tr.row-editing-active') === null);
    await harnessCommand(app, 'delete_table_command', { table: QUOTES });
    await rowButton(page, 0, '🗑️').click();
    await eventually(() => assert.deepEqual(alerts, ['Row deletion failed']));
  });

  test('Ctrl-click copies a cell\'s text, never a masked password', async () => {
    const { page } = await workbench({
      data: (app) => makeTable(app, 'secrets', [['name', 'VARCHAR'], ['pw', 'PASSWORD']],
        [{ name: MARKUP, pw: 'topsecret' }, { name: `  ${QUOTES}  `, pw: '' }]),
    });
    await suite.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.app.origin });
    await showTable(page, 'secrets');
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    const cell = (row, column) => page.locator('#main-workspace .data-table tbody tr').nth(row).locator('td').nth(column);

    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await cell(0, 1).click({ modifiers: ['Control'] });
    // The same click highlights the row; nothing is copied.
    await eventually(async () => assert.deepEqual((await readGrid(page)).highlighted, [0]));
    assert.equal(await clipboard(), 'before');

    for (const [row, expected] of [[0, MARKUP], [1, QUOTES]]) {
      await cell(row, 0).click({ modifiers: ['Control'] });
      await waitForNotice(page, `✅ Copied to clipboard: "${expected}" 📋`);
      assert.equal(await clipboard(), expected);
    }
    assert.equal((await shownNoticeTexts(page)).filter((t) => t.startsWith('✅ Copied')).length, 2);

    // A plain click copies nothing.
    await page.evaluate(() => navigator.clipboard.writeText('kept'));
    await cell(0, 0).click();
    await eventually(async () => assert.deepEqual((await readGrid(page)).highlighted, [0]));
    assert.equal(await clipboard(), 'kept');
  });

  test('guest: no Action column, no Add Row, no editor; the full-width search; the spans of the special rows', async () => {
    const { page } = await workbench({
      as: ROLES.guest,
      data: async (app) => {
        await makeTable(app, 'many', [['n', 'VARCHAR'], ['m', 'VARCHAR']], Array.from({ length: 51 }, (_, i) => ({ n: 'v' + i })));
        await makeTable(app, 'none', [['n', 'VARCHAR'], ['m', 'VARCHAR']], []);
      },
    });
    await showTable(page, 'many');
    let grid = await readGrid(page);
    assert.deepEqual(grid.headers, ['n(VARCHAR)', 'm(VARCHAR)']);
    assert.deepEqual(grid.rows[0], ['v0', '—']);
    assert.equal(grid.addRow, null);
    assert.equal(await page.getAttribute('#main-workspace .grid-show-more-cell', 'colspan'), '3');
    const widths = await page.evaluate(() => [
      document.querySelector('#main-workspace .grid-search-box').getBoundingClientRect().width,
      document.querySelector('#main-workspace .grid-toolbar').getBoundingClientRect().width,
    ]);
    assert.ok(widths[0] > 320 && Math.abs(widths[0] - widths[1]) < 1, String(widths));

    // A tree row link sets the row under edit; a guest still gets no editor.
    await page.evaluate(() => startInlineEdit(0));
    await page.waitForFunction(() => editingRowIndex === 0);
    await page.evaluate(() => refreshUI());
    await eventually(async () => assert.deepEqual((await readGrid(page)).rows[0], ['v0', '—']));
    assert.equal((await readGrid(page)).editing, -1);

    await showTable(page, 'none');
    assert.equal(await page.getAttribute('#main-workspace .grid-empty-cell', 'colspan'), '2');
    grid = await readGrid(page);
    assert.equal(grid.status, 'Showing 0 of 0 total entries');
  });

  test('a cell keeps the white space its text needs: line breaks, tabs, runs of spaces, spaces at its ends', async () => {
    const cases = [
      // stored text, whether its white space must be kept
      ['plain words here', false], ['one', false], [MARKUP, false], ['\u00a0nbsp\u00a0', false],
      ['two\nlines', true], ['cr\rlf', true], ['tab\there', true], ['double  space', true],
      [' leading', true], ['trailing ', true], [' ', true],
    ];
    const { page } = await workbench({
      data: (app) => makeTable(app, 't', [['v', 'VARCHAR']], cases.map(([v]) => ({ v }))),
    });
    await showTable(page, 't');
    const cells = await page.$$eval('#main-workspace .data-table tbody tr.grid-row > td:first-child', (tds) => tds.map((td) => {
      const range = document.createRange();
      range.selectNodeContents(td);
      return { text: td.textContent, kept: getComputedStyle(td).whiteSpace === 'pre-wrap', height: range.getBoundingClientRect().height };
    }));
    assert.deepEqual(cells.map(({ text, kept }) => [text, kept]), cases);
    // Drawn as stored: the line break starts a second line.
    assert.ok(cells[4].height > 1.5 * cells[0].height, JSON.stringify([cells[0], cells[4]]));
  });

  // A table of 8 columns wider than the grid's scroll box at 1000x700, with
  // more rows than the display limit.
  const WIDE_COLUMNS = ['username', 'email_address', 'home_city', 'score_points', 'account_status', 'created_at',
    'last_login_at', 'free_text_note'];
  async function wideGrid() {
    const { page } = await workbench({
      data: (app) => importRows(app, 'wide', WIDE_COLUMNS, Array.from({ length: 60 }, (_, i) =>
        Object.fromEntries(WIDE_COLUMNS.map((column) => [column, `${column} ${i}`])))),
    });
    await page.setViewportSize({ width: 1000, height: 700 });
    await showTable(page, 'wide');
    return page;
  }

  // The grid's scroll box: its offsets, and how far it can scroll.
  function scrollBoxState(page) {
    return page.evaluate(() => {
      const box = document.querySelector('#main-workspace .workspace-grid-scroll-box');
      return { left: box.scrollLeft, top: box.scrollTop, maxLeft: box.scrollWidth - box.clientWidth };
    });
  }

  test('the grid keeps its horizontal offset when the editor opens and when a row is saved', async () => {
    const page = await wideGrid();
    const start = await scrollBoxState(page);
    assert.ok(start.maxLeft > 200, 'the table is wider than its box: ' + JSON.stringify(start));
    // Scrolled to the row buttons at the right edge, a little down.
    await page.evaluate(() => {
      const box = document.querySelector('#main-workspace .workspace-grid-scroll-box');
      box.scrollLeft = box.scrollWidth;
      box.scrollTop = 40;
    });
    const scrolled = await scrollBoxState(page);
    assert.equal(scrolled.left, start.maxLeft);

    // The editor's row is drawn as wide as it needs: the offset is kept as
    // far as the new table lets it.
    const kept = async () => {
      const now = await scrollBoxState(page);
      assert.equal(now.left, Math.min(scrolled.left, now.maxLeft));
      assert.ok(now.left > 0);
      assert.equal(now.top, scrolled.top);
    };
    await rowButton(page, 1, '✏️ Edit').click();
    await page.locator('#main-workspace tr.row-editing-active').waitFor();
    await kept();
    await page.locator('#main-workspace tr.row-editing-active [data-column="free_text_note"]').fill('changed');
    await expectNewNotice(page, '✅ Row updated successfully!',
      () => page.locator('#main-workspace tr.row-editing-active').getByRole('button', { name: '💾 Spara' }).click());
    await page.waitForFunction(() => document.querySelector('#main-workspace tr.row-editing-active') === null);
    await eventually(async () => assert.equal((await readGrid(page)).rows[1][7], 'changed'));
    await kept();
  });

  test('at 1000x700 the show-more button lies in the visible part of the scroll box, wherever it is scrolled', async () => {
    const page = await wideGrid();
    const placement = () => page.evaluate(() => {
      const box = document.querySelector('#main-workspace .workspace-grid-scroll-box').getBoundingClientRect();
      const button = document.querySelector('#main-workspace .grid-show-more').getBoundingClientRect();
      const text = document.querySelector('#main-workspace .grid-show-more-text').getBoundingClientRect();
      return { box: [box.left, box.right], button: [button.left, button.right], text: [text.left, text.right] };
    });
    for (const to of ['left', 'right']) {
      await page.evaluate((to) => {
        const box = document.querySelector('#main-workspace .workspace-grid-scroll-box');
        box.scrollLeft = to === 'left' ? 0 : box.scrollWidth;
        box.scrollTop = box.scrollHeight;
      }, to);
      const { box, button, text } = await placement();
      const message = to + ': ' + JSON.stringify({ box, button, text });
      assert.ok(button[0] >= box[0] && button[1] <= box[1], message);
      assert.ok(text[0] >= box[0] && text[1] <= box[1], message);
      // Centred in what the box shows.
      assert.ok(Math.abs((button[0] + button[1]) / 2 - (box[0] + box[1]) / 2) < 20, message);
    }
    await page.click('#main-workspace .grid-show-more');
    await page.waitForFunction(() => document.querySelector('#main-workspace .grid-show-more') === null);
  });

  test('wheel-scrolling over the grid and around it leaves every area around it unscrolled', async () => {
    const page = await wideGrid();
    // Every element from the scroll box's parent out to the document: its
    // offsets, and how far it could scroll.
    const outerAreas = () => page.evaluate(() => {
      const areas = [];
      const box = document.querySelector('#main-workspace .workspace-grid-scroll-box');
      const nodes = [];
      for (let node = box.parentElement; node; node = node.parentElement) nodes.push(node);
      nodes.push(document.scrollingElement);
      for (const node of nodes) {
        areas.push({
          name: node.id || node.className || node.tagName,
          offsets: [node.scrollTop, node.scrollLeft],
          room: node.scrollHeight > node.clientHeight,
        });
      }
      return areas;
    });
    const unscrolled = (areas) => areas.map(({ name }) => ({ name, offsets: [0, 0], room: false }));
    const box = await page.locator('#main-workspace .workspace-grid-scroll-box').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Turns of the wheel past the grid's end would go on to the area around it.
    for (let i = 0; i < 6; ++i) await page.mouse.wheel(0, 600);
    await eventually(async () => assert.ok((await scrollBoxState(page)).top > 0));
    for (let i = 0; i < 6; ++i) await page.mouse.wheel(0, -600);
    await eventually(async () => assert.equal((await scrollBoxState(page)).top, 0));
    // The wheel over the status line, just above the grid.
    const status = await page.locator('#main-workspace .grid-status').boundingBox();
    await page.mouse.move(status.x + 10, status.y + status.height / 2);
    for (let i = 0; i < 2; ++i) await page.mouse.wheel(0, 600);
    // Wheel moves land a frame later: give the areas a few to move.
    await page.evaluate(() => new Promise((resolve) => {
      let frames = 5;
      const next = () => (--frames ? requestAnimationFrame(next) : resolve());
      requestAnimationFrame(next);
    }));
    const areas = await outerAreas();
    assert.deepEqual(areas, unscrolled(areas));
  });

  test('user: the Action column and Add Row, a search box of at most 320 pixels', async () => {
    const { page } = await workbench({
      as: ROLES.user,
      data: (app) => makeTable(app, 'none', [['n', 'VARCHAR']], []),
    });
    await showTable(page, 'none');
    const grid = await readGrid(page);
    assert.deepEqual(grid.headers, ['n(VARCHAR)', 'Action']);
    assert.equal(grid.addRow, '➕ Add Row');
    assert.equal(await page.getAttribute('#main-workspace .grid-empty-cell', 'colspan'), '2');
    const width = await page.evaluate(() => document.querySelector('#main-workspace .grid-search-box').getBoundingClientRect().width);
    assert.ok(width <= 320, String(width));
  });
});
