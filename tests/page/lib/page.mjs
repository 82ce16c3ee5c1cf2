// Ready-made steps for page tests: the page in Chromium against its own
// harness, accounts made through the harness, and login through the page
// the way a person logs in.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';

import { FILE_KEY, startApp } from './app.mjs';
import { LOW_COST_HASHES, storable, writeAccountStore } from './accounts.mjs';
import { startBrowser } from './browser.mjs';

export { startApp, startBrowser };

export const ADMIN = { username: 'admin', password: 'admin-pass-1' };

// Calls a command through the page's own bridge; {ok} or {err}.
export function invokeInPage(page, name, args = {}) {
  return page.evaluate(async ([name, args]) => {
    try {
      return { ok: await window.__TAVINDB__.invoke(name, args) };
    } catch (error) {
      return { err: error };
    }
  }, [name, args]);
}

// A harness command that must succeed; its result.
export async function harnessCommand(app, cmd, args = {}) {
  const reply = await app.request({ cmd, args });
  if (!Object.prototype.hasOwnProperty.call(reply, 'ok')) {
    throw new Error(`${cmd} failed: ${reply.err}`);
  }
  return reply.ok;
}

// The administrator account made through the harness (the harness is then
// logged in as admin, which the page does not know).
export async function createAdmin(app, admin = ADMIN) {
  const result = await harnessCommand(app, 'initialize_root_account_command', admin);
  if (!result.success) throw new Error(`root account: ${result.message}`);
}

// Accounts of other roles, made by the administrator through the harness:
// users = [{username, password, role}].
export async function createUsers(app, users) {
  for (const user of users) await harnessCommand(app, 'save_user_command', user);
}

// Waits until the start-up check has shown the login screen (on a page
// with the start-up check's record, as openPage's pages have).
export async function waitForLoginScreen(page) {
  await page.waitForFunction(() => {
    const login = document.getElementById('login-screen');
    const setup = document.getElementById('setup-wizard-screen');
    return window.__startupCheck?.settled === true && login && !login.hidden && setup && setup.hidden;
  });
}

// The names of the commands the page has sent so far, oldest first (on a
// page opened by openPage, whose transport notes each as it sends it).
export function sentCommands(page) {
  return page.evaluate(() => [...window.__sentCommands]);
}

// Waits until every command the page has sent so far has been answered and
// the page has handled the answer (on a page opened by openPage). A render
// still on its way draws the menu bar anew and closes an open menu, which
// can take a click meant for one of its entries.
export async function waitForAnswers(page) {
  await page.waitForFunction(() => window.__answeredCommands === window.__sentCommands.length);
}

// Logs in through the login screen and waits for the first render after
// it (the menu bar is drawn anew by it). A logout leaves the last menu bar
// in place, so the one there before counts for nothing.
export async function loginThroughPage(page, { username, password } = ADMIN) {
  await waitForLoginScreen(page);
  await page.fill('#login-user', username);
  await page.fill('#login-pass', password);
  await page.evaluate(() => {
    for (const item of document.querySelectorAll('#system-menu-bar-container .app-menu-item')) {
      item.dataset.beforeLogin = '';
    }
  });
  await page.click('#login-submit');
  await page.waitForFunction(() => !document.getElementById('titlebar-user-display').hidden &&
    document.querySelector('#system-menu-bar-container .app-menu-item:not([data-before-login])') !== null);
}

// The texts of the notices on screen, oldest first.
export function noticeTexts(page) {
  return page.$$eval('#toast-container .toast-card', (cards) => cards.map((c) => c.textContent));
}

// The texts of every notice shown since the page loaded, oldest first, also
// those that have faded: a loaded machine can take longer between the event
// and the check than a notice stays.
export function shownNoticeTexts(page) {
  return page.evaluate(() => (window.__shownNotices || []).map((n) => n.text));
}

