// Opening a workspace file and importing a dump from the File menu, both
// through the native open-file dialog (answered from the harness's queue):
// the notices, a cancelled dialog kept silent, the native refusals shown
// unchanged, and the table selected after an import.
import assert from 'node:assert/strict';
import { copyFile, mkdir, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ADMIN, harnessCommand, loginThroughPage, openWorkbench, startBrowser, waitForAnswers } from './lib/page.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../import/fixtures');
const GUEST = { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' };

const OPENING = '✅ Opening secure database explorer... 🔑🌌';
const OPENED = '✅ Database decrypted and loaded successfully!';
const IMPORTING = '✅ Opening secure file explorer... 🧠🛡️';
const IMPORTED = '✅ Migration successful! Data structures populated.';
const OPEN_FILTER = { name: 'TavinDB Encrypted File', extensions: ['tdb'] };
const IMPORT_FILTER = { name: 'Database Scripts & Data', extensions: ['sql', 'json', 'csv'] };

// Every notice the page shows, kept even after it has faded.
function logNotices() {
  window.__noticeLog = [];
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.classList && node.classList.contains('toast-card')) window.__noticeLog.push(node.textContent);
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
}

function notices(page) {
  return page.evaluate(() => window.__noticeLog.slice());
}

function clearNotices(page) {
  return page.evaluate(() => { window.__noticeLog.length = 0; });
}

function waitForLogged(page, text) {
  return page.waitForFunction((text) => window.__noticeLog.includes(text), text);
}

// The menus are driven once the page has drawn every answer it waits for:
// a render arriving between the clicks would close the menu under them.
async function chooseFileEntry(page, entry) {
  await waitForAnswers(page);
  await page.click('.app-menu-item:has(> #menu-file)');
  await page.click(`#menu-file > .app-dropdown-entry:has-text("${entry}")`);
}

async function chooseImportEntry(page, entry) {
  await waitForAnswers(page);
  await page.click('.app-menu-item:has(> #menu-file)');
  await page.hover('#menu-file .has-submenu');
  await page.click(`#menu-file .app-submenu .app-dropdown-entry:has-text("${entry}")`);
}

function queueDialog(app, answers) {
  return app.request({ dialog: answers });
}

async function lastDialogFilter(app) {
  return (await app.request({ lastDialogFilter: null })).ok;
}

function answerOf(page, command) {
  return page.waitForResponse((response) => response.url().endsWith('/invoke') &&
    (response.request().postData() || '').includes(command));
}

async function nativeSnapshot(app) {
  const snapshot = await harnessCommand(app, 'get_ui_data_command', { activeTable: '', activeDatabase: '' });
  return { ...snapshot, tables: JSON.parse(snapshot.tables_json || '{}') };
}

async function findUnder(root, name) {
  const entries = await readdir(root, { recursive: true });
  const hit = entries.find((entry) => path.basename(entry) === name);
  assert.ok(hit, `${name} under ${root}`);
  return path.join(root, hit);
}

// A new empty workspace made natively, then shown by the page.
async function freshWorkspace(page, app, name, tables = []) {
  await harnessCommand(app, 'create_new_db_file_command', { filename: name + '.tdb' });
  for (const table of tables) {
    await harnessCommand(app, 'create_table_command', { tableName: table, table_name: table });
  }
  await page.evaluate(() => { window.currentActiveDatabase = ''; });
  await chooseFileEntry(page, 'Sync & Reload');
  await page.waitForFunction((name) => window.currentActiveDatabase === name, name);
}

async function importThroughMenu(page, app, file, entry = '📐 MySQL Script (.sql)') {
  await queueDialog(app, [file]);
  await clearNotices(page);
  await chooseImportEntry(page, entry);
  await waitForLogged(page, IMPORTED);
}

