// The page's view of the workspace: after any sequence of commands sent
// through the page, the view the page holds equals a fresh whole snapshot
// filtered by the grid's rule; the page holds no more rows than it shows;
// and no key typed into the search field is lost to a redraw.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import { harnessCommand, loginThroughPage, workbenchSuite } from './lib/page.mjs';

const WHITE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

function cellsUnder(keys, row) {
  return Object.fromEntries(keys.filter((k) => Object.prototype.hasOwnProperty.call(row, k)).map((k) => [k, row[k]]));
}

// The grid's next id: 1 plus the largest leading integer of "id", or of
// "ID" where "id" is missing or empty.
function nextIdOf(rows) {
  let largest = null;
  for (const row of rows) {
    let entry = row.id;
    if (entry === undefined || entry === '') entry = row.ID;
    let number = 0n;
    if (entry !== undefined && entry !== '') {
      const match = /^([+-]?[0-9]+)/.exec(entry.replace(/^\s+/, ''));
      if (!match) continue;
      number = BigInt(match[1]);
    }
    if (largest === null || number > largest) largest = number;
  }
  return ((largest ?? 0n) + 1n).toString();
}

// The view a whole snapshot gives, by the grid's rule.
async function wholeFiltered(app, { table: selected, search, limit }) {
  const snapshot = await harnessCommand(app, 'get_ui_data_command', {});
  const workspace = JSON.parse(snapshot.tables_json);
  return Object.entries(workspace).map(([name, table]) => {
    const keys = [...new Set(table.columns.map((c) => c.name))];
    const listed = table.rows.slice(0, limit).map((row) => cellsUnder(keys, row));
    if (name !== selected) {
      return { name, columns: table.columns, rowCount: table.rows.length, matchCount: table.rows.length,
        nextId: null, positions: null, rows: listed, listed };
    }
    const needle = search.toLowerCase();
    const positions = [];
    table.rows.forEach((row, i) => {
      if (WHITE_SPACE.test(search) ||
          keys.some((k) => typeof row[k] === 'string' && row[k] !== '' && row[k].toLowerCase().includes(needle))) {
        positions.push(i);
      }
    });
    return { name, columns: table.columns, rowCount: table.rows.length, matchCount: positions.length,
      nextId: nextIdOf(table.rows), positions: positions.slice(0, limit),
      rows: positions.slice(0, limit).map((i) => cellsUnder(keys, table.rows[i])), listed };
  });
}

// Asks for the view as the page shows it now; the view the page then holds.
async function heldView(page) {
  return page.evaluate(async () => {
    await fetchCurrentView();
    const cells = (t, row) => Object.fromEntries([...t.keyIndex.keys()]
      .map((key) => [key, viewCellOf(t, row, key)]).filter(([, cell]) => cell !== undefined));
    return Object.entries(pageViewTables).map(([name, t]) => ({
      name,
      columns: t.columns,
      rowCount: t.rowCount,
      matchCount: t.matchCount,
      nextId: t.nextId ?? null,
      positions: t.positions,
      rows: t.rows.map((row) => cells(t, row)),
      listed: t.listed.map((row) => cells(t, row)),
    }));
  });
}

function sendThroughPage(page, name, args) {
  return page.evaluate(([name, args]) => bridgeInvoke(name, args).then(
    (answer) => {
      acceptWorkspaceSnapshot(answer);
      return true;
    },
    (error) => String(error)), [name, args]);
}

async function importDump(app, page, table, count) {
  const file = path.join(app.dir, `rows-${count}.sql`);
  const lines = [`CREATE TABLE ${table} (`, '  id varchar(20),', '  name varchar(50),', '  city varchar(50),', ');'];
  for (let i = 0; i < count; i += 500) {
    const tuples = [];
    for (let r = i; r < Math.min(count, i + 500); ++r) {
      // Now and then a cell holding the separator of the rows' one-text form.
      tuples.push(`('${r + 1}','Namn ${r}','${r % 31 === 0 ? 'Lund\u007f' : 'Malmö '}${r % 7}')`);
    }
    lines.push(`INSERT INTO ${table} (id,name,city) VALUES ${tuples.join(',')};`);
  }
  await writeFile(file, lines.join('\n') + '\n');
  await app.request({ dialog: [file] });
  assert.equal(await sendThroughPage(page, 'import_mysql_command', { activeTable: table }), true);
}