// Waits for a notice whose text is exactly `text`: one on screen, or one
// shown since the last wait for that text (it may have faded meanwhile).
export async function waitForNotice(page, text) {
  await page.waitForFunction((text) => {
    const shown = window.__shownNotices || [];
    const found = [...document.querySelectorAll('#toast-container .toast-card')].some((c) => c.textContent === text) ||
      shown.some((n) => !n.taken && n.text === text);
    if (found) shown.forEach((n) => { if (n.text === text) n.taken = true; });
    return found;
  }, text);
}

// Runs `action` and waits for a notice reading `text` that was not shown
// before it (older notices of the same text may leave meanwhile).
export async function expectNewNotice(page, text, action) {
  await page.evaluate(() => {
    document.querySelectorAll('#toast-container .toast-card').forEach((c) => { c.dataset.seen = '1'; });
    (window.__shownNotices || []).forEach((n) => { n.taken = true; });
  });
  await action();
  await page.waitForFunction((text) => {
    const shown = window.__shownNotices || [];
    const found = [...document.querySelectorAll('#toast-container .toast-card')]
      .some((c) => !c.dataset.seen && c.textContent === text) || shown.some((n) => !n.taken && n.text === text);
    if (found) shown.forEach((n) => { if (n.text === text) n.taken = true; });
    return found;
  }, text);
}

const warnedPasswords = new Set();

// Names the passwords that send a workbench's accounts through the slow
// commands, once each.
function warnSlowAccounts(accounts) {
  for (const { password } of accounts) {
    if (Object.hasOwn(LOW_COST_HASHES, password) || warnedPasswords.has(password)) continue;
    warnedPasswords.add(password);
    console.warn(`page tests: no cost-4 hash for password ${JSON.stringify(password)} in lib/accounts.mjs; ` +
      'its workbench makes its accounts through the commands (slow)');
  }
}

// One application and one browser page for a test: a fresh data folder,
// an administrator (unless { admin: false }) and `users`, and the page at
// its start, the harness logged out. The accounts are a ready-made store
// (cheap hashes) the harness finds when it starts, as after any earlier
// run; { accountsByCommands: true } makes them through the commands
// instead, as on a first run (the audit log then starts empty). close()
// ends all of it.
export async function openWorkbench(browser, { admin = true, users = [], beforeGoto, accountsByCommands = false } = {}) {
  const accounts = [{ ...ADMIN, role: 'admin' }, ...users];
  const fromStore = admin && !accountsByCommands && storable(accounts);
  if (admin && !accountsByCommands && !fromStore) warnSlowAccounts(accounts);
  const app = await startApp({
    beforeStart: fromStore ? ({ dataDir }) => writeAccountStore(dataDir, FILE_KEY, accounts) : undefined,
  });
  try {
    if (!fromStore) {
      if (admin) await createAdmin(app);
      if (users.length) await createUsers(app, users);
      // The page logs in itself; the harness's own session must not linger.
      if (admin) await harnessCommand(app, 'logout_command');
    }
    const page = await browser.openPage(app.url, { beforeGoto });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    const bench = {
      app,
      page,
      errors,
      closed: false,
      async close() {
        if (bench.closed) return;
        bench.closed = true;
        await page.close();
        await app.close();
      },
    };
    return bench;
  } catch (error) {
    await app.close();
    throw error;
  }
}

// The set-up of a test file's suite: one browser for the suite, and every
// workbench a test opens with suite.open() checked for uncaught page errors
// and closed after the test (unless the test closed it itself).
export function workbenchSuite() {
  const opened = [];
  const suite = {
    browser: undefined,
    async open(options) {
      const bench = await openWorkbench(suite.browser, options);
      opened.push(bench);
      return bench;
    },
  };
  before(async () => { suite.browser = await startBrowser(); });
  after(async () => { await suite.browser?.close(); });
  afterEach(async () => {
    const left = opened.splice(0).filter((bench) => !bench.closed);
    try {
      for (const bench of left) assert.deepEqual(bench.errors.map(String), []);
    } finally {
      for (const bench of left) await bench.close();
    }
  });
  return suite;
}
