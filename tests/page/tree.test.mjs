// The sidebar: the workspace list and its names, the open-workspace name,
// the table tree with its row links, the create dialogs, the delete
// confirmation and the last used workspace across logins.
import assert from 'node:assert/strict';
import { readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  ADMIN, harnessCommand, loginThroughPage, openWorkbench, startBrowser, waitForNotice,
} from './lib/page.mjs';
import { eventually } from './lib/wait.mjs';

const DENIED = '⚠️ Access Denied: Requires higher privileges.';
const NAME_RULE = 'Invalid database name. Use a simple filename without folders.';
const HOSTILE = ['<img src=x onerror=alert(1)>', '\'";\\`'];

// The data folder: where the account store lies.
async function findDataDir(dir) {
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === 'users.tdb') return entry.parentPath ?? entry.path;
  }
  throw new Error('no users.tdb under ' + dir);
}

// A workbench whose page is logged in as `user`; `files` are written into
// the data folder first (empty files: listed, but they do not open).
async function loggedIn(browser, { user = ADMIN, users = [], files = [] } = {}) {
  const bench = await openWorkbench(browser, { users });
  const { page } = bench;
  bench.dialogs = [];
  page.on('dialog', (dialog) => {
    bench.dialogs.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  // Every command the page sends, as sent.
  bench.sent = [];
  await page.route('**/invoke', (route) => {
    bench.sent.push(JSON.parse(route.request().postData()));
    route.continue();
  });
  bench.dataDir = await findDataDir(bench.app.dir);
  for (const name of files) await writeFile(path.join(bench.dataDir, name), '');
  await loginThroughPage(page, user);
  await page.waitForFunction(() => document.querySelector('#sidebar-tables .tree-root') !== null);
  return bench;
}

function sentNamed(bench, cmd) {
  return bench.sent.filter((m) => m.cmd === cmd).map((m) => m.args);
}

// Runs `action`, then waits for the next render (a fresh tree).
async function afterRender(page, action) {
  await page.evaluate(() => {
    const root = document.querySelector('#sidebar-tables .tree-root');
    if (root) root.dataset.stale = '1';
  });
  await action();
  await page.waitForFunction(() => {
    const root = document.querySelector('#sidebar-tables .tree-root');
    return root && root.dataset.stale !== '1';
  });
}

function refreshPage(page) {
  return afterRender(page, () => page.evaluate(() => refreshUI()));
}

function workspaceList(page) {
  return page.$$eval('#db-matrix-list li', (items) => items.map((li) => ({
    text: li.textContent,
    name: li.querySelector('.db-list-name')?.textContent,
    active: li.classList.contains('active'),
  })));
}

function treeTables(page) {
  return page.$$eval('#sidebar-tables .tree-table-item', (items) => items.map((line) => ({
    name: line.querySelector('.tree-table-name').textContent,
    caret: line.querySelector('.tree-caret').textContent,
    active: line.classList.contains('active'),
  })));
}

// The branch of one table: its row link labels and its other lines.
function branchOf(page, table) {
  return page.$$eval('#sidebar-tables .tree-table-node', (nodes, table) => {
    const node = nodes.find((n) => n.querySelector('.tree-table-name').textContent === table);
    const branch = node && node.querySelector('.tree-sub-list');
    if (!branch) return null;
    return {
      links: [...branch.querySelectorAll('.tree-row-link')].map((a) => a.querySelector('.tree-row-label').textContent),
      linkTexts: [...branch.querySelectorAll('.tree-row-link')].slice(0, 1).map((a) => a.textContent),
      more: [...branch.querySelectorAll('.tree-more-rows')].map((n) => n.textContent),
      volume: branch.querySelector('.tree-volume')?.textContent,
    };
  }, table);
}

async function clickTable(page, name) {
  const index = await page.$$eval('#sidebar-tables .tree-table-name',
    (names, name) => names.findIndex((n) => n.textContent === name), name);
  assert.notEqual(index, -1, `table ${JSON.stringify(name)} in the tree`);
  await afterRender(page, () => page.locator('#sidebar-tables .tree-table-item').nth(index).click());
}

async function clickWorkspace(page, name) {
  const index = await page.$$eval('#db-matrix-list .db-list-name',
    (names, name) => names.findIndex((n) => n.textContent === name), name);
  assert.notEqual(index, -1, `workspace ${JSON.stringify(name)} in the list`);
  await page.locator('#db-matrix-list li').nth(index).click();
}

async function createTable(app, name, columns = [], rows = []) {
  await harnessCommand(app, 'create_table_command', { tableName: name });
  for (const [colName, colType = 'VARCHAR', attribute = ''] of columns) {
    await harnessCommand(app, 'add_column_command', { table: name, name: colName, colType, length: '', attribute });
  }
  for (const row of rows) await harnessCommand(app, 'insert_row_command', { table: name, data: JSON.stringify(row) });
}

// Runs `action` and gives the text of the first notice it brings.
async function nextNotice(page, action) {
  await page.$$eval('#toast-container .toast-card', (cards) => cards.forEach((c) => { c.dataset.seen = '1'; }));
  await action();
  const card = await page.waitForSelector('#toast-container .toast-card:not([data-seen])');
  return card.textContent();
}

function isShown(page, id) {
  return page.$eval('#' + id, (n) => !n.hidden);
}

describe('sidebar', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser?.close(); });

  test('the list names each workspace file without its extension; a pick opens the bare name', async () => {
    const bench = await loggedIn(browser);
    const { app, page, errors } = bench;
    try {
      for (const name of ['Upper.TDB', 'a.tdb.b.tdb', 'x .tdb', 'plain']) {
        await harnessCommand(app, 'create_new_db_file_command', { filename: name });
      }
      await writeFile(path.join(bench.dataDir, 'broken.tdb'), '');
      await refreshPage(page);
      // Listed in the order of the listing (bytes: capitals first).
      assert.deepEqual(await workspaceList(page), [
        { text: '🗄️Upper', name: 'Upper', active: false },
        { text: '🗄️a.tdb.b', name: 'a.tdb.b', active: false },
        { text: '🗄️broken', name: 'broken', active: false },
        { text: '🗄️plain', name: 'plain', active: true },
        { text: '🗄️x', name: 'x', active: false },
      ]);
      assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁plain');

      // The capital extension goes: the bare name is sent and stored.
      await afterRender(page, () => clickWorkspace(page, 'Upper'));
      await page.waitForFunction(() => document.querySelector('#db-matrix-list li.active .db-list-name')?.textContent === 'Upper');
      assert.deepEqual(sentNamed(bench, 'select_db_command'), [{ filename: 'Upper' }]);
      assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), 'Upper');
      assert.match((await harnessCommand(app, 'get_ui_data_command')).current_db, /[\\/]Upper\.tdb$/);
      assert.equal(await page.evaluate(() => [window.currentActiveDatabase, window.selectedDatabase].join('|')), 'Upper|Upper');
      assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁Upper');
      assert.equal(await page.textContent('#current-table-title'), 'TavinDB Workspace');

      // a.tdb.b.tdb opens as a.tdb.b (the native side adds the extension again).
      await afterRender(page, () => clickWorkspace(page, 'a.tdb.b'));
      assert.deepEqual(sentNamed(bench, 'select_db_command').at(-1), { filename: 'a.tdb.b' });
      assert.match((await harnessCommand(app, 'get_ui_data_command')).current_db, /[\\/]a\.tdb\.b\.tdb$/);

      // A file that does not open: the notice; the tree stays empty and
      // the previous workspace stays open natively.
      const notice = await nextNotice(page, () => clickWorkspace(page, 'broken'));
      assert.ok(notice.startsWith('🛑 Database Switch Error: '), notice);
      assert.equal(await page.$eval('#sidebar-tables', (n) => n.childNodes.length), 0);
      assert.match((await harnessCommand(app, 'get_ui_data_command')).current_db, /[\\/]a\.tdb\.b\.tdb$/);
      assert.equal(await page.evaluate(() => window.currentActiveDatabase), 'broken');
      assert.deepEqual(errors, []);
    } finally {
      await bench.close();
    }
  });

  test('with none open after login, the first listed workspace is marked and named at the root', async () => {
    const bench = await loggedIn(browser, { files: ['beta.tdb', 'alpha.tdb'] });
    const { page } = bench;
    try {
      assert.deepEqual((await workspaceList(page)).map((i) => [i.name, i.active]), [['alpha', true], ['beta', false]]);
      assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁alpha');
      assert.equal(await page.textContent('#sidebar-tables .tree-empty'), 'No tables created in this engine node.');
      assert.deepEqual(sentNamed(bench, 'select_db_command'), [], 'nothing was opened');
      // Nothing is open, so a new table cannot be saved.
      await page.click('#sidebar-add-table');
      await page.fill('#new-table-name', 'first');
      const notice = await nextNotice(page, () => page.click('#create-table-modal .btn-primary'));
      assert.ok(notice.startsWith('🛑 Table Create Error: '), notice);
      assert.equal(await isShown(page, 'create-table-modal'), true);
    } finally {
      await bench.close();
    }
  });

  test('tables whose names look like rows, numbers or nothing stay out of the tree', async () => {
    const bench = await loggedIn(browser);
    const { app, page } = bench;
    try {
      const hidden = ['rows', 'Row1', 'ROW', 'a#b', '#', '42', ' 42 ', '\u008542', '1e3', '1E+3', '1.5', '.5',
        '7.', '+3', '-7', '0x1F', '0X1f', '0b101', '0o17', 'Infinity', '-Infinity', '+Infinity', '', '   ',
        'undefined'];
      const shown = ['abc', '1a', '0x1G', '0x', '-0x1F', '0b2', 'e5', '1e', '.', 'NaN', 'infinity',
        'Infinityx', 'undefined2', 'my row', '\ufeff42', ...HOSTILE];
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'odd' });
      for (const name of [...hidden, ...shown]) await createTable(app, name);
      await refreshPage(page);
      const names = (await treeTables(page)).map((t) => t.name);
      assert.deepEqual([...names].sort(), [...shown].sort());
      assert.equal(await page.$$eval('#sidebar-tables img', (n) => n.length), 0);
      // Every table is in the workspace all the same.
      const stored = Object.keys(JSON.parse((await harnessCommand(app, 'get_ui_data_command')).tables_json));
      assert.equal(stored.length, hidden.length + shown.length);
    } finally {
      await bench.close();
    }
  });

  test('a table line selects the table and opens or closes its branch of row links', async () => {
    const bench = await loggedIn(browser);
    const { app, page, errors } = bench;
    try {
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'volume' });
      const rows = (n) => Array.from({ length: n }, (_, i) => ({ id: String(i + 1), name: 'n' + (i + 1) }));
      await createTable(app, 'thirty', [['id', 'INT'], ['name']], rows(30));
      await createTable(app, 'sixty', [['id', 'INT'], ['name']], rows(60));
      await refreshPage(page);
      assert.deepEqual((await treeTables(page)).map((t) => [t.name, t.caret, t.active]).sort(),
        [['sixty', '▶', false], ['thirty', '▶', false]]);

      await clickTable(page, 'sixty');
      let sixty = await branchOf(page, 'sixty');
      assert.equal(sixty.links.length, 50);
      assert.deepEqual([sixty.links[0], sixty.links[49]], ['[#1] n1', '[#50] n50']);
      assert.deepEqual(sixty.linkTexts, ['📋[#1] n1']);
      assert.deepEqual(sixty.more, ['... +10 fler rader']);
      assert.equal(sixty.volume, '📊 Vol: 60 rader');
      assert.equal(await page.evaluate(() => selectedTable), 'sixty');

      await clickTable(page, 'thirty');
      const thirty = await branchOf(page, 'thirty');
      assert.deepEqual([thirty.links.length, thirty.more, thirty.volume], [30, [], '📊 Vol: 30 rader']);
      assert.deepEqual((await treeTables(page)).map((t) => [t.name, t.caret, t.active]).sort(),
        [['sixty', '▼', false], ['thirty', '▼', true]]);

      // The selected table with an open branch: closes, stays selected.
      await clickTable(page, 'thirty');
      assert.equal(await branchOf(page, 'thirty'), null);
      assert.deepEqual((await treeTables(page)).find((t) => t.name === 'thirty'), { name: 'thirty', caret: '▶', active: true });

      // The display limit also counts the links.
      await page.evaluate(() => { window.workspaceDisplayLimit = 100; });
      await refreshPage(page);
      sixty = await branchOf(page, 'sixty');
      assert.deepEqual([sixty.links.length, sixty.more], [60, []]);
      assert.deepEqual(errors, []);
    } finally {
      await bench.close();
    }
  });

  test('row links are labelled by the label column; a click opens the row in the editor', async () => {
    const bench = await loggedIn(browser);
    const { app, page } = bench;
    try {
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'labels' });
      const cases = [
        // [table, columns, rows, labels]
        ['named', [['id', 'INT'], ['title']], [{ id: '1', title: 'first' }, { id: '2', title: '' }, { id: '3' }],
          ['[#1] first', '[#2] ', 'Rad #3']],
        ['upper id', [['ID', 'INT'], ['title']], [{ ID: '1', title: 'x' }], ['[#1] x']],
        ['counter', [['num', 'INT', 'AUTO_INCREMENT'], ['title']], [{ title: 't' }], ['[#1] t']],
        ['lone id', [['id', 'INT']], [{ id: '9' }], ['[#1] 9']],
        ['plain first', [['title'], ['id', 'INT']], [{ title: 'a', id: '1' }], ['[#1] a']],
        ['secret', [['id', 'INT'], ['pass', 'PASSWORD']], [{ id: '1', pass: 'hunter2' }, { id: '2', pass: '' }, { id: '3' }],
          ['[#1] ••••••••', '[#2] ••••••••', 'Rad #3']],
        ['no columns', [], [{ id: '1' }], ['Rad #1']],
        ['hostile', [['id', 'INT'], ['title']], HOSTILE.map((title, i) => ({ id: String(i + 1), title })),
          HOSTILE.map((title, i) => `[#${i + 1}] ${title}`)],
      ];
      for (const [table, columns, rows] of cases) await createTable(app, table, columns, rows);
      await refreshPage(page);
      for (const [table] of cases) await clickTable(page, table);
      for (const [table, , , labels] of cases) {
        assert.deepEqual((await branchOf(page, table)).links, labels, table);
      }
      assert.equal(await page.$$eval('#sidebar-tables img', (n) => n.length), 0);

      // The row link of the second row of "named" while another table is selected.
      const link = page.locator('#sidebar-tables .tree-table-node', { has: page.locator('.tree-table-name', { hasText: /^named$/ }) })
        .locator('.tree-row-link').nth(1);
      await page.evaluate(() => { isBuildingSchema = true; });
      await afterRender(page, () => link.click());
      assert.deepEqual(await page.evaluate(() => [selectedTable, editingRowIndex, isBuildingSchema]), ['named', 1, false]);
      assert.deepEqual(await page.$$eval('#main-workspace tr.row-editing-active', (rows) => rows.map((r) => r.dataset.row)), ['1']);
      // The branch neither opened nor closed.
      assert.equal((await branchOf(page, 'named')).links.length, 3);
      assert.equal((await treeTables(page)).find((t) => t.name === 'named').active, true);

      // The search does not filter the links: a hidden row is marked for
      // edit, and its editor shows once the search lets it through.
      await page.evaluate(() => { tableSearchQuery = 'first'; });
      const third = page.locator('#sidebar-tables .tree-table-node', { has: page.locator('.tree-table-name', { hasText: /^named$/ }) })
        .locator('.tree-row-link').nth(2);
      await afterRender(page, () => third.click());
      assert.equal(await page.evaluate(() => editingRowIndex), 2);
      assert.equal(await page.$$eval('#main-workspace tr.row-editing-active', (rows) => rows.length), 0);
      assert.equal((await branchOf(page, 'named')).links.length, 3);
      await page.evaluate(() => { tableSearchQuery = ''; });
      await refreshPage(page);
      assert.deepEqual(await page.$$eval('#main-workspace tr.row-editing-active', (rows) => rows.map((r) => r.dataset.row)), ['2']);
    } finally {
      await bench.close();
    }
  });

  test('the create dialogs are refused for the user and guest roles', async () => {
    const users = [
      { username: 'ursula', password: 'user-pass-1', role: 'user' },
      { username: 'gus', password: 'guest-pass-1', role: 'guest' },
    ];
    for (const user of users) {
      const bench = await loggedIn(browser, { user, users });
      const { page } = bench;
      try {
        const triggers = [
          ['#sidebar-add-db', 'create-db-modal'],
          ['#sidebar-add-table', 'create-table-modal'],
        ];
        for (const [button, modal] of triggers) {
          await page.click(button);
          assert.equal(await isShown(page, modal), false, `${user.role}: ${modal}`);
        }
        await page.keyboard.press('Control+n');
        assert.deepEqual(bench.dialogs, [DENIED, DENIED, DENIED], user.role);
        assert.equal(await isShown(page, 'create-table-modal'), false);
      } finally {
        await bench.close();
      }
    }
  });

  test('creating workspaces: extension rule, notices and native refusals', async () => {
    const users = [{ username: 'sue', password: 'su-pass-1', role: 'su' }];
    const bench = await loggedIn(browser, { user: users[0], users });
    const { page, errors } = bench;
    try {
      const openDialog = async () => {
        if (await isShown(page, 'create-db-modal')) await page.click('#create-db-modal .btn-secondary');
        await page.$eval('#new-db-filename', (field) => { field.value = 'left over'; });
        await page.click('#sidebar-add-db');
        assert.equal(await isShown(page, 'create-db-modal'), true);
        assert.equal(await page.inputValue('#new-db-filename'), '');
      };

      // Blank: the message box; nothing sent; the dialog stays.
      await openDialog();
      await page.fill('#new-db-filename', ' \u00a0 ');
      await page.click('#create-db-modal .btn-primary');
      assert.deepEqual(bench.dialogs, ['Database filename cannot be empty!']);
      assert.equal(await isShown(page, 'create-db-modal'), true);
      assert.deepEqual(sentNamed(bench, 'create_new_db_file_command'), []);

      const created = [
        // [typed, sent, listed]
        ['  demo  ', 'demo.tdb', 'demo'],
        ['kept.tdb', 'kept.tdb', 'kept'],
        ['shout.TDB', 'shout.TDB.tdb', 'shout.TDB'],
        [HOSTILE[0], HOSTILE[0] + '.tdb', HOSTILE[0]],
      ];
      for (const [typed, sent, listed] of created) {
        await openDialog();
        await page.fill('#new-db-filename', typed);
        await afterRender(page, () => page.click('#create-db-modal .btn-primary'));
        assert.deepEqual(sentNamed(bench, 'create_new_db_file_command').at(-1), { filename: sent });
        await waitForNotice(page, `✅ Database '${sent}' created and initialized successfully!`);
        assert.equal(await isShown(page, 'create-db-modal'), false);
        const list = await workspaceList(page);
        assert.deepEqual(list.filter((i) => i.active).map((i) => i.name), [listed], typed);
        assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁' + listed);
        // The new workspace is open, so the next login opens it again.
        assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), listed);
      }

      // Native refusals come back as error notices; the dialog stays open.
      const refused = [
        ['demo', (t) => t.startsWith("🛑 Database Create Error: Failed to create database ")],
        ['a/b', (t) => t === '🛑 Database Create Error: ' + NAME_RULE],
        [HOSTILE[1], (t) => t === '🛑 Database Create Error: ' + NAME_RULE],
      ];
      for (const [typed, matches] of refused) {
        await openDialog();
        await page.fill('#new-db-filename', typed);
        const notice = await nextNotice(page, () => page.click('#create-db-modal .btn-primary'));
        assert.ok(matches(notice), `${typed}: ${notice}`);
        assert.equal(await isShown(page, 'create-db-modal'), true);
      }
      assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), HOSTILE[0]);
      // Cancel closes without sending.
      const count = bench.sent.length;
      await page.click('#create-db-modal .btn-secondary');
      assert.equal(await isShown(page, 'create-db-modal'), false);
      assert.equal(bench.sent.length, count);
      assert.deepEqual(errors, []);
    } finally {
      await bench.close();
    }
  });

  test('creating tables: both name keys, the new table selected, refusals shown', async () => {
    const bench = await loggedIn(browser);
    const { app, page, errors } = bench;
    try {
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'tables' });
      await refreshPage(page);

      await page.click('#sidebar-add-table');
      await page.fill('#new-table-name', '   ');
      await page.click('#create-table-modal .btn-primary');
      await waitForNotice(page, '🛑 Table name cannot be empty!');
      assert.equal(await isShown(page, 'create-table-modal'), true);
      assert.deepEqual(sentNamed(bench, 'create_table_command'), []);
      await page.click('#create-table-modal .btn-secondary');

      for (const name of ['characters', ...HOSTILE]) {
        await page.click('#sidebar-add-table');
        assert.equal(await page.inputValue('#new-table-name'), '');
        await page.fill('#new-table-name', ` ${name} `);
        await afterRender(page, () => page.click('#create-table-modal .btn-primary'));
        assert.deepEqual(sentNamed(bench, 'create_table_command').at(-1), { table_name: name, tableName: name });
        await waitForNotice(page, `✅ Table '${name}' created successfully! Define your schema.`);
        assert.equal(await isShown(page, 'create-table-modal'), false);
        assert.equal(await page.evaluate(() => selectedTable), name);
        assert.deepEqual((await treeTables(page)).filter((t) => t.active).map((t) => t.name), [name]);
      }
      assert.deepEqual(Object.keys(JSON.parse((await harnessCommand(app, 'get_ui_data_command')).tables_json)).sort(),
        ['characters', ...HOSTILE].sort());

      // Ctrl+N opens the same dialog; a taken name is refused natively.
      await page.keyboard.press('Control+n');
      assert.equal(await isShown(page, 'create-table-modal'), true);
      await page.fill('#new-table-name', 'characters');
      await page.click('#create-table-modal .btn-primary');
      await waitForNotice(page, "🛑 Table Create Error: A table named 'characters' already exists.");
      assert.equal(await isShown(page, 'create-table-modal'), true);
      assert.deepEqual(bench.dialogs, []);
      assert.deepEqual(errors, []);
    } finally {
      await bench.close();
    }
  });

  test('deleting a table or an account goes through the confirmation dialog', async () => {
    const users = [{ username: HOSTILE[0], password: 'user-pass-1', role: 'user' }];
    const bench = await loggedIn(browser, { users });
    const { app, page, errors } = bench;
    try {
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'drop' });
      for (const name of ['keep', ...HOSTILE]) await createTable(app, name);
      await refreshPage(page);

      const dropSelected = async () => {
        await page.click('#system-menu-bar-container .app-menu-item:has-text("Edit")');
        await page.click('.app-dropdown-entry:has-text("Drop Selected Table")');
      };
      for (const name of HOSTILE) {
        await clickTable(page, name);
        await dropSelected();
        assert.equal(await isShown(page, 'confirm-delete-modal'), true);
        assert.equal(await page.textContent('#confirm-delete-text'), `Are you sure you want to delete the table '${name}'? ` +
          'This will wipe out all rows and columns inside it permanently!');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('delete-target-type').value,
          document.getElementById('delete-target-name').value]), ['table', name]);

        // Cancel sends nothing.
        const count = bench.sent.length;
        await page.click('#confirm-delete-modal .btn-secondary');
        assert.equal(await isShown(page, 'confirm-delete-modal'), false);
        assert.equal(bench.sent.length, count);

        await dropSelected();
        await afterRender(page, () => page.click('#confirm-delete-modal .btn-danger'));
        assert.deepEqual(sentNamed(bench, 'delete_table_command').at(-1), { table: name });
        assert.equal(await isShown(page, 'confirm-delete-modal'), false);
        assert.equal(await page.evaluate(() => selectedTable), '');
        assert.equal((await treeTables(page)).some((t) => t.name === name), false);
      }
      assert.deepEqual((await treeTables(page)).map((t) => t.name), ['keep']);

      // Failures go to the message box and the dialog stays.
      const failing = [
        ['table', 'ghost', 'Table not found: ghost'],
        ['user', 'nobody', 'User account not found.'],
        ['user', ADMIN.username, 'You cannot delete your own active administrator account.'],
      ];
      for (const [type, name, message] of failing) {
        bench.dialogs.length = 0;
        await page.evaluate(([type, name]) => openConfirmDeleteModal(type, name, 'Sure?'), [type, name]);
        await page.click('#confirm-delete-modal .btn-danger');
        await eventually(() => assert.ok(bench.dialogs.length > 0, 'a message box'));
        assert.deepEqual(bench.dialogs, [message], name);
        assert.equal(await isShown(page, 'confirm-delete-modal'), true);
        await page.click('#confirm-delete-modal .btn-secondary');
      }

      // An account, by the name it has.
      await page.evaluate((name) => openConfirmDeleteModal('user', name, 'Delete ' + name + '?'), HOSTILE[0]);
      assert.equal(await page.textContent('#confirm-delete-text'), 'Delete ' + HOSTILE[0] + '?');
      await afterRender(page, () => page.click('#confirm-delete-modal .btn-danger'));
      assert.deepEqual(sentNamed(bench, 'delete_user_command').at(-1), { username: HOSTILE[0] });
      assert.deepEqual((await harnessCommand(app, 'get_all_users_command')).map((u) => u.username), [ADMIN.username]);

      // Any other type does nothing.
      const count = bench.sent.length;
      await page.evaluate(() => openConfirmDeleteModal('column', 'keep', 'Sure?'));
      await page.click('#confirm-delete-modal .btn-danger');
      assert.equal(bench.sent.length, count);
      assert.equal(await isShown(page, 'confirm-delete-modal'), true);
      assert.deepEqual(errors, []);
    } finally {
      await bench.close();
    }
  });

  test('the workspace picked last is opened again after the next login', async () => {
    const bench = await loggedIn(browser);
    const { app, page } = bench;
    try {
      for (const name of HOSTILE.slice(0, 1).concat(['alpha', 'beta'])) {
        await harnessCommand(app, 'create_new_db_file_command', { filename: name });
      }
      await createTable(app, 'in beta');
      await refreshPage(page);
      await afterRender(page, () => clickWorkspace(page, HOSTILE[0]));
      assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), HOSTILE[0]);
      assert.deepEqual(sentNamed(bench, 'select_db_command').at(-1), { filename: HOSTILE[0] });

      await afterRender(page, () => clickWorkspace(page, 'beta'));
      assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), 'beta');

      // Meanwhile another workspace is opened natively.
      await page.click('#titlebar-logout');
      // The page does not wait for its logout; the native session ends
      // when the command arrives.
      await eventually(async () => assert.match((await app.request({ cmd: 'get_ui_data_command', args: {} })).err ?? '',
        /^AUTH_REQUIRED:/, 'the page\'s logout ended the native session'));
      await harnessCommand(app, 'verify_login_command', ADMIN);
      await harnessCommand(app, 'select_db_command', { filename: 'alpha' });
      await harnessCommand(app, 'logout_command');
      const picks = sentNamed(bench, 'select_db_command').length;

      await loginThroughPage(page, ADMIN);
      await page.waitForFunction(() => document.querySelector('#db-matrix-list li.active .db-list-name')?.textContent === 'beta' &&
        document.querySelector('#sidebar-tables .tree-table-name')?.textContent === 'in beta');
      assert.deepEqual(sentNamed(bench, 'select_db_command').slice(picks), [{ filename: 'beta' }]);
      assert.match((await harnessCommand(app, 'get_ui_data_command')).current_db, /[\\/]beta\.tdb$/);
      assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁beta');
      assert.deepEqual(bench.dialogs, []);
    } finally {
      await bench.close();
    }
  });

  test('the workspace created last is the one open after a restart and a login', async () => {
    const bench = await loggedIn(browser);
    const { app, page } = bench;
    try {
      await harnessCommand(app, 'create_new_db_file_command', { filename: 'older.tdb' });
      await page.click('#sidebar-add-db');
      await page.fill('#new-db-filename', 'alpha');
      await afterRender(page, () => page.click('#create-db-modal .btn-primary'));

      // A new program on the same data folder: nothing is open natively
      // until the page picks a workspace.
      await app.restartHarness();
      await page.reload();
      await loginThroughPage(page, ADMIN);
      await page.waitForFunction(() => document.querySelector('#db-matrix-list li.active .db-list-name')?.textContent === 'alpha');
      await eventually(() => assert.ok(sentNamed(bench, 'select_db_command').length > 0));
      await page.waitForFunction(() => window.currentActiveDatabase === 'alpha');
      assert.match((await harnessCommand(app, 'get_ui_data_command')).current_db, /[\\/]alpha\.tdb$/);

      // What the list shows as open takes a table.
      await page.click('#sidebar-add-table');
      await page.fill('#new-table-name', 'people');
      await afterRender(page, () => page.click('#create-table-modal .btn-primary'));
      await page.waitForFunction(() => document.querySelector('#sidebar-tables .tree-table-name')?.textContent === 'people');
      assert.equal(await page.textContent('#sidebar-tables .tree-root'), '📁alpha');
      assert.deepEqual(bench.dialogs, []);
    } finally {
      await bench.close();
    }
  });
});
