// The road from the page to the commands: the bridge object, resolved and
// rejected calls, and the title bar's window buttons.
import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';

import { startApp } from './lib/app.mjs';
import { startBrowser } from './lib/browser.mjs';

// Calls the bridge in the page and reports how the promise settled.
function invokeInPage(page, name, args) {
  return page.evaluate(async ([name, args]) => {
    try {
      return { resolved: await window.__TAVINDB__.invoke(name, args) };
    } catch (error) {
      return { rejected: error, type: typeof error };
    }
  }, [name, args]);
}

describe('bridge', () => {
  let browser;
  let app;
  let page;

  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser?.close(); });
  beforeEach(async () => { app = await startApp(); });
  afterEach(async () => {
    await page?.close();
    page = undefined;
    await app?.close();
  });

  test('the bridge is in place, locked, before the page\'s first script', async () => {
    // A probe placed ahead of everything in the page's own document.
    page = await browser.openPage(app.url, {
      beforeGoto: (p) => p.route('**/index.html', async (route) => {
        const response = await route.fetch();
        const probe = '<script>window.__probe = {' +
          'bridge: typeof window.__TAVINDB__, invoke: typeof (window.__TAVINDB__ || {}).invoke,' +
          'transport: typeof globalThis.__tavindbTransport};</script>';
        const body = (await response.text()).replace(/<head>/i, '<head>' + probe);
        assert.notEqual(body.indexOf(probe), -1, 'index.html has a <head>');
        await route.fulfill({ response, body });
      }),
    });
    assert.deepEqual(await page.evaluate(() => window.__probe),
      { bridge: 'object', invoke: 'function', transport: 'undefined' });

    const locked = await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(window, '__TAVINDB__');
      const before = window.__TAVINDB__;
      try { window.__TAVINDB__ = {}; } catch { /* strict callers throw */ }
      try { window.__TAVINDB__.invoke = () => 1; } catch { /* frozen */ }
      let redefined = true;
      try { Object.defineProperty(window, '__TAVINDB__', { value: 1 }); } catch { redefined = false; }
      return {
        writable: d.writable,
        configurable: d.configurable,
        frozen: Object.isFrozen(before),
        same: window.__TAVINDB__ === before && typeof before.invoke === 'function',
        redefined,
      };
    });
    assert.deepEqual(locked, { writable: false, configurable: false, frozen: true, same: true, redefined: false });
  });

  test('a command resolves with its result and reaches the window', async () => {
    page = await browser.openPage(app.url);
    assert.deepEqual(await invokeInPage(page, 'app_maximize_command', {}), { resolved: null });
    assert.deepEqual(await app.request({ window: null }),
      { ok: { minimized: 0, maximized: true, closed: false, drags: 0 } });
    // Without arguments, and with arguments it does not take: the same.
    assert.deepEqual(await invokeInPage(page, 'app_maximize_command'), { resolved: null });
    assert.deepEqual(await invokeInPage(page, 'app_minimize_command', { window: 'x', extra: [1] }),
      { resolved: null });
    assert.deepEqual(await app.request({ window: null }),
      { ok: { minimized: 1, maximized: false, closed: false, drags: 0 } });
  });

  test('an error rejects with the plain text', async () => {
    page = await browser.openPage(app.url);
    // The argument step answers before any role check: nobody is logged in.
    assert.deepEqual(await invokeInPage(page, 'delete_row_command', { table: 't', index: -1 }), {
      rejected: 'invalid args `index` for command `delete_row_command`: invalid value: integer `-1`, expected u64',
      type: 'string',
    });
    assert.deepEqual(await invokeInPage(page, 'delete_row_command', { table: 't', index: 2.5 }), {
      rejected: 'invalid args `index` for command `delete_row_command`: ' +
        'invalid type: floating point `2.5`, expected u64',
      type: 'string',
    });
    // A body's refusal arrives word for word.
    assert.deepEqual(await invokeInPage(page, 'get_ui_data_command', { activeTable: 'x' }),
      { rejected: 'AUTH_REQUIRED: Please log in first.', type: 'string' });
  });

  test('invokeWithKind rejects with the same text and the error\'s kind beside it', async () => {
    page = await browser.openPage(app.url);
    const withKind = (name, args) => page.evaluate(async ([name, args]) => {
      try {
        return { resolved: await window.__TAVINDB__.invokeWithKind(name, args) };
      } catch (error) {
        return {
          message: error.message, kind: error.kind, text: String(error), joined: 'Error: ' + error,
          isError: error instanceof Error, frozen: Object.isFrozen(error),
        };
      }
    }, [name, args]);
    const refused = (text, kind) => ({ message: text, kind, text, joined: 'Error: ' + text, isError: true, frozen: true });
    assert.deepEqual(await withKind('delete_row_command', { table: 't', index: -1 }), refused(
      'invalid args `index` for command `delete_row_command`: invalid value: integer `-1`, expected u64', 'invalid'));
    assert.deepEqual(await withKind('get_ui_data_command', {}), refused('AUTH_REQUIRED: Please log in first.', 'denied'));
    assert.deepEqual(await withKind('x', {}), refused('Command x not found', 'not_found'));
    assert.deepEqual(await withKind('app_maximize_command', {}), { resolved: null });
    // Signed in (the harness and the page share the session): the dialog
    // closes without a choice, as the harness's empty queue answers.
    assert.equal((await app.request({ cmd: 'initialize_root_account_command',
      args: { username: 'root', password: 'root-pass-1' } })).ok.success, true);
    assert.deepEqual(await withKind('browse_and_open_db_command', {}), refused('Operation cancelled by user.', 'cancelled'));
    // invoke, beside it, still rejects with the plain text.
    assert.deepEqual(await invokeInPage(page, 'browse_and_open_db_command', {}),
      { rejected: 'Operation cancelled by user.', type: 'string' });
  });

  test('an unknown command rejects with "Command x not found"', async () => {
    page = await browser.openPage(app.url);
    for (const name of ['x', 'App_maximize_command', ' app_maximize_command']) {
      assert.deepEqual(await invokeInPage(page, name, {}),
        { rejected: `Command ${name} not found`, type: 'string' });
    }
    assert.deepEqual(await app.request({ window: null }),
      { ok: { minimized: 0, maximized: false, closed: false, drags: 0 } });
  });

  test('the title bar\'s buttons and a press on the bar reach the window', async () => {
    page = await browser.openPage(app.url);
    const answered = () => page.waitForResponse((r) => r.url().endsWith('/invoke'));
    for (const act of [
      () => page.click('#titlebar-minimize'),
      () => page.click('#titlebar-maximize'),
      async () => {
        const bar = await page.locator('#titlebar').boundingBox();
        await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
        await page.mouse.down();
        await page.mouse.up();
      },
      () => page.click('#titlebar-close'),
    ]) {
      await Promise.all([answered(), act()]);
    }
    assert.deepEqual(await app.request({ window: null }),
      { ok: { minimized: 1, maximized: true, closed: true, drags: 1 } });
  });
});