describe('opening and importing from the page', () => {
  let browser;
  let bench;
  let outside;
  let scratch;

  before(async () => {
    browser = await startBrowser();
    bench = await openWorkbench(browser, { users: [GUEST], beforeGoto: (page) => page.addInitScript(logNotices) });
    scratch = path.join(bench.app.dir, 'outside');
    await mkdir(scratch);
    await loginThroughPage(bench.page);
  });
  after(async () => {
    await bench?.close();
    await browser?.close();
  });
  afterEach(() => {
    assert.deepEqual(bench.errors.map(String), []);
  });

  test('without a workspace name the import stops before any dialog', async () => {
    const { page, app } = bench;
    assert.equal(await page.evaluate(() => window.currentActiveDatabase), '');
    await clearNotices(page);
    await chooseImportEntry(page, '📐 MySQL Script (.sql)');
    await waitForLogged(page, '🛑 Import Error: Please open or create a database workspace first.');
    assert.equal(await lastDialogFilter(app), null);
  });

  test('the import entries that are not available yet send nothing', async () => {
    const { page } = bench;
    const sent = [];
    const onRequest = (request) => { if (request.url().endsWith('/invoke')) sent.push(request.postData()); };
    page.on('request', onRequest);
    await clearNotices(page);
    for (const [entry, notice] of [
      ['🪟 MS SQL Server (.sql)', '🛑 MS SQL Server import coming up in version 1.1! 🪟'],
      ['📭 SQLite Database (.db)', '🛑 SQLite file loader coming up in version 1.1! 📭'],
    ]) {
      await chooseImportEntry(page, entry);
      await waitForLogged(page, notice);
    }
    page.off('request', onRequest);
    assert.deepEqual(sent, []);
  });

  test('opening a workspace file picked in the dialog, from outside the data folder', async () => {
    const { page, app } = bench;
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'voyage.tdb' });
    await harnessCommand(app, 'create_table_command', { tableName: 'crew', table_name: 'crew' });
    outside = path.join(scratch, 'far away.tdb');
    await copyFile(await findUnder(path.join(app.dir, 'data'), 'voyage.tdb'), outside);
    await freshWorkspace(page, app, 'harbor', ['dock']);
    // A table is shown before the open.
    await page.click('.tree-table-item:has-text("dock")');
    await page.waitForFunction(() => selectedTable === 'dock');
    await page.evaluate(() => localStorage.setItem(LAST_USED_WORKSPACE_KEY, 'remembered'));

    await queueDialog(app, [outside]);
    await clearNotices(page);
    await chooseFileEntry(page, 'Open Database...');
    await waitForLogged(page, OPENED);
    assert.deepEqual(await notices(page), [OPENING, OPENED]);
    assert.deepEqual(await lastDialogFilter(app), OPEN_FILTER);
    assert.equal((await nativeSnapshot(app)).current_db, outside);

    assert.equal(await page.evaluate(() => selectedTable), null);
    assert.equal(await page.evaluate(() => window.currentActiveDatabase), 'far away');
    assert.deepEqual(await page.$$eval('.tree-table-item', (items) => items.map((i) => i.textContent.includes('crew'))), [true]);
    assert.match(await page.textContent('#sidebar-tables'), /far away/);
    assert.equal(await page.textContent('#current-table-title'), 'TavinDB Workspace');
    assert.equal(await page.locator('#main-workspace .welcome-screen').count(), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem(LAST_USED_WORKSPACE_KEY)), 'remembered');
  });

  test('a cancelled dialog stays silent, for opening and for importing', async () => {
    const { page, app } = bench;
    const dump = path.join(scratch, 'scratch.sql');
    await writeFile(dump, 'CREATE TABLE `scratch` (\n  `id` int NOT NULL AUTO_INCREMENT\n);\n');
    const cases = [
      ['opening', () => chooseFileEntry(page, 'Open Database...'), 'browse_and_open_db_command', outside, [OPENING, OPENING, OPENED]],
      ['importing', () => chooseImportEntry(page, '📐 MySQL Script (.sql)'), 'import_mysql_command', dump,
        [IMPORTING, IMPORTING, IMPORTED]],
    ];
    for (const [what, choose, command, file, expected] of cases) {
      await queueDialog(app, [null, file]);
      await clearNotices(page);
      const cancelled = answerOf(page, command);
      await choose();
      await cancelled;
      // The same entry again, picking a file: its notices follow the first
      // one's, with nothing of the cancelled call between them.
      await choose();
      await waitForLogged(page, expected[2]);
      assert.deepEqual(await notices(page), expected, what);
    }
  });

  test('a cancelled dialog is told by its kind, not by its words', async () => {
    const { page } = bench;
    const cases = [
      ['opening', () => chooseFileEntry(page, 'Open Database...'), 'browse_and_open_db_command', OPENING, '🛑 Load Error: '],
      ['importing', () => chooseImportEntry(page, '📐 MySQL Script (.sql)'), 'import_mysql_command', IMPORTING,
        '🛑 Migration Error: '],
    ];
    for (const [what, choose, command, announced, refused] of cases) {
      // The harness's answers in place of the native ones: a cancellation in
      // other words, then a failure in the cancellation's words.
      const answers = [
        { err: 'The dialog went away.', kind: 'cancelled' },
        { err: 'Operation cancelled by user.', kind: 'io' },
      ];
      await page.route('**/invoke', (route) => {
        if (!(route.request().postData() || '').includes(command)) return route.continue();
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers.shift()) });
      });
      try {
        await clearNotices(page);
        const cancelled = answerOf(page, command);
        await choose();
        await cancelled;
        await choose();
        await waitForLogged(page, refused + 'Operation cancelled by user.');
        assert.deepEqual(await notices(page), [announced, announced, refused + 'Operation cancelled by user.'], what);
      } finally {
        await page.unroute('**/invoke');
      }
    }
  });

  test('a refused open shows the native text and the page keeps its workspace', async () => {
    const { page, app } = bench;
    const empty = path.join(scratch, 'empty.tdb');
    await writeFile(empty, '');
    const noise = path.join(scratch, 'noise.tdb');
    await writeFile(noise, Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 73 + 11) % 256)));
    const accountStore = await findUnder(path.join(app.dir, 'data'), 'users.tdb');
    // The page shows "far away" already: only the open's notice says that
    // the queued answer has been taken.
    await queueDialog(app, [outside]);
    await clearNotices(page);
    await chooseFileEntry(page, 'Open Database...');
    await waitForLogged(page, OPENED);

    for (const file of [empty, noise, accountStore]) {
      await queueDialog(app, [file]);
      const refusal = await app.request({ cmd: 'browse_and_open_db_command', args: {} });
      assert.equal(typeof refusal.err, 'string', file);
      await queueDialog(app, [file]);
      await clearNotices(page);
      await chooseFileEntry(page, 'Open Database...');
      await waitForLogged(page, '🛑 Load Error: ' + refusal.err);
      assert.deepEqual(await notices(page), [OPENING, '🛑 Load Error: ' + refusal.err]);
      assert.equal((await nativeSnapshot(app)).current_db, outside);
      assert.equal(await page.evaluate(() => window.currentActiveDatabase), 'far away');
    }
  });

  test('importing a dump from either script entry selects its table', async () => {
    const { page, app } = bench;
    const cases = [
      ['📐 MySQL Script (.sql)', 'mysqldump-default.sql', 'shop', 'customers', 5],
      ['🐘 PostgreSQL Script (.sql)', 'pg_dump-inserts.sql', 'stock', 'customers', 5],
    ];
    for (const [entry, file, workspace, table, rows] of cases) {
      await freshWorkspace(page, app, workspace);
      await importThroughMenu(page, app, path.join(fixtures, file), entry);
      assert.deepEqual(await notices(page), [IMPORTING, IMPORTED], entry);
      assert.deepEqual(await lastDialogFilter(app), IMPORT_FILTER);
      assert.equal((await nativeSnapshot(app)).tables[table].rows.length, rows);
      assert.equal(await page.evaluate(() => selectedTable), table);
      await page.waitForFunction((table) => document.getElementById('current-table-title').textContent === 'Table: ' + table,
        table);
      await page.waitForFunction((rows) =>
        document.querySelectorAll('#main-workspace .data-table tbody tr').length === rows, rows);
    }
  });

  test('after an import the first table in the script\'s key order is selected', async () => {
    const { page, app } = bench;
    const dump = path.join(fixtures, 'pg_dump-inserts.sql');
    const cases = [
      // [workspace, tables before, the name to be selected (null: the text's first name)]
      ['order-plain', ['zeta', 'alpha'], null],
      // A canonical array index comes first; "007" is no index.
      ['order-index', ['zeta', '007', '42', 'alpha'], '42'],
      ['order-indexes', ['9', 'beta', '10'], '9'],
    ];
    for (const [workspace, tables, expected] of cases) {
      await freshWorkspace(page, app, workspace, tables);
      await importThroughMenu(page, app, dump);
      const native = await nativeSnapshot(app);
      assert.deepEqual(Object.keys(native.tables).sort(), [...tables, 'customers'].sort());
      const first = expected ?? Object.keys(native.tables)[0];
      assert.equal(Object.keys(native.tables)[0], first, workspace);
      assert.equal(await page.evaluate(() => selectedTable), first, workspace);
      // The tables made before have no columns: the heading is the grid's or the builder's.
      await page.waitForFunction((first) =>
        document.getElementById('current-table-title').textContent.endsWith(': ' + first), first);
    }
  });

  test('the import target follows the selected table; the user manager is no table', async () => {
    const { page, app } = bench;
    const dump = path.join(scratch, 'rows-only.sql');
    await writeFile(dump, "INSERT INTO elsewhere (username) VALUES ('zed');\n");
    await freshWorkspace(page, app, 'targets', ['crew']);

    await page.click('.tree-table-item:has-text("crew")');
    await page.waitForFunction(() => selectedTable === 'crew');
    await importThroughMenu(page, app, dump);
    let native = await nativeSnapshot(app);
    assert.deepEqual(Object.keys(native.tables), ['crew']);
    assert.equal(native.tables.crew.rows.length, 1);

    await page.click('.app-menu-item:has(> #menu-tools)');
    await page.click('#menu-tools .app-dropdown-entry:has-text("User Account Manager")');
    await page.waitForSelector('#main-workspace .users-table');
    await importThroughMenu(page, app, dump);
    // Sent as no table: the dump's own INSERT INTO names the table, and no
    // table is named after the marker.
    native = await nativeSnapshot(app);
    assert.deepEqual(Object.keys(native.tables).sort(), ['crew', 'elsewhere']);
    assert.deepEqual(native.tables.elsewhere.rows.map((row) => row.username), ['zed']);
    assert.equal(native.tables.crew.rows.length, 1);
    // The import leaves the user manager for the first table.
    assert.equal(await page.evaluate(() => selectedTable), Object.keys(native.tables)[0]);
    await page.waitForFunction(() => document.querySelector('#main-workspace .users-table') === null);
  });

  test('a refused import shows the native text and changes nothing', async () => {
    const { page, app } = bench;
    const missing = path.join(scratch, 'no such dump.sql');
    const before = await nativeSnapshot(app);
    await queueDialog(app, [missing]);
    const refusal = await app.request({ cmd: 'import_mysql_command', args: { activeTable: '' } });
    assert.match(refusal.err, /^Failed to read file: /);

    await queueDialog(app, [missing]);
    await clearNotices(page);
    await chooseImportEntry(page, '🐘 PostgreSQL Script (.sql)');
    await waitForLogged(page, '🛑 Migration Error: ' + refusal.err);
    assert.deepEqual(await notices(page), [IMPORTING, '🛑 Migration Error: ' + refusal.err]);
    assert.deepEqual((await nativeSnapshot(app)).tables, before.tables);
  });

  test('a guest may open workspace files but the import is refused before any dialog', async () => {
    const { page, app } = bench;
    await page.click('#titlebar-logout');
    await page.evaluate(() => replaceContent(document.getElementById('system-menu-bar-container')));
    await loginThroughPage(page, GUEST);
    // The login reopens the workspace last picked in the list, 50 ms later.
    await page.waitForFunction(() => window.currentActiveDatabase === 'remembered');

    // The queued answer is still there after the refusal: no dialog was shown.
    await queueDialog(app, [outside]);
    await clearNotices(page);
    await chooseImportEntry(page, '📐 MySQL Script (.sql)');
    const denied = '🛑 Migration Error: ACCESS_DENIED: Your account does not have permission for this operation.';
    await waitForLogged(page, denied);
    assert.deepEqual(await notices(page), [IMPORTING, denied]);

    await chooseFileEntry(page, 'Open Database...');
    await waitForLogged(page, OPENED);
    assert.equal((await nativeSnapshot(app)).current_db, outside);
    assert.equal(await page.evaluate(() => window.currentActiveDatabase), 'far away');
    await harnessCommand(app, 'verify_login_command', ADMIN);
  });
});
