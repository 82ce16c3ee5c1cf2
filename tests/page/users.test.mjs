// The user manager: the administrator's account list with its protected
// "admin" row, creating accounts, role changes, password resets in both
// states of their dialog, deletion through the confirmation dialog, the
// native refusals as they come, and the locked menu entry for every other
// role. Names holding quotes, markup and blanks act on exactly themselves.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { ADMIN, harnessCommand, loginThroughPage, openWorkbench, startBrowser, waitForNotice } from './lib/page.mjs';

const MARKUP_NAME = '<img src=x onerror="window.__injected=1">';
const QUOTE_NAME = 'O\'Brien "Q" \\ &amp;';
// A prefix of the name above: an action on one must leave the other alone.
const QUOTE_PREFIX = 'O\'Brien';
const BLANK_NAME = ' lead ';

const ACCOUNTS = [
  { username: 'Admin', password: 'pw-Admin-1', role: 'su' },
  { username: 'root', password: 'root-pass-1', role: 'admin' },
  { username: MARKUP_NAME, password: 'pw-markup-1', role: 'user' },
  { username: QUOTE_NAME, password: 'pw-quote-1', role: 'guest' },
  { username: QUOTE_PREFIX, password: 'pw-prefix-1', role: 'user' },
  { username: BLANK_NAME, password: 'pw-blank-1', role: 'guest' },
  { username: 'lead', password: 'pw-lead-1', role: 'user' },
];

// Answers every message box with OK and keeps its text, in order.
function recordAlerts(page) {
  const texts = [];
  page.on('dialog', (dialog) => {
    texts.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  return texts;
}

// Runs `action` and returns the text of the message box it shows.
async function alertOf(page, action) {
  const shown = page.waitForEvent('dialog');
  await action();
  return (await shown).message();
}

// Runs `action` and waits for the accounts table to be drawn anew.
async function redrawnBy(page, action) {
  await page.evaluate(() => {
    for (const table of document.querySelectorAll('.users-table')) table.dataset.stale = 'yes';
  });
  await action();
  await page.waitForSelector('#main-workspace .users-table:not([data-stale])');
}

async function openToolsEntry(page) {
  await page.click('.app-menu-item:has(> #menu-tools)');
  await page.click('#menu-tools .app-dropdown-entry:has-text("User Account Manager")');
}

async function openUserManagerFromMenu(page) {
  await redrawnBy(page, () => openToolsEntry(page));
}

// What each account row shows, in page order.
function accountRows(page) {
  return page.$$eval('#main-workspace .users-table tbody tr', (rows) => rows.map((row) => {
    const select = row.cells[2].querySelector('select');
    return {
      name: row.cells[0].textContent,
      password: row.cells[1].textContent,
      role: select.value,
      locked: select.disabled,
      actions: [...row.cells[3].querySelectorAll('button, span')].map((node) => node.textContent),
    };
  }));
}

async function rowOf(page, name) {
  const rows = await accountRows(page);
  const index = rows.findIndex((row) => row.name === '👤 ' + name);
  assert.notEqual(index, -1, `no row for ${JSON.stringify(name)}`);
  return page.locator('#main-workspace .users-table tbody tr').nth(index);
}

async function nativeAccounts(app) {
  const list = await harnessCommand(app, 'get_all_users_command');
  return Object.fromEntries(list.map((account) => [account.username, account.role]));
}

// The harness shares the page's session: checking a password logs that
// account in, so the administrator logs in again afterwards.
async function passwordWorks(app, username, password, admin = ADMIN) {
  const role = await harnessCommand(app, 'verify_login_command', { username, password });
  assert.notEqual(await harnessCommand(app, 'verify_login_command', admin), 'none');
  return role !== 'none';
}

function resetDialogState(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('reset-password-modal').hidden,
    title: document.getElementById('reset-modal-title').textContent,
    target: document.getElementById('reset-target-username').value,
    password: document.getElementById('reset-new-password').value,
    success: document.getElementById('reset-success-msg').hidden ? null
      : document.getElementById('reset-success-msg').textContent,
    save: !document.getElementById('btn-reset-save').hidden,
    cancel: document.getElementById('btn-reset-cancel').textContent,
  }));
}

function editingState(name) {
  return {
    shown: true, title: '⚙️ Reset Password for: ' + name, target: name, password: '', success: null,
    save: true, cancel: 'Cancel',
  };
}

function confirmDialogState(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('confirm-delete-modal').hidden,
    text: document.getElementById('confirm-delete-text').textContent,
    type: document.getElementById('delete-target-type').value,
    name: document.getElementById('delete-target-name').value,
  }));
}

