// Access in the page: the first-run screen, login, logout, the profile
// panel, each role's controls and the last used workspace.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';

import { uiDir } from './lib/app.mjs';
import { recordStartupCheck } from './lib/browser.mjs';
import {
  ADMIN, harnessCommand, loginThroughPage, sentCommands, waitForLoginScreen, waitForNotice, workbenchSuite,
} from './lib/page.mjs';
import { eventually } from './lib/wait.mjs';

const ROLES = {
  su: { username: 'sam-su', password: 'su-pass-123', role: 'su' },
  user: { username: 'uma-user', password: 'user-pass-123', role: 'user' },
  guest: { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' },
};

function visible(page, selector) {
  return page.locator(selector).isVisible();
}

async function fillSetup(page, username, password, confirmation) {
  await page.fill('#setup-admin-username', username);
  await page.fill('#setup-admin-password', password);
  await page.fill('#setup-admin-confirm', confirmation);
  await page.click('#setup-submit');
}

describe('login and first run', () => {
  const suite = workbenchSuite();
  let bench;

  test('first run: the login screen first, then the set-up screen with its checks and the native refusal', async () => {
    // A paused clock from the first document on: the page's timers run
    // only when told.
    const pausedClock = async (p) => {
      await p.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
      await p.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
    };
    bench = await suite.open({ admin: false, beforeGoto: pausedClock });
    const { page } = bench;
    // The check runs 200 ms after load; until then the login screen stands.
    await page.clock.runFor(199);
    assert.equal(await page.evaluate(() => window.__startupCheck.ran), false);
    assert.equal(await visible(page, '#login-screen'), true);
    assert.equal(await visible(page, '#setup-wizard-screen'), false);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__startupCheck.settled);
    await page.clock.resume();
    assert.equal(await visible(page, '#setup-wizard-screen'), true);
    assert.equal(await visible(page, '#login-screen'), false);

    const cases = [
      ['   ', 'secret-1', 'secret-1', '🛑 Please fill out all fields ⚠️'],
      ['root', '', '', '🛑 Please fill out all fields ⚠️'],
      ['root', 'secret-1', '', '🛑 Passwords do not match! ❌'],
      ['root', 'short', 'short', '🛑 Password must be at least 6 characters long 🔑'],
      // Sent as typed; the native side refuses a blank password.
      ['root', '       ', '       ', '🛑 Username and password cannot be empty! ⚠️'],
    ];
    for (const [username, password, confirmation, notice] of cases) {
      await fillSetup(page, username, password, confirmation);
      await waitForNotice(page, notice);
      assert.equal(await visible(page, '#setup-wizard-screen'), true, notice);
    }
    assert.equal(await page.evaluate(() => currentUserRole), 'guest');

    await fillSetup(page, '  root  ', 'secret-1', 'secret-1');
    await waitForNotice(page, '✅ Root security core successfully initialized! 🛡️');
    assert.equal(await visible(page, '#setup-wizard-screen'), false);
    assert.equal(await visible(page, '#login-screen'), false);
    assert.equal(await page.textContent('#titlebar-user-display'), '👤 root (admin)');
    assert.equal(await visible(page, '#titlebar-logout'), true);
    assert.deepEqual(await page.evaluate(() => [currentUserRole, currentLoggedInUser]), ['admin', 'root']);
    // The account exists natively and works for the next login.
    await page.click('#titlebar-logout');
    await loginThroughPage(page, { username: 'root', password: 'secret-1' });
  });

  test('login: empty fields, wrong credentials, success; Enter submits nothing; fields keep their text', async () => {
    bench = await suite.open();
    const { page } = bench;
    await waitForLoginScreen(page);
    const error = () => page.locator('#login-error-msg');
    const attempt = async (username, password) => {
      await page.fill('#login-user', username);
      await page.fill('#login-pass', password);
      await page.click('#login-submit');
    };

    await attempt('  \u3000 ', 'x');
    assert.equal(await error().textContent(), '⚠️ Please fill in both fields.');
    assert.equal(await error().isVisible(), true);

    await attempt('admin', 'wrong-pass');
    await waitForNotice(page, '🛑 Access Denied: Invalid username or password.');
    assert.equal(await error().textContent(), '⚠️ Access Denied: Invalid credentials.');
    assert.deepEqual([await page.inputValue('#login-user'), await page.inputValue('#login-pass')],
      ['admin', 'wrong-pass']);

    // Enter in either field sends nothing: the next command sent is the
    // login of the click after them.
    await page.fill('#login-pass', ADMIN.password);
    const before = (await sentCommands(page)).length;
    await page.press('#login-pass', 'Enter');
    await page.press('#login-user', 'Enter');
    assert.deepEqual((await sentCommands(page)).slice(before), []);
    assert.equal(await visible(page, '#login-screen'), true);

    await page.fill('#login-user', ' admin ');
    await page.click('#login-submit');
    await waitForNotice(page, '✅ Welcome back, admin! Login successful.');
    assert.equal((await sentCommands(page))[before], 'verify_login_command');
    assert.equal(await error().isVisible(), false);
    assert.equal(await visible(page, '#login-screen'), false);
    assert.equal(await page.textContent('#titlebar-user-display'), '👤 admin (admin)');
    assert.equal(await page.locator('#titlebar-user-display').evaluate((n) => getComputedStyle(n).textTransform),
      'uppercase');
  });

  test('a login answered before the start-up check stays signed in when the check answers', async () => {
    // A paused clock: the check's timer runs only when told, after the login.
    const pausedClock = async (p) => {
      await p.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
      await p.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
    };
    bench = await suite.open({ beforeGoto: pausedClock });
    const { page } = bench;
    await page.fill('#login-user', ADMIN.username);
    await page.fill('#login-pass', ADMIN.password);
    await page.click('#login-submit');
    await page.waitForFunction(() => document.getElementById('login-screen').hidden);
    assert.equal(await page.evaluate(() => window.__startupCheck.ran), false);
    await page.clock.runFor(200);
    await page.waitForFunction(() => window.__startupCheck.settled);
    await page.clock.resume();
    assert.equal(await visible(page, '#login-screen'), false);
    assert.equal(await visible(page, '#setup-wizard-screen'), false);
    assert.equal(await page.textContent('#titlebar-user-display'), '👤 admin (admin)');
  });

  test('an auth failure shows its text on the line and in a notice', async () => {
    bench = await suite.open();
    const { page } = bench;
    await waitForLoginScreen(page);
    // A failing call (here the transport) is shown with its text.
    await page.route('**/invoke', (route) => route.fulfill({ status: 500, body: 'store unreadable' }));
    await page.fill('#login-user', 'admin');
    await page.fill('#login-pass', 'whatever');
    await page.click('#login-submit');
    await waitForNotice(page, '🛑 Auth Error: store unreadable');
    assert.equal(await page.textContent('#login-error-msg'), '⚠️ Auth Error: store unreadable');
  });

  test('loaded again after its web process ended, the login screen says so once', async () => {
    bench = await suite.open();
    const { page, app } = bench;
    const line = () => page.evaluate(() => {
      const e = document.getElementById('login-error-msg');
      return [e.hidden, e.textContent, location.href];
    });
    await page.goto('about:blank');
    await page.goto(app.url + '#web-process-ended');
    await page.waitForFunction(() => !document.getElementById('login-error-msg').hidden);
    assert.deepEqual(await line(),
      [false, 'The page was restarted after its web process ended; sign in again.', app.url]);
    // The mark is gone: the page loaded again says nothing.
    await page.reload();
    await waitForLoginScreen(page);
    assert.deepEqual(await line(), [true, '', app.url]);
  });

  test('without a command bridge the start-up check fails and the login screen stays', async () => {
    bench = await suite.open({ admin: false });
    const bridge = await readFile(path.join(uiDir, 'bridge.js'), 'utf8');
    const page = await suite.browser.context.newPage();
    const warnings = [];
    page.on('console', (message) => { if (message.type() === 'warning') warnings.push(message.text()); });
    await page.addInitScript(recordStartupCheck);
    await page.addInitScript({ content: bridge });
    const warned = page.waitForEvent('console', (message) => message.type() === 'warning' &&
      message.text().startsWith('Security handshake delayed'));
    await page.goto(bench.app.url);
    await page.waitForFunction(() => window.__startupCheck.settled);
    await warned;
    assert.equal(await visible(page, '#login-screen'), true);
    assert.equal(await visible(page, '#setup-wizard-screen'), false);
    assert.ok(warnings.some((w) => w.startsWith('Security handshake delayed, routing to default login:')), warnings);
    await page.close();
  });

  test('logout resets the page and a later login reopens the last used workspace', async () => {
    bench = await suite.open({ users: [ROLES.user] });
    const { page, app } = bench;
    await loginThroughPage(page);
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'first.tdb' });
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'second.tdb' });
    await page.evaluate(() => triggerSelectDatabase('first.tdb'));
    await page.waitForFunction(() => window.currentActiveDatabase === 'first');
    assert.equal(await page.evaluate(() => localStorage.getItem('tavindb_last_used_engine')), 'first.tdb');
    // Another workspace is open natively when the next login comes.
    await harnessCommand(app, 'select_db_command', { filename: 'second' });

    await page.click('#titlebar-logout');
    assert.equal(await visible(page, '#login-screen'), true);
    assert.deepEqual([await page.inputValue('#login-user'), await page.inputValue('#login-pass')], ['', '']);
    assert.equal(await visible(page, '#titlebar-logout'), false);
    assert.equal(await visible(page, '#titlebar-user-display'), false);
    assert.equal(await page.textContent('#main-workspace'), 'Please log in to browse databases.');
    assert.equal(await page.textContent('#sidebar-tables'), 'Logged out.');
    assert.equal(await visible(page, '#bottom-actions'), false);
    assert.deepEqual(await page.evaluate(() => [currentUserRole, currentLoggedInUser, selectedTable]), ['guest', '', '']);

    await loginThroughPage(page, ROLES.user);
    // 50 ms after the login the page asks for the stored workspace again.
    await eventually(async () => assert.match((await harnessCommand(app, 'get_ui_data_command', {})).current_db,
      /first\.tdb$/));
  });

  test('the profile panel names the role\'s rights, as text', async () => {
    const odd = { username: '<i>odd</i> "name"', password: 'odd-pass-123', role: 'user' };
    bench = await suite.open({ users: [...Object.values(ROLES), odd] });
    const { page } = bench;
    const rights = {
      admin: '🏆 Full Root Access: You can modify data, database files, structure schemas, and manage user security.',
      su: '⚡ Super User Access: You can modify data, file storage, and table schemas, but you are restricted from User Management.',
      user: '📝 Workspace Operator: You can insert, edit, and remove table data, but you cannot alter schemas or database files.',
      guest: '👁️ Read-Only Session: You have look-up permissions to search data, but all modification and creation actions are locked.',
    };
    for (const account of [ADMIN, ROLES.su, ROLES.user, ROLES.guest, odd]) {
      const role = account.role || 'admin';
      await loginThroughPage(page, account);
      await page.click('#titlebar-user-display');
      const panel = page.locator('#main-workspace .profile-card');
      assert.equal(await panel.locator('.profile-user').textContent(), account.username);
      assert.equal(await panel.locator('.profile-role').textContent(), role);
      assert.equal(await panel.locator('.profile-rules').textContent(), 'System Access Rules:' + rights[role]);
      assert.equal(await panel.locator('i').count(), 0);
      assert.equal(await page.evaluate(() => selectedTable), '');
      await page.click('#titlebar-logout');
    }
    await loginThroughPage(page);
    await page.evaluate(() => { currentUserRole = 'auditor'; });
    await page.click('#titlebar-user-display');
    assert.match(await page.textContent('.profile-rules'), /Unknown Clearance Level\.$/);
    await page.click('.profile-close');
    await page.waitForSelector('#main-workspace .welcome-screen');
  });

  test('each role\'s controls', async () => {
    bench = await suite.open({ users: Object.values(ROLES) });
    const { page, app } = bench;
    await loginThroughPage(page);
    await harnessCommand(app, 'create_new_db_file_command', { filename: 'roles.tdb' });
    await harnessCommand(app, 'create_table_command', { tableName: 'items' });
    await harnessCommand(app, 'add_column_command',
      { table: 'items', name: 'name', colType: 'VARCHAR', length: '', attribute: 'NONE' });
    await harnessCommand(app, 'insert_row_command', { table: 'items', data: '{"name":"apple"}' });
    await page.click('#titlebar-logout');

    const messages = [];
    page.on('dialog', (dialog) => { messages.push(dialog.message()); dialog.accept(); });
    const expected = {
      admin: { addColumn: true, handle: true, action: true, addRow: true, createDb: 'dialog' },
      su: { addColumn: true, handle: true, action: true, addRow: true, createDb: 'dialog' },
      user: { addColumn: false, handle: false, action: true, addRow: true, createDb: 'refused' },
      guest: { addColumn: false, handle: false, action: false, addRow: false, createDb: 'refused' },
    };
    for (const account of [ADMIN, ROLES.su, ROLES.user, ROLES.guest]) {
      const role = account.role || 'admin';
      await loginThroughPage(page, account);
      await page.evaluate(() => { selectedTable = 'items'; refreshUI(); });
      await page.waitForSelector('#main-workspace table.data-table');
      const seen = {
        addColumn: await visible(page, '#bottom-actions'),
        handle: await page.locator('table.data-table thead th').filter({ hasText: '⋮⋮' }).count() > 0,
        action: await page.locator('table.data-table thead th', { hasText: /^Action$/i }).count() > 0,
        addRow: await page.locator('#main-workspace button', { hasText: '➕ Add Row' }).count() > 0,
      };
      messages.length = 0;
      await page.click('#sidebar-add-db');
      const dialogShown = await visible(page, '#create-db-modal');
      seen.createDb = dialogShown ? 'dialog' : (messages[0] === '⚠️ Access Denied: Requires higher privileges.' ? 'refused' : messages[0]);
      if (dialogShown) await page.click('#create-db-modal .btn-secondary');
      assert.deepEqual(seen, expected[role], role);
      await page.click('#titlebar-logout');
    }
  });
});
