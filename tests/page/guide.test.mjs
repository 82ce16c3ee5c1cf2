// The user guide: its chapters and type table, the platform it names, how
// the Help menu and the tab open it, and that it is the same for everyone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { buildVersion } from './lib/app.mjs';
import { loginThroughPage, workbenchSuite } from './lib/page.mjs';
import { buildWorkspace, clickMenuEntry, openTable, reload } from './lib/views.mjs';

const GUEST = { username: 'gus-guest', password: 'guest-pass-123', role: 'guest' };
const HEADING = '📖 Official User Manual & Technical Supplement';

async function waitForGuide(page) {
  await page.waitForFunction((heading) =>
    document.getElementById('current-table-title').textContent === heading &&
    document.querySelector('#main-workspace .guide-view') !== null, HEADING);
}

function markedTabs(page) {
  return page.$$eval('.tab-button.active', (tabs) => tabs.map((tab) => tab.id));
}

describe('user guide', () => {
  const suite = workbenchSuite();
  let bench;

  test('seven chapters, the type table and this platform\'s names', async () => {
    bench = await suite.open();
    const { page } = bench;
    await loginThroughPage(page);
    await page.click('#tab-docs');
    await waitForGuide(page);

    const guide = await page.evaluate(() => {
      const view = document.querySelector('#main-workspace .guide-view');
      const texts = (selector, root = view) => [...root.querySelectorAll(selector)].map((n) => n.textContent);
      return {
        title: texts('.guide-title'),
        badge: texts('.guide-badge'),
        architecture: view.querySelector('.guide-architecture').textContent,
        chapters: [...view.querySelectorAll('.guide-chapter')].map((chapter) => ({
          title: chapter.querySelector('.guide-chapter-title').textContent,
          leads: texts('.guide-lead', chapter),
          steps: texts('.guide-workflow-heading', chapter),
        })),
        typeHeader: texts('.guide-type-table th'),
        typeRows: [...view.querySelectorAll('.guide-type-table tbody tr')].map((row) => texts('td', row)),
        text: view.textContent,
        titleColours: [...view.querySelectorAll('.guide-chapter-title')].map((n) => getComputedStyle(n).color),
      };
    });
    assert.deepEqual(guide.title, [`TavinDB Studio v${buildVersion()} Documentation`], 'the build\'s version');
    assert.deepEqual(guide.badge, ['🛡️ Compliant // Verified']);
    assert.ok(guide.architecture.startsWith(
      'Product Architecture: Embedded Database Engine | Encryption Layer: AES-256 | Core UI Framework: '));
    assert.match(guide.architecture, /WebKitGTK.*C\+\+/);
    assert.deepEqual(guide.chapters, [
      { title: '1. Product Overview & Core Principles', leads: ['Embedded Speed:', 'Local Security:', 'Offline Sovereignty:'], steps: [] },
      { title: '2. Unified Workspace Tab Controller', leads: ['📊 Data Grid:', '💻 JSON Console:', '📈 Health Monitor:', '📖 User Manual:'], steps: [] },
      { title: '3. Workspace Workflows', leads: [], steps: ['Creating a New Database Workspace:', 'Opening an Existing Workspace:'] },
      { title: '4. Supported Data Types', leads: [], steps: [] },
      { title: '5. Visual Schema Constraints', leads: ['■ PK (Primary Key):', '■■ Unique:', '■ Not Null:', '■ Default Value:', '■ CURRENT_TIMESTAMP:'], steps: [] },
      { title: '6. The 5-Tier Universal Migration Engine', leads: ['MySQL / PostgreSQL (.sql):', 'SQLite (.sqlite / .db):', 'MongoDB / Raw JSON (.json):', 'Microsoft Excel (.csv):'], steps: [] },
      { title: '7. Cryptographic Guardrails & Master Credentials', leads: [], steps: [] },
    ]);
    assert.deepEqual(guide.typeHeader, ['TavinDB Type', 'Description', 'Typical Use']);
    assert.deepEqual(guide.typeRows, [
      ['INT', 'Integer values (positive/negative whole numbers)', 'IDs, quantities, counters, scores'],
      ['VARCHAR', 'Variable-length textual data', 'Names, usernames, descriptions, emails'],
      ['BOOLEAN', 'True/false boolean flags', 'Enabled status, account states, feature toggles'],
      ['DATE', 'Calendar dates without a time component (YYYY-MM-DD)', 'Birthdays, project deadlines'],
      ['DATETIME', 'Combined calendar date and clock time', 'Creation timestamps, modification logs'],
      ['PASSWORD', 'Sensitive text with masked UI presentation (••••••••)', 'User authentication tokens, internal secrets'],
      ['ENUM', 'Restricted selectable value set (e.g., Pending, Active)', 'Workflow status, classification tags'],
    ]);
    // The chapters are in the accent colour but the last, which is red.
    assert.deepEqual(guide.titleColours, [...Array(6).fill('rgb(0, 255, 204)'), 'rgb(255, 51, 102)']);
    // Our platform's folders and key setting, none of another platform's.
    for (const name of ['~/.local/share/ambervalesoft.tavindb', '$XDG_DATA_HOME/ambervalesoft.tavindb',
      '~/.config/ambervalesoft.tavindb/default.key']) {
      assert.ok(guide.text.includes(name), name);
    }
    assert.doesNotMatch(guide.text, /Windows|WebView2|Rust|Tauri|%APPDATA%|AppData|\.exe\b/);
  });

  test('the Help menu keeps the marked tab and the Add Column bar; the tab changes both', async () => {
    bench = await suite.open();
    const { app, page } = bench;
    await loginThroughPage(page);
    await buildWorkspace(app, [{ name: 'people', columns: [{ name: 'name' }], rows: [{ name: 'Ann' }] }]);
    await reload(page);
    await openTable(page, 'people');
    assert.equal(await page.locator('#bottom-actions').isVisible(), true);

    await clickMenuEntry(page, 'menu-help', '📖 User Guide & Manual');
    await waitForGuide(page);
    assert.deepEqual(await markedTabs(page), ['tab-data']);
    assert.equal(await page.locator('#bottom-actions').isVisible(), true);

    await page.click('#tab-data');
    await page.waitForSelector('#main-workspace .data-table');
    await page.click('#tab-docs');
    await waitForGuide(page);
    assert.deepEqual(await markedTabs(page), ['tab-docs']);
    assert.equal(await page.locator('#bottom-actions').isVisible(), false);
    // Drawn anew from the top.
    assert.equal(await page.locator('.guide-view').evaluate((view) => view.scrollTop), 0);
  });

  test('the same guide for every role, with or without a workspace', async () => {
    bench = await suite.open({ users: [GUEST] });
    const { app, page } = bench;
    const guideMarkup = async () => {
      await page.click('#tab-docs');
      await waitForGuide(page);
      return page.locator('#main-workspace').innerHTML();
    };
    await loginThroughPage(page);
    const bare = await guideMarkup();
    await buildWorkspace(app, [{ name: 'people', columns: [{ name: 'name' }] }]);
    await reload(page);
    await openTable(page, 'people');
    assert.equal(await guideMarkup(), bare);
    await page.click('#titlebar-logout');
    await loginThroughPage(page, GUEST);
    assert.equal(await guideMarkup(), bare);
  });
});