describe('user manager for an administrator', () => {
  let browser;
  let bench;
  let alerts;

  before(async () => {
    browser = await startBrowser();
    bench = await openWorkbench(browser, { users: ACCOUNTS });
    alerts = recordAlerts(bench.page);
    await loginThroughPage(bench.page);
  });
  after(async () => {
    await bench?.close();
    await browser?.close();
  });
  afterEach(() => {
    assert.deepEqual(bench.errors.map(String), []);
  });

  test('lists every account in the order received, with "admin" protected', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    assert.equal(await page.textContent('#current-table-title'), 'Security & User Management Panel');
    assert.equal(await page.locator('#bottom-actions').isVisible(), false);
    assert.equal(await page.evaluate(() => selectedTable), '__USER_MANAGER__');

    const native = await harnessCommand(app, 'get_all_users_command');
    assert.equal(native.length, ACCOUNTS.length + 1);
    assert.deepEqual(await accountRows(page), native.map(({ username, role }) => ({
      name: '👤 ' + username,
      password: '•••••••• [AES-256]',
      role,
      locked: username === 'admin',
      actions: username === 'admin' ? ['[SYSTEM_PROTECTED]'] : ['⚙️ Reset', '🗑️ Remove'],
    })));

    assert.deepEqual(await page.$$eval('.users-table thead th', (cells) => cells.map((c) => c.textContent)),
      ['Username', 'Password (Encrypted)', 'Privilege Group', 'Actions']);
    assert.equal(await page.locator('#main-workspace table.data-table').count(), 1);
    assert.deepEqual(await page.$$eval('#main-workspace h3', (hs) => hs.map((h) => h.textContent)),
      ['➕ Create New User Account', '📋 Existing System Accounts']);
    assert.deepEqual(await page.$$eval('#new-user-role option', (os) => os.map((o) => [o.value, o.textContent])), [
      ['admin', 'Admin (All Access)'], ['su', 'SU (No User Manager)'],
      ['user', 'User (Workspace Only)'], ['guest', 'Guest (Read-Only)'],
    ]);
    assert.equal(await page.inputValue('#new-user-role'), 'admin');
    // The markup name is text: no element came of it and nothing ran.
    assert.equal(await page.locator('#main-workspace img').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });

  test('creating accounts: the name trimmed, the password as typed, admin by default; refusals in the message box', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    const before = await nativeAccounts(app);

    const refused = [
      // [name, password, message box]
      ['\u00a0 \u2003', 'pw-1', 'Please fill in both fields!'],
      ['someone', '', 'Please fill in both fields!'],
      ['  root ', 'pw-2', 'That username already exists. Use password reset to change an existing account password.'],
    ];
    for (const [name, password, text] of refused) {
      await page.fill('#new-username', name);
      await page.fill('#new-password', password);
      assert.equal(await alertOf(page, () => page.click('text=⚡ Create Account')), text, JSON.stringify(name));
      // No redraw: the form keeps what was typed.
      assert.equal(await page.inputValue('#new-username'), name);
    }
    assert.deepEqual(await nativeAccounts(app), before);

    const created = [
      // [typed name, password, role chosen (null: the default), stored name, stored role]
      ['  op one\u3000', 'pw one', 'guest', 'op one', 'guest'],
      ['blank-pass', '   ', null, 'blank-pass', 'admin'],
      ['Ops <b>&', 'pw-3', 'su', 'Ops <b>&', 'su'],
    ];
    for (const [typed, password, role, name, storedRole] of created) {
      await page.fill('#new-username', typed);
      await page.fill('#new-password', password);
      if (role) await page.selectOption('#new-user-role', role);
      await redrawnBy(page, () => page.click('text=⚡ Create Account'));
      // The redraw brings an empty form back.
      assert.deepEqual(await Promise.all(['#new-username', '#new-password', '#new-user-role'].map((s) => page.inputValue(s))),
        ['', '', 'admin']);
      const row = (await accountRows(page)).find((r) => r.name === '👤 ' + name);
      assert.equal(row?.role, storedRole, name);
      assert.equal((await nativeAccounts(app))[name], storedRole);
    }
    assert.equal(await passwordWorks(app, 'blank-pass', '   '), true);
    assert.equal(await passwordWorks(app, 'op one', 'pw one'), true);
    assert.equal(await page.locator('#main-workspace b').count(), 0);
  });

  test('a role select changes exactly its own account', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    const cases = [
      [QUOTE_NAME, 'su'],
      [BLANK_NAME, 'admin'],
      [MARKUP_NAME, 'guest'],
      ['Admin', 'user'],
    ];
    const alertsBefore = alerts.length;
    for (const [name, role] of cases) {
      const before = await nativeAccounts(app);
      const row = await rowOf(page, name);
      await redrawnBy(page, () => row.locator('select').selectOption(role));
      assert.deepEqual(await nativeAccounts(app), { ...before, [name]: role }, name);
      assert.equal(await (await rowOf(page, name)).locator('select').inputValue(), role);
    }
    assert.deepEqual(alerts.slice(alertsBefore), []);
  });

  test('resetting a password: editing, then done; each opening starts afresh', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);

    await (await rowOf(page, QUOTE_NAME)).locator('text=⚙️ Reset').click();
    assert.deepEqual(await resetDialogState(page), editingState(QUOTE_NAME));
    assert.equal(await alertOf(page, () => page.click('#btn-reset-save')), 'Password cannot be empty!');
    assert.deepEqual(await resetDialogState(page), editingState(QUOTE_NAME));

    await page.fill('#reset-new-password', 'fresh secret');
    await page.click('#btn-reset-save');
    await page.waitForSelector('#reset-success-msg:not([hidden])');
    assert.deepEqual(await resetDialogState(page), {
      ...editingState(QUOTE_NAME), password: 'fresh secret',
      success: `✅ Password for '${QUOTE_NAME}' updated successfully!`, save: false, cancel: 'Close',
    });
    await redrawnBy(page, () => page.click('#btn-reset-cancel'));
    assert.equal(await page.locator('#reset-password-modal').isVisible(), false);

    // Another account: back in the editing state; blanks are a password.
    await (await rowOf(page, BLANK_NAME)).locator('text=⚙️ Reset').click();
    assert.deepEqual(await resetDialogState(page), editingState(BLANK_NAME));
    await page.fill('#reset-new-password', '  ');
    await page.click('#btn-reset-save');
    await page.waitForSelector('#reset-success-msg:not([hidden])');
    await redrawnBy(page, () => page.click('#btn-reset-cancel'));

    assert.equal(await passwordWorks(app, QUOTE_NAME, 'fresh secret'), true);
    assert.equal(await passwordWorks(app, QUOTE_PREFIX, 'pw-prefix-1'), true);
    assert.equal(await passwordWorks(app, BLANK_NAME, '  '), true);
    assert.equal(await passwordWorks(app, 'lead', 'pw-lead-1'), true);

    // Cancel without saving sends nothing and still refreshes.
    await (await rowOf(page, 'lead')).locator('text=⚙️ Reset').click();
    await page.fill('#reset-new-password', 'never sent');
    await redrawnBy(page, () => page.click('#btn-reset-cancel'));
    assert.equal(await passwordWorks(app, 'lead', 'pw-lead-1'), true);
  });

  test('removing an account through the confirmation dialog', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    const before = await nativeAccounts(app);

    for (const name of [MARKUP_NAME, QUOTE_PREFIX]) {
      await (await rowOf(page, name)).locator('text=🗑️ Remove').click();
      assert.deepEqual(await confirmDialogState(page), {
        shown: true,
        text: `Are you sure you want to completely remove the user account '${name}'? This action cannot be undone.`,
        type: 'user',
        name,
      });
      // Cancel sends nothing.
      await page.click('#confirm-delete-modal >> text=Cancel');
      assert.equal(await page.locator('#confirm-delete-modal').isVisible(), false);
      assert.deepEqual(await nativeAccounts(app), before);
    }

    await (await rowOf(page, MARKUP_NAME)).locator('text=🗑️ Remove').click();
    await redrawnBy(page, () => page.click('text=🗑️ Confirm Delete'));
    assert.equal(await page.locator('#confirm-delete-modal').isVisible(), false);
    const expected = { ...before };
    delete expected[MARKUP_NAME];
    assert.deepEqual(await nativeAccounts(app), expected);
    assert.deepEqual((await accountRows(page)).map((r) => r.name).sort(),
      Object.keys(expected).map((n) => '👤 ' + n).sort());
  });

  test('native refusals reach the message box unchanged and leave the view as it was', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    // The account goes behind the page's back; its row is still shown.
    await harnessCommand(app, 'delete_user_command', { username: QUOTE_NAME });
    const row = await rowOf(page, QUOTE_NAME);
    await page.evaluate(() => { document.querySelector('.users-table').dataset.kept = 'yes'; });

    // [what, action, message box, what stays on screen afterwards]
    const cases = [
      ['role select', () => row.locator('select').selectOption('user'), 'User account not found.', async () => {
        // No redraw: the select keeps the chosen value.
        assert.equal(await row.locator('select').inputValue(), 'user');
      }],
      ['remove', async () => {
        await row.locator('text=🗑️ Remove').click();
        await page.click('text=🗑️ Confirm Delete');
      }, 'User account not found.', async () => {
        assert.equal((await confirmDialogState(page)).shown, true);
        await page.click('#confirm-delete-modal >> text=Cancel');
      }],
      ['reset', async () => {
        await row.locator('text=⚙️ Reset').click();
        await page.fill('#reset-new-password', 'x');
        await page.click('#btn-reset-save');
      }, 'Reset Error: User account not found.', async () => {
        assert.deepEqual(await resetDialogState(page), { ...editingState(QUOTE_NAME), password: 'x' });
      }],
    ];
    for (const [what, action, text, check] of cases) {
      assert.equal(await alertOf(page, action), text, what);
      await check();
      assert.equal(await page.locator('.users-table[data-kept]').count(), 1, what);
    }
    await redrawnBy(page, () => page.click('#btn-reset-cancel'));
    assert.equal((await accountRows(page)).some((r) => r.name === '👤 ' + QUOTE_NAME), false);
  });

  test('a refused account list: a notice, and the main area keeps what it showed', async () => {
    const { page, app } = bench;
    await openUserManagerFromMenu(page);
    await page.evaluate(() => { document.querySelector('.users-table').dataset.kept = 'yes'; });
    await harnessCommand(app, 'logout_command');
    await page.evaluate(() => {
      document.getElementById('current-table-title').textContent = 'elsewhere';
      renderUserManagerView();
    });
    await waitForNotice(page, '🛑 User Fetch Refusal: AUTH_REQUIRED: Please log in first.');
    assert.equal(await page.textContent('#current-table-title'), 'Security & User Management Panel');
    assert.equal(await page.locator('.users-table[data-kept]').count(), 1);
    await harnessCommand(app, 'verify_login_command', ADMIN);
  });

  test('another administrator: "admin" stays protected, their own row is open and the native side refuses', async () => {
    const { page } = bench;
    await page.click('#titlebar-logout');
    await loginThroughPage(page, { username: 'root', password: 'root-pass-1' });
    await openUserManagerFromMenu(page);

    const rows = await accountRows(page);
    const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
    assert.deepEqual([byName['👤 admin'].locked, byName['👤 admin'].actions], [true, ['[SYSTEM_PROTECTED]']]);
    assert.deepEqual([byName['👤 root'].locked, byName['👤 root'].actions], [false, ['⚙️ Reset', '🗑️ Remove']]);

    const row = await rowOf(page, 'root');
    assert.equal(await alertOf(page, () => row.locator('select').selectOption('su')),
      'You cannot remove your own administrator access.');
    assert.equal(await row.locator('select').inputValue(), 'su');
    await row.locator('text=🗑️ Remove').click();
    assert.equal(await alertOf(page, () => page.click('text=🗑️ Confirm Delete')),
      'You cannot delete your own active administrator account.');
    assert.equal((await confirmDialogState(page)).shown, true);
    await page.click('#confirm-delete-modal >> text=Cancel');
  });
});

