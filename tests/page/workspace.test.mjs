// The page's copy of the workspace: after any sequence of commands sent
// through the page, the copy that the page keeps from the snapshots it was
// answered equals a fresh whole snapshot of the native side, rows that came
// piece by piece included.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import { harnessCommand, loginThroughPage, workbenchSuite } from './lib/page.mjs';

// The whole snapshot as the page would hold it: per table its columns and
// the cells under the column names, "id" and "ID".
async function wholeAsPageSeesIt(app) {
  const snapshot = await harnessCommand(app, 'get_ui_data_command', {});
  const workspace = JSON.parse(snapshot.tables_json);
  return Object.entries(workspace).map(([name, table]) => {
    const keys = [...table.columns.map((c) => c.name), 'id', 'ID'];
    const rows = table.rows.map((row) => Object.fromEntries(keys.filter((k) => k in row).map((k) => [k, row[k]])));
    return { name, columns: table.columns, rows };
  });
}

// The page's copy, once every missing row has come.
async function pageCopy(page) {
  return page.evaluate(async () => {
    await bridgeInvoke(PAGE_COMMANDS.getUiData, { activeTable: selectedTable || '', activeDatabase: '' })
      .then(acceptWorkspaceSnapshot);
    while (pageRowsMissing()) await loadMissingRows();
    return Object.entries(pageWorkspaceTables).map(([name, table]) => ({
      name,
      columns: table.columns,
      count: table.rowCount,
      rows: table.rows.map((row) => Object.fromEntries(table.keys
        .map((key, k) => [key, pageCellOf(table, row, key)])
        .filter(([, cell]) => cell !== undefined))),
    }));
  });
}

// A command sent as the page sends it; a snapshot in the answer is taken
// into the copy, as the page's handlers do. With `racing`, the command goes
// twice, each time followed at once by a refresh that leaves before any
// answer is back, as a click's row highlight beside a command's own refresh
// does: both refreshes leave holding the same generation, and the second
// answer's changes start from where the copy no longer is.
function sendThroughPage(page, name, args, racing = false) {
  return page.evaluate(async ([name, args, racing]) => {
    const refresh = () => bridgeInvoke(PAGE_COMMANDS.getUiData, { activeTable: '', activeDatabase: '' })
      .then(acceptWorkspaceSnapshot);
    const send = () => bridgeInvoke(name, args).then(
      (answer) => {
        acceptWorkspaceSnapshot(answer);
        return true;
      },
      (error) => String(error));
    if (!racing) return send();
    const sent = [send(), refresh(), send(), refresh()];
    const [outcome] = await Promise.all(sent);
    // Both ran: the next refresh brings the copy up to date again.
    await refresh();
    return outcome;
  }, [name, args, racing]);
}

async function importDump(app, page, table, count) {
  const file = path.join(app.dir, `rows-${count}.sql`);
  const lines = [`CREATE TABLE ${table} (`, '  id varchar(20),', '  name varchar(50),', '  city varchar(50),', ');'];
  for (let i = 0; i < count; i += 500) {
    const tuples = [];
    for (let r = i; r < Math.min(count, i + 500); ++r) {
      // Now and then a cell holding the separator of the rows' one-text form.
      tuples.push(`('${r + 1}','Namn ${r}','${r % 301 === 0 ? 'Lund\u007f' : 'Malmö '}${r % 7}')`);
    }
    lines.push(`INSERT INTO ${table} (id,name,city) VALUES ${tuples.join(',')};`);
  }
  await writeFile(file, lines.join('\n') + '\n');
  await app.request({ dialog: [file] });
  assert.equal(await sendThroughPage(page, 'import_mysql_command', { activeTable: table }), true);
}

describe('the page copy of the workspace', () => {
  const suite = workbenchSuite();

  test('after random commands through the page the copy equals a fresh whole snapshot', async () => {
    const { app, page } = await suite.open();
    await loginThroughPage(page);
    assert.equal(await sendThroughPage(page, 'create_new_db_file_command', { filename: 'copy.tdb' }), true);
    // Past the rows that come with a table, so that the rest come in pieces.
    await importDump(app, page, 'big', 2600);
    await page.evaluate(() => { selectedTable = 'big'; });

    let seed = 20261215;
    const pick = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const tables = ['big', 'small', 'Ärende'];
    const counts = async () => Object.fromEntries((await pageCopy(page)).map((t) => [t.name, t.count]));
    let held = await counts();
    for (let step = 0; step < 60; ++step) {
      const table = tables[pick(tables.length)];
      const rows = held[table] ?? 0;
      const choice = pick(10);
      let what;
      if (choice < 3) {
        what = ['insert_row_command', { table, data: JSON.stringify({ name: `n${step}`, city: 'Lund', ID: 'x' }) }];
      } else if (choice < 5) {
        what = ['update_row_command', { table, index: rows ? pick(rows) : 0, data: JSON.stringify({ name: `é${step}` }) }];
      } else if (choice < 7) {
        what = ['delete_row_command', { table, index: rows ? pick(rows) : 0 }];
      } else if (choice === 7) {
        what = ['add_column_command', { table, name: `c${step}`, colType: 'TEXT', length: '', attribute: '' }];
      } else if (choice === 8) {
        what = held[table] === undefined
          ? ['create_table_command', { tableName: table }]
          : ['move_column_command', { table, index: 0, direction: 1 }];
      } else {
        what = table === 'big' || held[table] === undefined
          ? ['alter_column_command', { table, colIndex: 0, newName: `r${step}`, newType: 'TEXT', newLength: '', newAttribute: '' }]
          : ['delete_table_command', { table }];
      }
      await sendThroughPage(page, ...what, pick(3) === 0);
      // Now and then two commands go by before the page asks again.
      if (pick(4) === 0) continue;
      const copy = await pageCopy(page);
      const whole = await wholeAsPageSeesIt(app);
      assert.deepEqual(copy.map(({ name, columns, rows }) => ({ name, columns, rows })), whole,
        `after ${what[0]} ${JSON.stringify(what[1]).slice(0, 80)} at step ${step}`);
      held = Object.fromEntries(copy.map((t) => [t.name, t.count]));
    }
  });

  test('answers to requests that left holding one generation change the copy once', async () => {
    const { page } = await suite.open();
    await loginThroughPage(page);
    const rows = await page.evaluate(async () => {
      const refresh = () => bridgeInvoke(PAGE_COMMANDS.getUiData, {}).then(acceptWorkspaceSnapshot);
      const insert = () => bridgeInvoke(PAGE_COMMANDS.insertRow, { table: 't', data: '{"name":"x"}' });
      await bridgeInvoke(PAGE_COMMANDS.createNewDbFile, { filename: 'race.tdb' }).then(acceptWorkspaceSnapshot);
      await bridgeInvoke(PAGE_COMMANDS.createTable, { tableName: 't' }).then(acceptWorkspaceSnapshot);
      await bridgeInvoke(PAGE_COMMANDS.addColumn, { table: 't', name: 'name', colType: 'TEXT', length: '', attribute: '' });
      await refresh();
      // All four leave before any answer: the second refresh's changes
      // start from the generation the first one's answer moved past.
      await Promise.all([insert(), refresh(), insert(), refresh()]);
      const seen = [pageWorkspaceTables.t.rows.length];
      await refresh();
      seen.push(pageWorkspaceTables.t.rows.length);
      return seen;
    });
    assert.deepEqual(rows, [1, 2]);
  });

  test('a large table is drawn from its first rows and searched once all have come', async () => {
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
  });
});
