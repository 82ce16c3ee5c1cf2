// The grid's live search, end to end in Chromium against the command
// harness: for one table of 8 columns and 1 000, 10 000 and 100 000 rows,
// the time from a keystroke in the search field to the redrawn and laid
// out grid (a fresh snapshot each time, no debounce), beside the time of the
// snapshot command alone through the same bridge and transport. The page's
// share is each keystroke's cycle less the time of its own snapshot call
// (the transport's spread between calls is larger than the page's share). Medians of 20 keystrokes and 20 calls. "render"
// is renderUIFromData's own time; "harness pipe alone" is the command
// answered over the harness's pipe to node, without the page's transport.
//
//   TAVINDB_IPC_HARNESS=build/default/tavindb-ipc-harness TAVINDB_UI_DIR=ui \
//     node bench/page/search_bench.mjs [ROWS...]
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  ADMIN, createAdmin, harnessCommand, loginThroughPage, startApp, startBrowser,
} from '../../tests/page/lib/page.mjs';

// The in-page probes, shared with bench/window_search_bench.py.
const PROBES = await readFile(path.join(path.dirname(fileURLToPath(import.meta.url)), 'search_probes.js'), 'utf8');

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
const ROW_COUNTS = SIZES.length ? SIZES : [1000, 10000, 100000];
const SAMPLES = 20;
const CITIES = ['Malmö', 'Göteborg', 'Stockholm', 'Uppsala', 'Luleå', 'Örebro', 'Västerås', 'Lund'];

// A dump of one table with 8 columns, many value tuples per statement.
function dumpText(rows) {
  const lines = [
    'CREATE TABLE bench (',
    '  id int NOT NULL AUTO_INCREMENT,',
    '  username varchar(40),',
    '  email varchar(80),',
    '  city varchar(40),',
    '  score int,',
    '  status varchar(10),',
    '  created datetime,',
    '  note varchar(200),',
    '  PRIMARY KEY (id)',
    ');',
  ];
  const columns = 'id, username, email, city, score, status, created, note';
  for (let start = 0; start < rows; start += 1000) {
    const tuples = [];
    for (let i = start; i < Math.min(rows, start + 1000); ++i) {
      const day = String(1 + (i % 28)).padStart(2, '0');
      tuples.push(`(${i + 1},'user${i}','user${i}@example.com','${CITIES[i % CITIES.length]}',` +
        `${(i * 7919) % 100000},'${i % 3 ? 'active' : 'idle'}','2024-02-${day} 12:00:00','Note number ${i} for the record')`);
    }
    lines.push(`INSERT INTO bench (${columns}) VALUES ${tuples.join(',')};`);
  }
  return lines.join('\n') + '\n';
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function keystroke(page, key) {
  await page.evaluate(() => window.__benchArm());
  await page.keyboard.press(key);
  return page.evaluate(() => window.__benchResult);
}

async function benchSize(app, page, rows) {
  await harnessCommand(app, 'create_new_db_file_command', { filename: `search_bench_${rows}.tdb` });
  const file = path.join(app.dir, `bench-${rows}.sql`);
  await writeFile(file, dumpText(rows));
  await app.request({ dialog: [file] });
  await harnessCommand(app, 'import_mysql_command', { activeTable: 'bench' });

  await page.evaluate(() => {
    showTable('bench');
    setSearchText('');
    refreshUI();
  });
  const total = rows.toLocaleString('en-US');
  await page.waitForFunction((rows) => {
    const status = document.querySelector('#main-workspace .grid-status');
    return status && status.querySelector('b') && status.textContent.includes(' of ') &&
      status.textContent.replace(/\D/g, '').endsWith(String(rows));
  }, rows, { timeout: 120000 });

  // A search that most rows pass, then a digit added and taken away by
  // turns: every keystroke filters all rows and counts the passing ones.
  await page.click('#table-search-input');
  const first = await keystroke(page, '1');
  const samples = [];
  for (let i = 0; i < SAMPLES; ++i) samples.push(await keystroke(page, i % 2 ? 'Backspace' : '7'));

  const native = await page.evaluate(async (count) => {
    const times = [];
    for (let i = 0; i < count; ++i) {
      const t0 = performance.now();
      await bridgeInvoke(PAGE_COMMANDS.getUiData, { activeTable: selectedTable || '', activeDatabase: window.currentActiveDatabase || '' });
      times.push(performance.now() - t0);
    }
    return times;
  }, SAMPLES);

  // The same command straight through the harness's pipe, without the
  // page's transport: how much of the snapshot time is the command itself.
  const direct = [];
  for (let i = 0; i < SAMPLES; ++i) {
    const t0 = performance.now();
    await app.harness.requestLine('{"cmd":"get_ui_data_command","args":{}}');
    direct.push(performance.now() - t0);
  }

  const cycle = median(samples.map((s) => s.cycle));
  const nativeMedian = median(native);
  const pageShare = median(samples.map((s) => s.cycle - s.call));
  return {
    rows: total,
    'first keystroke ms': first.cycle.toFixed(1),
    'keystroke→grid ms': cycle.toFixed(1),
    'snapshot alone ms': nativeMedian.toFixed(1),
    // Everything of the keystroke's cycle but its own snapshot call.
    'page share ms': pageShare.toFixed(1),
    'page/native': (pageShare / nativeMedian).toFixed(2),
    'render ms': median(samples.map((s) => s.render)).toFixed(1),
    'harness pipe alone ms': median(direct).toFixed(1),
  };
}

async function main() {
  const browser = await startBrowser();
  const app = await startApp();
  try {
    await createAdmin(app);
    await harnessCommand(app, 'logout_command');
    const page = await browser.openPage(app.url);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await loginThroughPage(page, ADMIN);
    await page.evaluate(`(() => {\n${PROBES}\n})()`);
    const results = [];
    for (const rows of ROW_COUNTS) {
      results.push(await benchSize(app, page, rows));
      console.error(`search_bench: ${rows} rows done`);
    }
    console.table(results);
    if (errors.length) throw new Error('page errors: ' + errors.map(String).join('; '));
  } finally {
    await app.close();
    await browser.close();
  }
}

await main();