describe('user manager for the other roles', () => {
  let browser;
  let bench;
  const others = [
    { username: 'sam-su', password: 'su-pass-123', role: 'su' },
    { username: 'uma-user', password: 'user-pass-123', role: 'user' },
    { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' },
  ];

  before(async () => {
    browser = await startBrowser();
    bench = await openWorkbench(browser, { users: others });
  });
  after(async () => {
    await bench?.close();
    await browser?.close();
  });

  test('su, user and guest see the locked entry and get the notice; the view does not open', async () => {
    const { page } = bench;
    for (const account of others) {
      if (await page.locator('#titlebar-logout').isVisible()) await page.click('#titlebar-logout');
      await page.evaluate(() => replaceContent(document.getElementById('system-menu-bar-container')));
      await loginThroughPage(page, account);
      const entry = page.locator('#menu-tools .app-dropdown-entry').first();
      assert.equal(await entry.textContent(), '👤 User Account Manager (Locked)', account.role);
      const look = await entry.evaluate((node) => [getComputedStyle(node).opacity, getComputedStyle(node).cursor]);
      assert.deepEqual(look, ['0.5', 'not-allowed']);
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      await openToolsEntry(page);
      await waitForNotice(page, '🛑 Requires Administrator privileges');
      assert.notEqual(await page.evaluate(() => selectedTable), '__USER_MANAGER__');
      assert.equal(await page.locator('.users-table').count(), 0);
    }
    assert.deepEqual(bench.errors.map(String), []);
  });
});
