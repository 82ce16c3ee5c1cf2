// The page shell: the command names against the program's table, the menu
// bar and its menus per role, notices, the keyboard shortcuts, the view
// tabs and the About box.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import { buildVersion, uiDir } from './lib/app.mjs';
import {
  ADMIN, expectNewNotice, harnessCommand, loginThroughPage, shownNoticeTexts, startApp, waitForNotice, workbenchSuite,
} from './lib/page.mjs';

const ROLES = [
  { username: 'sam-su', password: 'su-pass-123', role: 'su' },
  { username: 'uma-user', password: 'user-pass-123', role: 'user' },
  { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' },
];

function menuTitles(page) {
  return page.$$eval('#system-menu-bar-container > .app-menu-item', (items) =>
    items.map((item) => item.firstChild.textContent));
}

function openDropdowns(page) {
  return page.$$eval('.app-dropdown.show', (items) => items.map((item) => item.id));
}

async function clickMenuEntry(page, menu, label) {
  await page.click(`#system-menu-bar-container .app-menu-item:has(> #${menu})`);
  await page.locator(`#${menu} > .app-dropdown-entry`, { hasText: label }).first().click();
}

describe('page shell', () => {
  const suite = workbenchSuite();
  let bench;

  test('every command the page sends is a command of the program, named only in the page\'s table', async () => {
    const app = await startApp();
    try {
      const native = new Set((await app.request({ commands: null })).ok);
      const page = await suite.browser.openPage(app.url);
      const sent = await page.evaluate(() => Object.values(PAGE_COMMANDS));
      await page.close();
      assert.ok(sent.length >= 26);
      assert.deepEqual(sent.filter((name) => !native.has(name)), []);
      assert.deepEqual([...native].filter((name) => !sent.includes(name)), []);
    } finally {
      await app.close();
    }
    // Outside the table no script spells a command name.
    const dir = path.join(uiDir, 'scripts');
    const stray = [];
    for (const file of await readdir(dir)) {
      const text = await readFile(path.join(dir, file), 'utf8');
      const body = file === 'shell.js'
        ? text.replace(/const PAGE_COMMANDS = Object\.freeze\(\{[\s\S]*?\}\);/, '')
        : text;
      for (const match of body.matchAll(/['"`][a-z_]+_command['"`]/g)) stray.push(`${file}: ${match[0]}`);
    }
    assert.deepEqual(stray, []);
  });

  test('the menu bar is empty before the first snapshot and drawn per role after it', async () => {
    bench = await suite.open({ users: ROLES });
    const { page } = bench;
    assert.deepEqual(await menuTitles(page), []);
    const cases = [
      { ...ADMIN, tools: '👤 User Account Manager', locked: false },
      ...ROLES.map((user) => ({ ...user, tools: '👤 User Account Manager (Locked)', locked: true })),
    ];
    for (const account of cases) {
      await loginThroughPage(page, account);
      assert.deepEqual(await menuTitles(page), ['File', 'Edit', 'Tools', 'Help'], account.username);
      const entry = page.locator('#menu-tools .app-dropdown-entry').first();
      assert.equal(await entry.textContent(), account.tools, account.username);
      await page.click('#system-menu-bar-container .app-menu-item:has(> #menu-tools)');
      await entry.click();
      if (account.locked) {
        await waitForNotice(page, '🛑 Requires Administrator privileges');
      }
      await page.click('#titlebar-logout');
    }
    const entries = await page.$$eval('#menu-file > .app-dropdown-entry, #menu-file > .app-dropdown-divider',
      (items) => items.map((item) => item.classList.contains('app-dropdown-divider') ? '-' : item.textContent));
    assert.deepEqual(entries, ['📦 New Database...', '📂 Open Database...',
      '📥 Import Database▶📐 MySQL Script (.sql)🐘 PostgreSQL Script (.sql)🪟 MS SQL Server (.sql)📭 SQLite Database (.db)',
      '🔄 Sync & ReloadF5', '-', '❌ Close Connection']);
  });

  test('menus: one open at a time, a title click toggles, an entry runs and closes, any other click closes', async () => {
    bench = await suite.open();
    const { page } = bench;
    await loginThroughPage(page);
    const title = (menu) => `#system-menu-bar-container .app-menu-item:has(> #${menu})`;
    await page.click(title('menu-file'));
    assert.deepEqual(await openDropdowns(page), ['menu-file']);
    assert.equal(await page.locator(title('menu-file')).evaluate((n) => n.classList.contains('active')), true);
    await page.click(title('menu-edit'));
    assert.deepEqual(await openDropdowns(page), ['menu-edit']);
    await page.click(title('menu-edit'));
    assert.deepEqual(await openDropdowns(page), []);
    // The import entry only closes its menu.
    await page.click(title('menu-file'));
    await page.locator('#menu-file .has-submenu > span').first().click();
    assert.deepEqual(await openDropdowns(page), []);
    assert.deepEqual(await shownNoticeTexts(page), ['✅ Welcome back, admin! Login successful.']);
    // The submenu shows while the pointer rests on its entry.
    await page.click(title('menu-file'));
    await page.hover('#menu-file .has-submenu');
    await page.locator('#menu-file .app-submenu .app-dropdown-entry', { hasText: 'MS SQL Server' }).click();
    await waitForNotice(page, '🛑 MS SQL Server import coming up in version 1.1! 🪟');
    assert.deepEqual(await openDropdowns(page), []);
    await page.click(title('menu-help'));
    await page.click('#current-table-title');
    assert.deepEqual(await openDropdowns(page), []);
    assert.equal(await page.locator('.app-menu-item.active').count(), 0);
  });

  test('menu entries: help notices, the About box, and the table entries without a table', async () => {
    bench = await suite.open();
    const { page } = bench;
    await loginThroughPage(page);
    await clickMenuEntry(page, 'menu-help', '🛡️ Security Status');
    await waitForNotice(page, '✅ TavinDB Core Security Engine: AES-256 Enabled. 🛡️');
    await page.click('#system-menu-bar-container .app-menu-item:has(> #menu-file)');
    await page.hover('#menu-file .has-submenu');
    await page.locator('#menu-file .app-submenu .app-dropdown-entry', { hasText: 'SQLite' }).click();
    await waitForNotice(page, '🛑 SQLite file loader coming up in version 1.1! 📭');
    for (const label of ['🗑️ Drop Selected Table', '⚙️ Alter Table Schema']) {
      await expectNewNotice(page, '🛑 Select a table first', () => clickMenuEntry(page, 'menu-edit', label));
    }

    await clickMenuEntry(page, 'menu-help', '💎 About TavinDB');
    const about = page.locator('#about-tavindb-modal');
    assert.equal(await about.isVisible(), true);
    // The version shown is the build's.
    assert.match(await about.textContent(),
      new RegExp(`TavinDB Core Engine\\s*VERSION ${buildVersion().replaceAll('.', '\\.')} \\(RELEASE_PRODUCTION\\)`));
    // Notices show in front of the About box, and the title bar stays usable.
    await page.evaluate(() => showNotification('over the box', 'success'));
    assert.equal(await page.$eval('#toast-container', (n) => getComputedStyle(n).pointerEvents), 'none',
      'notices let clicks through');
    assert.ok(await page.evaluate(() => {
      const z = (sel) => Number(getComputedStyle(document.querySelector(sel)).zIndex);
      return z('#toast-container') > z('#about-tavindb-modal') && z('.titlebar') > z('#toast-container');
    }));
    // The button's command is sent without waiting; ask the window only once it is answered.
    await Promise.all([page.waitForResponse((r) => r.url().endsWith('/invoke')), page.click('#titlebar-maximize')]);
    assert.deepEqual((await bench.app.request({ window: null })).ok.maximized, true);
    await page.click('#about-tavindb-modal .about-close');
    assert.equal(await about.isVisible(), false);
  });

  test('notices: stacked newest last, markup shown as typed, error style by default, gone after about 4.3 s', async () => {
    bench = await suite.open({ admin: false });
    const { page } = bench;
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.reload();
    // A paused clock: the notices' timers run only when told.
    await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
    await page.evaluate(() => {
      showNotification('<b>bold</b> & <img src=x onerror="window.__hit=1">', 'success');
      showNotification('warned', 'warning');
      showNotification('plain');
    });
    const cards = await page.$$eval('.toast-card', (list) => list.map((c) => ({
      text: c.textContent, cls: c.className, children: c.children.length })));
    assert.deepEqual(cards, [
      { text: '✅ <b>bold</b> & <img src=x onerror="window.__hit=1">', cls: 'toast-card toast-success', children: 0 },
      { text: '🛑 warned', cls: 'toast-card', children: 0 },
      { text: '🛑 plain', cls: 'toast-card', children: 0 },
    ]);
    const tops = await page.$$eval('.toast-card', (list) => list.map((c) => c.getBoundingClientRect().top));
    assert.ok(tops[0] < tops[1] && tops[1] < tops[2]);
    await page.clock.runFor(3990);
    assert.equal(await page.locator('.toast-card.fade-out').count(), 0);
    await page.clock.runFor(20);
    assert.equal(await page.locator('.toast-card.fade-out').count(), 3);
    await page.clock.runFor(300);
    assert.equal(await page.locator('.toast-card').count(), 0);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
  });

  test('keys: Escape clears the search, then the edit; Ctrl+F and Ctrl+N', async () => {
    bench = await suite.open({ users: [ROLES[1]] });
    const { page, app } = bench;
    // Before login Ctrl+N answers with the access-denied message box.
    const messages = [];
    page.on('dialog', (dialog) => { messages.push(dialog.message()); dialog.accept(); });
    await page.keyboard.press('Control+N');
    await page.waitForFunction(() => true);
    assert.deepEqual(messages, ['⚠️ Access Denied: Requires higher privileges.']);

    await loginThroughPage(page);
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'keys.tdb' });
    await harnessCommand(app, 'create_table_command', { tableName: 'items' });
    await harnessCommand(app, 'add_column_command',
      { table: 'items', name: 'name', colType: 'VARCHAR', length: '', attribute: 'NONE' });
    await harnessCommand(app, 'insert_row_command', { table: 'items', data: '{"name":"apple"}' });
    await page.evaluate(() => {
      selectedTable = 'items';
      editingRowIndex = 0;
      tableSearchQuery = 'app';
      refreshUI();
    });
    await page.waitForSelector('#table-search-input');
    await page.click('#current-table-title');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => tableSearchQuery === '' && editingRowIndex === 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => editingRowIndex === null);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => editingRowIndex), null);

    await page.fill('#table-search-input', 'apple');
    await page.click('#current-table-title');
    await page.keyboard.press('Control+F');
    assert.deepEqual(await page.evaluate(() => {
      const field = document.getElementById('table-search-input');
      return [document.activeElement === field, field.selectionStart, field.selectionEnd];
    }), [true, 0, 5]);
    // Ctrl+Shift+N counts too; the admin gets the dialog.
    await page.keyboard.press('Control+Shift+N');
    await page.waitForSelector('#create-table-modal:not([hidden])');
    assert.deepEqual(messages, ['⚠️ Access Denied: Requires higher privileges.']);
  });

  test('tabs: the marks, the data tab\'s prompt, and the Help menu\'s guide leaving the marks', async () => {
    bench = await suite.open();
    const { page } = bench;
    await loginThroughPage(page);
    const marked = () => page.$$eval('.tab-button.active', (tabs) => tabs.map((t) => t.id));
    assert.deepEqual(await marked(), ['tab-data']);
    await page.click('#tab-json');
    assert.deepEqual(await marked(), ['tab-json']);
    await page.click('#tab-data');
    assert.deepEqual(await marked(), ['tab-data']);
    assert.equal(await page.textContent('#main-workspace'), 'Select a table in the tree to begin analyzing structures.');
    assert.equal(await page.textContent('#current-table-title'), 'TavinDB Workspace');
    await clickMenuEntry(page, 'menu-help', '📖 User Guide & Manual');
    assert.deepEqual(await marked(), ['tab-data']);
  });
});