// Holds the page's snapshot requests while `holding` is set, in order,
// until released one by one.
async function holdSnapshots(page) {
  const gate = { holding: false, held: [] };
  await page.route('**/invoke', async (route) => {
    if (gate.holding && (route.request().postData() || '').includes('"get_ui_data_command"')) {
      await new Promise((release) => gate.held.push(release));
    }
    await route.continue();
  });
  return gate;
}

describe('the page view of the workspace', () => {
  const suite = workbenchSuite();

  test('after random commands through the page the held view equals a whole snapshot filtered by the grid rule', async () => {
    const { app, page } = await suite.open();
    await loginThroughPage(page);
    assert.equal(await sendThroughPage(page, 'create_new_db_file_command', { filename: 'view.tdb' }), true);
    await importDump(app, page, 'big', 180);

    let seed = 20261216;
    const pick = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const tables = ['big', 'small', 'Ärende'];
    const searches = ['', '   ', 'namn 1', 'LUND', 'malmö 3', 'é', 'zzz', ' 2', '\u007f'];
    let counts = {};
    for (let step = 0; step < 40; ++step) {
      const table = tables[pick(tables.length)];
      const rows = counts[table] ?? 0;
      const choice = pick(10);
      let what;
      if (choice < 3) {
        what = ['insert_row_command', { table, data: JSON.stringify({ name: `N${step}`, city: 'Lund', ID: String(pick(400)) }) }];
      } else if (choice < 5) {
        what = ['update_row_command', { table, index: rows ? pick(rows) : 0, data: JSON.stringify({ name: `é${step}`, id: `${pick(300)}x` }) }];
      } else if (choice < 7) {
        what = ['delete_row_command', { table, index: rows ? pick(rows) : 0 }];
      } else if (choice === 7) {
        what = ['add_column_command', { table, name: `c${step}`, colType: 'PASSWORD', length: '', attribute: '' }];
      } else if (choice === 8) {
        what = counts[table] === undefined
          ? ['create_table_command', { tableName: table }]
          : ['move_column_command', { table, index: 0, direction: 1 }];
      } else {
        what = table === 'big' || counts[table] === undefined
          ? ['alter_column_command', { table, colIndex: 0, newName: `r${step}`, newType: 'TEXT', newLength: '', newAttribute: '' }]
          : ['delete_table_command', { table }];
      }
      await sendThroughPage(page, ...what);
      const view = { table: tables[pick(tables.length)], search: searches[pick(searches.length)], limit: [50, 100, 3][pick(3)] };
      await page.evaluate((view) => {
        selectedTable = view.table;
        tableSearchQuery = view.search;
        window.workspaceDisplayLimit = view.limit;
      }, view);
      const held = await heldView(page);
      assert.deepEqual(held, await wholeFiltered(app, view),
        `after ${what[0]} ${JSON.stringify(what[1]).slice(0, 80)} at step ${step}, view ${JSON.stringify(view)}`);
      counts = Object.fromEntries(held.map((t) => [t.name, t.rowCount]));
    }
  });

  test('a large table is searched natively and the page holds only the rows it shows', async () => {
    const { app, page } = await suite.open();
    await loginThroughPage(page);
    assert.equal(await sendThroughPage(page, 'create_new_db_file_command', { filename: 'large.tdb' }), true);
    await importDump(app, page, 'big', 5000);
    await page.evaluate(() => {
      selectedTable = 'big';
      tableSearchQuery = 'namn 4999';
      refreshUI();
    });
    await page.waitForFunction(() => {
      const status = document.querySelector('#main-workspace .grid-status');
      return status && status.textContent.startsWith('Showing 1 of 5,000');
    });
    assert.equal(await page.textContent('#main-workspace tbody td'), '5000');
    await page.evaluate(() => { tableSearchQuery = ''; refreshUI(); });
    await page.waitForFunction(() => document.querySelector('#main-workspace .grid-status')?.textContent.startsWith('Showing 5,000'));
    assert.deepEqual(await page.evaluate(() => [pageViewTables.big.rows.length, pageViewTables.big.listed.length]), [50, 50]);
  });

  test('a key typed while an answer is on its way is kept, and an empty search field keeps the focus across a redraw', async () => {
    const { app, page } = await suite.open();
    await loginThroughPage(page);
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'keys' });
    await harnessCommand(app, 'create_table_command', { tableName: 't' });
    await harnessCommand(app, 'add_column_command', { table: 't', name: 'name', colType: 'TEXT', length: '', attribute: '' });
    for (const name of ['alpha', 'beta', 'alphabet', 'alto']) {
      await harnessCommand(app, 'insert_row_command', { table: 't', data: JSON.stringify({ name }) });
    }
    await page.evaluate(() => {
      window.__renders = 0;
      const render = renderUIFromData;
      window.renderUIFromData = (snapshot) => {
        window.__renders += 1;
        return render(snapshot);
      };
      showTable('t');
      refreshUI();
    });
    await page.waitForFunction(() => document.querySelector('#main-workspace .grid-status')?.textContent.startsWith('Showing 4'));
    const gate = await holdSnapshots(page);

    // The empty field has the focus when a redraw comes (a refresh of the
    // same view): it keeps it, and the next key lands in it.
    await page.focus('#table-search-input');
    gate.holding = true;
    const renders = await page.evaluate(() => window.__renders);
    await page.evaluate(() => refreshUI());
    await expectHeld(gate, 1);
    gate.holding = false;
    gate.held.shift()();
    await page.waitForFunction((n) => window.__renders > n, renders);
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'table-search-input');
    await page.keyboard.type('a');
    await page.waitForFunction(() =>
      document.querySelector('#main-workspace .grid-status')?.textContent === 'Showing 4 of 4 total entries for "a"');

    // Keys typed while the answers to the earlier ones are held: the older
    // answers neither undo the field nor draw their rows.
    gate.holding = true;
    await page.keyboard.type('lph');
    await expectHeld(gate, 3);
    gate.holding = false;
    for (let left = 3; left > 0; --left) {
      const before = await page.evaluate(() => window.__renders);
      gate.held.shift()();
      await page.waitForFunction((n) => window.__renders > n, before);
      assert.equal(await page.inputValue('#table-search-input'), 'alph');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'table-search-input');
      // Every row on screen is one that passes what the status line names.
      const shown = await page.$$eval('#main-workspace tbody tr.grid-row td:first-child', (cells) => cells.map((c) => c.textContent));
      const named = await page.evaluate(() => /for "(.*)"$/.exec(document.querySelector('#main-workspace .grid-status').textContent)[1]);
      assert.ok(shown.every((name) => name.includes(named)), `${shown} under "${named}"`);
    }
    await page.keyboard.type('ab');
    await page.waitForFunction(() =>
      document.querySelector('#main-workspace .grid-status')?.textContent === 'Showing 1 of 4 total entries for "alphab"');
    assert.equal(await page.inputValue('#table-search-input'), 'alphab');
    assert.deepEqual(await page.$$eval('#main-workspace tbody tr.grid-row td:first-child', (cells) => cells.map((c) => c.textContent)),
      ['alphabet']);
  });
});

async function expectHeld(gate, count) {
  for (let i = 0; i < 200 && gate.held.length < count; ++i) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.equal(gate.held.length, count);
}
