// The JSON console and the CSV export: both read the grid on screen, so
// these tests build workspaces through the harness, open tables in the page
// the way a user does, and read back what the console shows and what the
// download holds.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';

import { loginThroughPage, waitForNotice, workbenchSuite } from './lib/page.mjs';
import { buildWorkspace, clickMenuEntry, openTable, reload } from './lib/views.mjs';

const GUEST = { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' };
const MARKUP = '<img src=x onerror=alert(1)>';
const MASK = '••••••••';

async function openConsole(page) {
  await page.click('#tab-json');
  await page.waitForFunction(() =>
    document.getElementById('current-table-title').textContent === '💻 Live JSON Console & Query Node');
}

function consoleState(page) {
  return page.evaluate(() => {
    const box = document.getElementById('json-code-display-box');
    const footer = document.querySelector('#main-workspace .console-footer');
    return {
      text: box ? box.textContent : null,
      elements: box ? [...box.querySelectorAll('*')].map((node) => node.tagName + '.' + node.className) : [],
      footer: footer ? footer.textContent : null,
      numbers: footer ? [...footer.querySelectorAll('b')].map((b) => b.textContent) : [],
    };
  });
}

// What the console must show for a document: the four-space text, and the
// byte count of the two-space text.
function expectedConsole(document) {
  const records = document.records.length;
  const bytes = Buffer.byteLength(JSON.stringify(document, null, 2), 'utf8');
  return {
    text: JSON.stringify(document, null, 4),
    footer: `📦 Total Size: ${bytes} Bytes📑 Record Matrix: ${records} active objects`,
    numbers: [String(bytes), String(records)],
  };
}

// Starts the export from the Tools menu and reads the downloaded file.
async function exportThroughMenu(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    clickMenuEntry(page, 'menu-tools', '📊 Export Active Table (.CSV)'),
  ]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

function csvBytes(lines) {
  const field = (text) => '"' + text.replace(/"/g, '""') + '"';
  const [header, ...rows] = lines.map((cells) => cells.map(field).join(','));
  return Buffer.from('\uFEFF' + header + '\n' + rows.join('\n'), 'utf8');
}

describe('JSON console', () => {
  const suite = workbenchSuite();
  let bench;

  test('cells become JSON values by the script\'s conversions; the size counts the two-space text', async () => {
    // [label, stored value (undefined: missing), value in the document]
    const cases = [
      ['leading zeros', '007', 7],
      ['exponent', '1e3', 1000],
      ['hexadecimal', '0x1F', 31],
      ['octal', '0o17', 15],
      ['binary', '0b101', 5],
      ['signed fraction', '-1.50', -1.5],
      ['plus sign', '+4', 4],
      ['bare fraction', '.5', 0.5],
      ['beyond double precision', '12345678901234567890', 12345678901234567000],
      ['blanks around', '  42  ', 42],
      ['upper-case true', 'TRUE', true],
      ['mixed-case false', 'fAlSe', false],
      ['infinite', 'Infinity', null],
      ['negative infinite', '-Infinity', null],
      ['empty text', '', null],
      ['missing value', undefined, null],
      ['typed dash', '—', null],
      ['words after a number', '12 apples', '12 apples'],
      ['not a number', 'NaN', 'NaN'],
      ['signed hexadecimal', '-0x1F', '-0x1F'],
      ['line break inside', 'a\n\n   b', 'a b'],
      ['markup', MARKUP, MARKUP],
    ];
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);
    await buildWorkspace(app, [{
      name: 'conversions',
      columns: [{ name: 'label' }, { name: 'v' }, { name: 'secret', type: 'PASSWORD' }],
      rows: cases.map(([label, v], i) => {
        const row = { label };
        if (v !== undefined) row.v = v;
        if (i === 0) row.secret = 'hunter2';
        if (i === 1) row.secret = '';
        return row;
      }),
    }]);
    await reload(page);
    await openTable(page, 'conversions');
    await openConsole(page);

    const records = cases.map(([label, , value], i) =>
      ({ label, v: value, secret: i === 0 ? MASK : null }));
    const expected = expectedConsole({ table_name: 'conversions', columns: ['label', 'v', 'secret'], records });
    const shown = await consoleState(page);
    assert.equal(shown.text, expected.text);
    assert.deepEqual([shown.footer, shown.numbers], [expected.footer, expected.numbers]);
    assert.equal(await page.locator('.console-stream').textContent(),
      'STREAM BUFFER // active_session_tree::conversions.json');
  });

  test('keys follow the columns, index-like names first; the later of two equal names wins', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);
    await buildWorkspace(app, [{
      name: 'order',
      columns: [{ name: 'b' }, { name: '10' }, { name: 'a' }, { name: '2' }, { name: 'x' },
        { name: 'a', type: 'PASSWORD' }, { name: '__proto__' }],
      rows: [{ b: 'B', 10: 'ten', a: 'A', 2: 'two', x: 'X', ['__proto__']: 'proto' }],
    }]);
    await reload(page);
    await openTable(page, 'order');
    await openConsole(page);
    const { text } = await consoleState(page);
    // Record keys stand at the third level of the four-space text.
    const keys = [...text.matchAll(/^ {12}"([^"]*)":/gm)].map((m) => m[1]);
    assert.deepEqual(keys, ['2', '10', 'b', 'a', 'x', '__proto__']);
    const document = JSON.parse(text);
    assert.deepEqual(document.columns, ['b', '10', 'a', '2', 'x', 'a', '__proto__']);
    assert.equal(document.records[0].a, MASK);
    assert.equal(Object.getOwnPropertyDescriptor(document.records[0], '__proto__').value, 'proto');
  });

  test('markup in a table name or a cell shows as typed and creates no element', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    await loginThroughPage(page);
    const column = '<b>c"ol\'</b>';
    await buildWorkspace(app, [{
      name: MARKUP,
      columns: [{ name: column }, { name: 'note' }],
      rows: [{ [column]: MARKUP, note: 'a & b "q" \'z\' &lt;' }],
    }]);
    await reload(page);
    await openTable(page, MARKUP);
    await openConsole(page);

    const expected = expectedConsole({
      table_name: MARKUP, columns: [column, 'note'], records: [{ [column]: MARKUP, note: 'a & b "q" \'z\' &lt;' }],
    });
    const shown = await consoleState(page);
    assert.equal(shown.text, expected.text);
    assert.deepEqual(shown.numbers, expected.numbers);
    assert.ok(shown.elements.every((e) => /^SPAN\.json-(key|string|number|boolean|null)$/.test(e)), shown.elements.join());
    assert.equal(await page.locator('#main-workspace img, #main-workspace .console-code b').count(), 0);
    assert.equal(await page.locator('.console-stream').textContent(),
      `STREAM BUFFER // active_session_tree::${MARKUP}.json`);
    assert.deepEqual(dialogs, []);
  });

  test('the highlighter wraps each token in its class and leaves the text between as it is', async () => {
    bench = await suite.open();
    const { page } = bench;
    // [input, the text shown, the tokens as [class, text]]
    const cases = [
      ['', '', []],
      ['{"k":[1,true,null,"s"]}', JSON.stringify({ k: [1, true, null, 's'] }, null, 4),
        [['json-key', '"k":'], ['json-number', '1'], ['json-boolean', 'true'], ['json-null', 'null'], ['json-string', '"s"']]],
      ['x "a\\"b" : -1.5e+3 truex false <i>&amp;</i> "\\u00e5"', 'x "a\\"b" : -1.5e+3 truex false <i>&amp;</i> "\\u00e5"',
        [['json-key', '"a\\"b" :'], ['json-number', '-1.5e+3'], ['json-boolean', 'false'], ['json-string', '"\\u00e5"']]],
      // Not JSON (a bare point), so not re-indented; the point belongs to the number.
      ['[2.]', '[2.]', [['json-number', '2.']]],
    ];
    for (const [input, text, tokens] of cases) {
      const shown = await page.evaluate((input) => {
        const holder = document.createElement('div');
        holder.append(highlightJsonSyntax(input));
        return {
          text: holder.textContent,
          tokens: [...holder.children].map((node) => [node.className, node.textContent]),
          tags: [...holder.querySelectorAll('*')].map((node) => node.tagName),
        };
      }, input);
      const spans = tokens.map(() => 'SPAN');
      assert.deepEqual(shown, { text, tokens, tags: spans }, input);
    }
  });

  test('without a table, or with no grid on screen to read', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);
    await openConsole(page);
    assert.equal(await page.locator('#main-workspace').innerText(),
      '⚠️ No Active Table Selected\nPlease select a database table in the sidebar tree first to stream raw JSON buffers.');

    await buildWorkspace(app, [{ name: 'people', columns: [{ name: 'name' }], rows: [{ name: 'Ann' }] }]);
    await reload(page);
    await openTable(page, 'people');
    // From the user guide there is no grid to read.
    await page.click('#tab-docs');
    await openConsole(page);
    const expected = expectedConsole({ table_name: 'people', columns: [], records: [] });
    const shown = await consoleState(page);
    assert.deepEqual([shown.text, shown.numbers], [expected.text, expected.numbers]);
  });

  test('Copy JSON puts the shown text on the clipboard, or names the refusal', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await suite.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    await loginThroughPage(page);
    await buildWorkspace(app, [{ name: 'people', columns: [{ name: 'name' }], rows: [{ name: 'Ann' }] }]);
    await reload(page);
    await openTable(page, 'people');
    await openConsole(page);

    await page.click('button:has-text("📋 Copy JSON")');
    await waitForNotice(page, '✅ JSON buffer copied to clipboard! 📋');
    const { text } = await consoleState(page);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied by the desktop'));
    });
    await page.click('button:has-text("📋 Copy JSON")');
    await waitForNotice(page, '🛑 Copy failed: Error: denied by the desktop');
  });
});

