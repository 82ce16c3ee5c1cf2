'use strict';
// The JSON console and the CSV export. Both read the grid as it stands on
// screen — the rows left by the search and the display limit, with the
// texts the cells show — never the workspace data, so they hold exactly
// what the user sees.

// ---- reading the grid on screen ----------------------------------------------------

// A cell's text as the grid shows it: runs of blanks and line breaks read as
// one blank, and the ends trimmed.
function shownCellText(node) {
  return trimWhiteSpace(String(node ? node.textContent : '').replace(/[ \t\n\r\f]+/g, ' '));
}

// The name of a data column from its header cell: the name alone, without
// the handle, type, badge and gear around it. A header open in the column
// editor holds fields, so its name is the stored one.
function shownColumnName(cell, position) {
  const name = cell.querySelector('.grid-column-name');
  if (name) return name.textContent;
  const table = ownValue(lastRenderedWorkspace, selectedTable);
  const columns = table && Array.isArray(table.columns) ? table.columns : [];
  const stored = ownValue(columns[position], 'name');
  if (stored !== undefined) return String(stored);
  const field = cell.querySelector('input');
  return field ? field.value : shownCellText(cell);
}

// The grid on screen as {columns, rows}: the data columns in grid order and
// the record rows it shows, each the displayed texts of its data cells.
// Null when no grid is shown.
function readShownGrid() {
  const table = document.querySelector('.data-table');
  if (!table) return null;
  const headerRow = table.tHead ? table.tHead.rows[0] : table.rows[0];
  const dataCells = headerRow
    ? [...headerRow.cells].filter((cell) => cell.matches('[data-column-index], .column-header-editor'))
    : [];
  const columns = dataCells.map((cell) => shownColumnName(cell, cell.cellIndex));
  const rows = [];
  for (const body of table.tBodies) {
    for (const row of body.rows) {
      // Left out: the row under edit (it holds fields), the empty-table row
      // and the show-more row.
      if (row.matches('.row-editing-active, .grid-empty-row, .grid-show-more-row')) continue;
      rows.push(dataCells.map((cell) => shownCellText(row.cells[cell.cellIndex])));
    }
  }
  return { columns, rows };
}

// ---- CSV export ------------------------------------------------------------------------

function csvField(text) {
  return '"' + String(text).replace(/"/g, '""') + '"';
}

// The byte-order mark lets spreadsheet programs read the file as UTF-8.
function buildCsvText(grid) {
  const header = grid.columns.map(csvField).join(',');
  const rows = grid.rows.map((cells) => cells.map(csvField).join(','));
  return '\uFEFF' + header + '\n' + rows.join('\n');
}

function triggerExportAction() {
  // The user manager's marker names no table: nothing to export.
  const table = selectedTableName();
  if (!table) {
    showNotification('Export Error: Please select a table in the tree first.', 'error');
    return;
  }
  const grid = readShownGrid();
  if (!grid) {
    showNotification('Export Error: No active table grid found on screen to export.', 'error');
    return;
  }
  const blob = new Blob([buildCsvText(grid)], { type: 'text/csv;charset=utf-8;' });
  const url = URL.createObjectURL(blob);
  const link = buildElement('a', { href: url, download: table + '_export.csv', hidden: true });
  // The click must not reach the page's listener: it would close the menu
  // this export was chosen from, which the entry's own click then reopens.
  link.addEventListener('click', (event) => event.stopPropagation());
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download reads the blob after this handler; free it a while later.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  showNotification("Table '" + table + "' exported to CSV successfully!", 'success');
}

// ---- JSON console ----------------------------------------------------------------------

// A cell text as a JSON value: the missing mark and empty text are null,
// true/false in any case the boolean, whatever the script's number
// conversion accepts (hex, octal, binary, Infinity included) a number.
function consoleCellValue(text) {
  if (text === '—' || text === '') return null;
  const lower = text.toLowerCase();
  if (lower === 'true') return true;
  if (lower === 'false') return false;
  const number = Number(text);
  if (!Number.isNaN(number)) return number;
  return text;
}

// One record: column name to converted cell. A prototype-less object keeps
// a column named "__proto__" an ordinary key; the later of two equal names wins.
function buildConsoleRecord(columns, cells) {
  const record = Object.create(null);
  columns.forEach((name, position) => {
    record[name] = consoleCellValue(cells[position] ?? '');
  });
  return record;
}

const JSON_TOKEN_PATTERN = /"(?:\\u[a-zA-Z0-9]{4}|\\[^u]|[^\\"])*"(?:\s*:)?|\b(?:true|false|null)\b|-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?/g;

