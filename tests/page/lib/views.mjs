// Steps shared by the tests of the JSON console, the CSV export, the health
// monitor and the user guide: a workspace made through the harness, and the
// menus, tree and tabs used the way a person uses them.
import { harnessCommand } from './page.mjs';

// A workspace "demo" made through the harness while the page's admin is
// logged in: tables = [{name, columns: [{name, type, attribute}], rows}].
export async function buildWorkspace(app, tables) {
  await harnessCommand(app, 'create_new_db_file_command', { filename: 'demo' });
  for (const { name, columns = [], rows = [] } of tables) {
    await harnessCommand(app, 'create_table_command', { tableName: name });
    for (const column of columns) {
      await harnessCommand(app, 'add_column_command', {
        table: name, name: column.name, colType: column.type ?? 'VARCHAR', length: '', attribute: column.attribute ?? '',
      });
    }
    for (const row of rows) await harnessCommand(app, 'insert_row_command', { table: name, data: JSON.stringify(row) });
  }
}

export async function clickMenuEntry(page, menu, label) {
  await page.click(`#system-menu-bar-container .app-menu-item:has(> #${menu})`);
  await page.locator(`#${menu} > .app-dropdown-entry`, { hasText: label }).first().click();
}

// The page picks up the harness's workspace through File > Sync & Reload.
export async function reload(page) {
  await clickMenuEntry(page, 'menu-file', '🔄 Sync & Reload');
  await page.waitForFunction(() => document.querySelector('#db-matrix-list .db-list-item') !== null);
}

// A click on the table's line in the tree, then its grid.
export async function openTable(page, name) {
  await page.waitForFunction((name) =>
    [...document.querySelectorAll('.tree-table-item')].some((item) => item.dataset.table === name), name);
  await page.evaluate((name) => {
    [...document.querySelectorAll('.tree-table-item')].find((item) => item.dataset.table === name).click();
  }, name);
  await page.waitForFunction((name) =>
    document.getElementById('current-table-title').textContent === 'Table: ' + name &&
    document.querySelector('#main-workspace .data-table') !== null, name);
}