describe('CSV export', () => {
  const suite = workbenchSuite();
  let bench;

  test('the download holds the byte-order mark, quoted fields and LF lines, the same for admin and guest', async () => {
    bench = await suite.open({ users: [GUEST] });
    const { app, page } = bench;
    await loginThroughPage(page);
    await buildWorkspace(app, [{
      name: 'people',
      columns: [{ name: 'id', type: 'INT', attribute: 'AUTO_INCREMENT' }, { name: 'email', attribute: 'UNIQUE' },
        { name: 'say "what"' }, { name: 'secret', type: 'PASSWORD' }],
      rows: [
        { email: 'a@x', 'say "what"': 'comma, inside', secret: 's1' },
        { email: 'say "hi"', 'say "what"': 'line\nbreak  and \r\n  blanks', secret: '' },
        { email: MARKUP, 'say "what"': '' },
        { email: 'Åäö ☃ 😀', 'say "what"': '—' },
      ],
    }]);
    await reload(page);
    await openTable(page, 'people');
    const expected = csvBytes([
      ['id', 'email', 'say "what"', 'secret'],
      ['1', 'a@x', 'comma, inside', MASK],
      ['2', 'say "hi"', 'line break and blanks', ''],
      ['3', MARKUP, '', '—'],
      ['4', 'Åäö ☃ 😀', '—', '—'],
    ]);

    const admin = await exportThroughMenu(page);
    assert.equal(admin.name, 'people_export.csv');
    assert.deepEqual(admin.bytes.subarray(0, 3), Buffer.from([0xef, 0xbb, 0xbf]));
    assert.equal(admin.bytes.includes(0x0d), false);
    assert.equal(admin.bytes.toString('utf8'), expected.toString('utf8'));
    assert.ok(admin.bytes.equals(expected));
    await waitForNotice(page, "✅ Table 'people' exported to CSV successfully!");
    // The menu the export was chosen from has closed.
    assert.equal(await page.locator('.app-dropdown.show').count(), 0);

    await page.click('#titlebar-logout');
    await loginThroughPage(page, GUEST);
    await openTable(page, 'people');
    const guest = await exportThroughMenu(page);
    assert.equal(guest.name, 'people_export.csv');
    assert.ok(guest.bytes.equals(expected));
  });

  test('the export and the console hold exactly the rows the grid shows', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);
    const rows = Array.from({ length: 120 }, (_, n) => ({ n: String(n), tag: n % 7 === 0 ? 'Seven' : 'other' }));
    await buildWorkspace(app, [
      { name: 'many', columns: [{ name: 'n' }, { name: 'tag' }], rows },
      { name: 'empty', columns: [{ name: 'a' }, { name: 'b' }] },
    ]);
    await reload(page);

    await openTable(page, 'empty');
    assert.ok((await exportThroughMenu(page)).bytes.equals(Buffer.from('\uFEFF"a","b"\n', 'utf8')));

    await openTable(page, 'many');
    const upTo = (count, keep = () => true) => rows.slice(0, count).filter(keep).map((r) => [r.n, r.tag]);
    // [state, how the user gets there, the rows then shown]
    const steps = [
      ['the first 50 rows at the display limit', async () => {}, upTo(50)],
      ['the row under edit left out', async () => {
        await page.locator('tr.grid-row', { has: page.locator('td', { hasText: /^3$/ }) })
          .locator('button', { hasText: '✏️ Edit' }).click();
        await page.waitForSelector('tr.row-editing-active');
      }, upTo(50, (r) => r.n !== '3')],
      ['only the rows the search lets through', async () => {
        await page.locator('tr.row-editing-active button', { hasText: '❌' }).click();
        await page.waitForSelector('tr.row-editing-active', { state: 'detached' });
        await page.fill('#table-search-input', 'seven');
        await page.waitForFunction(() => document.querySelectorAll('tr.grid-row').length === 18);
      }, upTo(120, (r) => r.tag === 'Seven')],
      ['100 rows after one click on show more', async () => {
        await page.click('.grid-search-clear');
        await page.waitForSelector('.grid-show-more');
        await page.click('.grid-show-more');
        await page.waitForFunction(() => document.querySelectorAll('tr.grid-row').length === 100);
      }, upTo(100)],
    ];
    for (const [state, act, shown] of steps) {
      await act();
      const csv = await exportThroughMenu(page);
      assert.ok(csv.bytes.equals(csvBytes([['n', 'tag'], ...shown])), state);
      await openConsole(page);
      const { text } = await consoleState(page);
      const records = shown.map(([n, tag]) => ({ n: Number(n), tag }));
      assert.equal(text, expectedConsole({ table_name: 'many', columns: ['n', 'tag'], records }).text, state);
      await page.click('#tab-data');
      await page.waitForSelector('#main-workspace .data-table');
    }
  });

  test('nothing is downloaded without a table or without a grid on screen', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    let downloads = 0;
    page.on('download', () => { downloads += 1; });
    await loginThroughPage(page);
    await buildWorkspace(app, [{ name: 'people', columns: [{ name: 'name' }], rows: [{ name: 'Ann' }] }]);
    await reload(page);

    const noTable = '🛑 Export Error: Please select a table in the tree first.';
    const noGrid = '🛑 Export Error: No active table grid found on screen to export.';
    // [situation, how the user gets there, the notice]
    const cases = [
      ['no table chosen yet', async () => {}, noTable],
      ['the user guide in place of the grid', async () => {
        await openTable(page, 'people');
        await page.click('#tab-docs');
      }, noGrid],
      ['the health monitor in place of the grid', async () => { await page.click('#tab-health'); }, noGrid],
      ['the structure builder in place of the grid', async () => {
        await clickMenuEntry(page, 'menu-edit', '⚙️ Alter Table Schema');
        await page.waitForSelector('#main-workspace .structure-builder');
      }, noGrid],
      ['the user manager, which names no table', async () => {
        await clickMenuEntry(page, 'menu-tools', '👤 User Account Manager');
        await page.waitForFunction(() => selectedTable === USER_MANAGER_MARKER &&
          document.querySelector('#main-workspace .data-table') !== null);
      }, noTable],
    ];
    for (const [situation, act, notice] of cases) {
      await act();
      // Notices of earlier cases may leave meanwhile: wait for a new card.
      await page.$$eval('#toast-container .toast-card', (cards) => cards.forEach((c) => { c.dataset.seen = '1'; }));
      await clickMenuEntry(page, 'menu-tools', '📊 Export Active Table (.CSV)');
      await page.waitForFunction((notice) =>
        [...document.querySelectorAll('#toast-container .toast-card')].some((c) => !c.dataset.seen && c.textContent === notice),
      notice);
      assert.equal(downloads, 0, situation);
    }
  });
});