function jsonTokenClass(token) {
  if (token[0] === '"') return token.endsWith(':') ? 'json-key' : 'json-string';
  if (token === 'true' || token === 'false') return 'json-boolean';
  if (token === 'null') return 'json-null';
  return 'json-number';
}

// JSON text in, a fragment of text nodes and token spans out: re-indented
// with four spaces when it parses. Built as nodes, so no text of the
// document is ever read as markup.
function highlightJsonSyntax(jsonText) {
  const fragment = document.createDocumentFragment();
  let text = jsonText === undefined || jsonText === null ? '' : String(jsonText);
  if (text === '') return fragment;
  try {
    text = JSON.stringify(JSON.parse(text), null, 4);
  } catch {
    // Not JSON: shown as given.
  }
  let at = 0;
  for (const match of text.matchAll(JSON_TOKEN_PATTERN)) {
    if (match.index > at) fragment.append(text.slice(at, match.index));
    fragment.append(buildElement('span', { className: jsonTokenClass(match[0]), text: match[0] }));
    at = match.index + match[0].length;
  }
  if (at < text.length) fragment.append(text.slice(at));
  return fragment;
}

function renderJsonConsoleView() {
  const title = document.getElementById('current-table-title');
  if (title) title.textContent = '💻 Live JSON Console & Query Node';
  const main = document.getElementById('main-workspace');

  const table = selectedTableName();
  if (!table) {
    replaceContent(main, buildElement('div', { className: 'console-empty' }, [
      buildElement('div', { className: 'console-empty-title', text: '⚠️ No Active Table Selected' }),
      buildElement('div', {
        className: 'console-empty-text',
        text: 'Please select a database table in the sidebar tree first to stream raw JSON buffers.',
      }),
    ]));
    return;
  }

  // Read before the console replaces the grid.
  const grid = readShownGrid();
  const columns = grid ? grid.columns : [];
  const records = grid ? grid.rows.map((cells) => buildConsoleRecord(columns, cells)) : [];
  const consoleText = JSON.stringify({ table_name: table, columns, records }, null, 2);
  const byteCount = new TextEncoder().encode(consoleText).length;

  const codeBox = buildElement('div', { className: 'console-code', id: 'json-code-display-box' });
  codeBox.append(highlightJsonSyntax(consoleText));

  replaceContent(main, buildElement('div', { className: 'console-view' }, [
    buildElement('div', { className: 'console-topline' }, [
      buildElement('div', { className: 'console-stream' }, [
        buildElement('span', { className: 'console-dot' }),
        buildElement('span', { text: 'STREAM BUFFER // active_session_tree::' + table + '.json' }),
      ]),
      buildElement('button', { className: 'btn btn-primary', type: 'button', text: '📋 Copy JSON', dataset: { action: 'console.copy' } }),
    ]),
    buildElement('div', { className: 'console-scroll' }, [codeBox]),
    buildElement('div', { className: 'console-footer' }, [
      buildElement('span', {}, ['📦 Total Size: ', buildElement('b', { text: String(byteCount) }), ' Bytes']),
      buildElement('span', {}, ['📑 Record Matrix: ', buildElement('b', { text: String(records.length) }), ' active objects']),
    ]),
  ]));
}

function copyJsonConsoleToClipboard() {
  const box = document.getElementById('json-code-display-box');
  const text = box ? box.textContent : '';
  if (!text) return;
  let writing;
  try {
    writing = navigator.clipboard.writeText(text);
  } catch (error) {
    writing = Promise.reject(error);
  }
  Promise.resolve(writing).then(
    () => showNotification('JSON buffer copied to clipboard! 📋', 'success'),
    (error) => showNotification('Copy failed: ' + String(error), 'error'));
}

registerPageActions('click', {
  'console.copy': () => copyJsonConsoleToClipboard(),
});
