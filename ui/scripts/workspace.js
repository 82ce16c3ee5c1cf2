'use strict';
// The page's copy of the open workspace, kept in step with the native side.
//
// Every snapshot the page receives goes through acceptWorkspaceSnapshot.
// The page's bridge tells the native side which generation of the workspace
// the copy is of; the answer then brings nothing when that is still the
// current one, the changes made since, or the whole workspace, and the copy
// takes whichever came. A large table comes with its first rows; the rest
// are asked for piece by piece (loadMissingRows) while the page already
// draws from what it has. A snapshot in the whole-text form (tables_json)
// replaces the copy, which then holds no generation.
//
// A table of the copy keeps its rows compactly: the names its cells are
// kept under once (`keys`: the column names, then "id" and "ID"), and each
// row as one text, its cells joined by U+007F (cells after the last one it
// has: no cell), as the native side sends it. A row that one text cannot
// tell exactly (a cell holding U+007F, or no cell before one it has) stays
// an array of the texts under the keys (null or missing: no cell). One text
// a row costs a fifth of an array of texts in the web engine.

// The generation the copy is of; 0 when the copy came from no generation.
let pageWorkspaceGeneration = 0;
// Table name to table, in the order the tree lists them.
let pageWorkspaceTables = Object.create(null);
// The last snapshot taken: its file name, list, latency and audit log are
// what a render after more rows arrived draws.
let pageLastSnapshot = null;
const pageTakenSnapshots = new WeakSet();

const PAGE_ID_KEYS = ['id', 'ID'];

function pageOwn(object, key) {
  return object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key)
    ? object[key]
    : undefined;
}

const PAGE_CELL_SEPARATOR = '\u007f';

// A row as the copy keeps it.
function pageCompactRow(row) {
  if (typeof row === 'string') return row;
  if (!Array.isArray(row)) return [];
  for (const cell of row) {
    if (typeof cell !== 'string' || cell.includes(PAGE_CELL_SEPARATOR)) return row;
  }
  return row.length === 0 ? row : row.join(PAGE_CELL_SEPARATOR);
}

// A kept row's cells as an array under the keys.
function pageRowCells(row) {
  return typeof row === 'string' ? row.split(PAGE_CELL_SEPARATOR) : row;
}

// The text of the cell at key position `k` of a kept row, or undefined.
function pageCellAt(row, k) {
  if (typeof row !== 'string') {
    const cell = row[k];
    return cell === null || cell === undefined ? undefined : cell;
  }
  let start = 0;
  for (let i = 0; i < k; ++i) {
    const next = row.indexOf(PAGE_CELL_SEPARATOR, start);
    if (next === -1) return undefined;
    start = next + 1;
  }
  const end = row.indexOf(PAGE_CELL_SEPARATOR, start);
  return end === -1 ? row.slice(start) : row.slice(start, end);
}

// A table of the copy from its columns, keys and first rows.
function makePageTable(columns, keys, rows, rowCount) {
  const keyIndex = new Map();
  keys.forEach((key, position) => { if (!keyIndex.has(key)) keyIndex.set(key, position); });
  const distinctColumns = new Set(columns.map((column) => String(pageOwn(column, 'name') ?? ''))).size;
  return {
    columns,
    keys,
    keyIndex,
    rows,
    rowCount: Math.max(rowCount, rows.length),
    // The column cells are the first `searchKeys` of each row.
    searchKeys: distinctColumns,
    // Counts every change of the rows, for what is worked out from them.
    version: 0,
  };
}

function pageTableFromAnswer(entry) {
  const columns = Array.isArray(entry.columns) ? entry.columns : [];
  const keys = Array.isArray(entry.keys) ? entry.keys.map(String) : [];
  const rows = Array.isArray(entry.rows) ? entry.rows.map(pageCompactRow) : [];
  const rowCount = Number.isSafeInteger(entry.row_count) ? entry.row_count : rows.length;
  return makePageTable(columns, keys, rows, rowCount);
}

// A table of a parsed whole-text workspace: rows as maps of key to text.
function pageTableFromStored(value) {
  const columns = Array.isArray(pageOwn(value, 'columns')) ? value.columns : [];
  const stored = Array.isArray(pageOwn(value, 'rows')) ? value.rows : [];
  const keys = [];
  const seen = new Set();
  for (const key of [...columns.map((column) => String(pageOwn(column, 'name') ?? '')), ...PAGE_ID_KEYS]) {
    if (!seen.has(key)) {
      seen.add(key);
      keys.push(key);
    }
  }
  const rows = stored.map((row) => {
    const cells = keys.map((key) => {
      const cell = pageOwn(row, key);
      if (cell === undefined) return null;
      return typeof cell === 'string' ? cell : String(cell);
    });
    while (cells.length > 0 && cells[cells.length - 1] === null) cells.pop();
    return pageCompactRow(cells);
  });
  return makePageTable(columns, keys, rows, rows.length);
}

// The text of a row's cell under `name`, or undefined when it has none.
function pageCellOf(table, row, name) {
  const position = table && table.keyIndex ? table.keyIndex.get(String(name)) : undefined;
  if (position === undefined || (!row && row !== '')) return undefined;
  return pageCellAt(row, position);
}

function pageTableComplete(table) {
  return table.rows.length >= table.rowCount;
}

// ---- taking a snapshot ----------------------------------------------------------

function pageReplaceTables(entries) {
  const tables = Object.create(null);
  for (const entry of entries) {
    if (entry && typeof entry === 'object') tables[String(entry.name)] = pageTableFromAnswer(entry);
  }
  pageWorkspaceTables = tables;
}

// Blank after trimming; a text that starts with anything but white space is
// settled by its first character, without a pattern run over megabytes.
function pageIsBlank(text) {
  if (text === '') return true;
  if (trimWhiteSpace(text[0]) !== '') return false;
  return trimWhiteSpace(text) === '';
}

function pageTakeWholeText(text) {
  pageWorkspaceGeneration = 0;
  pageWorkspaceTables = Object.create(null);
  if (typeof text !== 'string' || pageIsBlank(text)) return;
  let workspace;
  try {
    workspace = JSON.parse(text);
  } catch (error) {
    console.error('JSON Parse Error in UI engine:', error);
    return;
  }
  if (!workspace || typeof workspace !== 'object' || Array.isArray(workspace)) return;
  const tables = Object.create(null);
  for (const [name, value] of Object.entries(workspace)) tables[name] = pageTableFromStored(value);
  pageWorkspaceTables = tables;
}

// One change; false when the copy cannot take it.
function pageApplyChange(change) {
  const name = String(pageOwn(change, 'table') ?? pageOwn(change, 'name') ?? '');
  const op = pageOwn(change, 'op');
  if (op === 'table') {
    pageWorkspaceTables[name] = pageTableFromAnswer(change);
    return true;
  }
  if (op === 'drop') {
    delete pageWorkspaceTables[name];
    return true;
  }
  const table = pageOwn(pageWorkspaceTables, name);
  if (!table) return false;
  const index = pageOwn(change, 'index');
  const row = pageCompactRow(change.row);
  const held = table.rows.length;
  const complete = pageTableComplete(table);
  // Rows past those held come later as they are then: only the count moves.
  if (op === 'insert') {
    if (complete) table.rows.push(row);
    table.rowCount += 1;
  } else if (op === 'update') {
    if (!Number.isSafeInteger(index) || index < 0 || index >= table.rowCount) return false;
    if (index < held) table.rows[index] = row;
  } else if (op === 'delete') {
    if (!Number.isSafeInteger(index) || index < 0 || index >= table.rowCount) return false;
    if (index < held) table.rows.splice(index, 1);
    table.rowCount -= 1;
  } else {
    return false;
  }
  table.version += 1;
  pageSearchFollowChange(table, op, index, row, complete);
  return true;
}

function pageTakeChanges(changes, names) {
  for (const change of changes) {
    if (!pageApplyChange(change)) return false;
  }
  if (Array.isArray(names)) {
    const tables = Object.create(null);
    for (const name of names) {
      const table = pageOwn(pageWorkspaceTables, String(name));
      if (!table) return false;
      tables[String(name)] = table;
    }
    pageWorkspaceTables = tables;
  }
  return true;
}

function pageTakePiece(piece) {
  const table = pageOwn(pageWorkspaceTables, String(pageOwn(piece, 'table') ?? ''));
  const rows = pageOwn(piece, 'rows');
  if (!table || !Array.isArray(rows) || pageOwn(piece, 'from') !== table.rows.length) return;
  for (const row of rows) table.rows.push(pageCompactRow(row));
  if (table.rows.length > table.rowCount) table.rowCount = table.rows.length;
  table.version += 1;
}

// Takes a snapshot into the copy, once however often it is handed over.
function acceptWorkspaceSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== 'object' || pageTakenSnapshots.has(snapshot)) return;
  pageTakenSnapshots.add(snapshot);
  pageLastSnapshot = snapshot;
  const generation = pageOwn(snapshot, 'generation');
  if (!Number.isSafeInteger(generation)) {
    pageTakeWholeText(pageOwn(snapshot, 'tables_json'));
    return;
  }
  if (Array.isArray(snapshot.tables)) {
    pageReplaceTables(snapshot.tables);
  } else if (Array.isArray(snapshot.changes)) {
    // Two requests may have left with one generation: the second answer's
    // changes are in the copy already, or start from where it no longer is.
    if (generation === pageWorkspaceGeneration) return;
    if (pageOwn(snapshot, 'since') !== pageWorkspaceGeneration) {
      pageCatchUp();
      return;
    }
    if (!pageTakeChanges(snapshot.changes, snapshot.table_names)) {
      // A copy that cannot follow asks for the whole workspace next time.
      console.error('TavinDB: the page copy could not follow the changes; it is fetched whole.');
      pageWorkspaceGeneration = 0;
      return;
    }
  } else if (generation !== pageWorkspaceGeneration) {
    // Nothing changed since a generation the copy no longer holds.
    pageCatchUp();
    return;
  }
  pageWorkspaceGeneration = generation;
  if (snapshot.piece) pageTakePiece(snapshot.piece);
}

// One more refresh for a copy that an answer could not bring up to date.
let pageCatchingUp = false;
function pageCatchUp() {
  if (pageCatchingUp) return;
  pageCatchingUp = true;
  setTimeout(() => {
    pageCatchingUp = false;
    refreshUI();
  }, 0);
}

// ---- rows still to come ---------------------------------------------------------

let pageRowsLoading = null;

// The next rows the page needs: all of the selected table's, and of every
// other table as many as the tree lists.
function pageNextMissingRows() {
  const selected = selectedTableName();
  const table = selected ? pageOwn(pageWorkspaceTables, selected) : undefined;
  if (table && !pageTableComplete(table)) return { name: selected, table };
  const limit = Number(window.workspaceDisplayLimit) || 50;
  for (const [name, other] of Object.entries(pageWorkspaceTables)) {
    if (other.rows.length < Math.min(other.rowCount, limit)) return { name, table: other };
  }
  return null;
}

function pageRowsMissing() {
  return pageNextMissingRows() !== null;
}

// Fetches what pageNextMissingRows names until nothing is missing, then
// draws again. One loop at a time; the promise settles when it ends.
function loadMissingRows() {
  if (pageRowsLoading) return pageRowsLoading;
  if (!pageRowsMissing()) return Promise.resolve();
  pageRowsLoading = (async () => {
    let idle = 0;
    try {
      for (let want = pageNextMissingRows(); want && idle < 3; want = pageNextMissingRows()) {
        const before = want.table.rows.length;
        const answer = await bridgeInvoke(PAGE_COMMANDS.getUiData, {
          activeTable: selectedTable || '',
          activeDatabase: window.currentActiveDatabase || '',
          rowsTable: want.name,
          rowsFrom: before,
        });
        acceptWorkspaceSnapshot(answer);
        const now = pageOwn(pageWorkspaceTables, want.name);
        idle = now === want.table && now.rows.length === before ? idle + 1 : 0;
      }
    } catch (error) {
      console.error('TavinDB Synchronizer Error:', error);
    } finally {
      pageRowsLoading = null;
    }
    if (pageLastSnapshot) renderUIFromData(pageLastSnapshot);
  })();
  return pageRowsLoading;
}

// ---- the search text of a table ------------------------------------------------------
// Per table, the lower-cased text of each row's column cells (each
// non-empty cell after the separator), made when a search first needs it
// and kept in step with every row change after that.

const pageSearchTexts = new WeakMap();

// The separator is neither a letter nor ignored by case mapping, so a row
// text lower-cased whole maps each cell as it would alone; a search text
// without the separator cannot match across two cells. Joined at once:
// a text grown piece by piece would be kept as a chain of pieces until its
// first search flattens it.
function pageRowSearchText(table, row) {
  if (typeof row === 'string') {
    let end = -1;
    for (let k = 0; k < table.searchKeys; ++k) {
      end = row.indexOf(PAGE_CELL_SEPARATOR, end + 1);
      if (end === -1) break;
    }
    return PAGE_CELL_SEPARATOR + (end === -1 ? row : row.slice(0, end)).toLowerCase();
  }
  const parts = [];
  const end = Math.min(table.searchKeys, row.length);
  for (let k = 0; k < end; ++k) {
    const cell = row[k];
    if (cell === null || cell === undefined || cell === '') continue;
    parts.push((typeof cell === 'string' ? cell : String(cell)).toLowerCase());
  }
  return parts.length === 0 ? '' : PAGE_CELL_SEPARATOR + parts.join(PAGE_CELL_SEPARATOR);
}

// The search texts of a table holding all its rows: `texts`, one per row,
// and, made when a search looks at every row, `whole`: all of them as one
// text with where each row starts. One text is searched far faster than a
// million small ones; a change of the rows lets it go until it is needed.
function pageSearchTextsOf(table) {
  let search = pageSearchTexts.get(table);
  if (!search) {
    search = { texts: [], whole: null };
    pageSearchTexts.set(table, search);
  }
  const { texts } = search;
  if (texts.length < table.rows.length) search.whole = null;
  for (let r = texts.length; r < table.rows.length; ++r) texts.push(pageRowSearchText(table, table.rows[r]));
  return search;
}

function pageWholeSearchText(search) {
  if (search.whole) return search.whole;
  const { texts } = search;
  const starts = new Float64Array(texts.length + 1);
  let at = 0;
  for (let r = 0; r < texts.length; ++r) {
    starts[r] = at;
    at += texts[r].length;
  }
  starts[texts.length] = at;
  let text;
  try {
    text = texts.join('');
  } catch (error) {
    // Too long for one text: the rows are searched one by one.
    return null;
  }
  search.whole = { text, starts };
  return search.whole;
}

function pageSearchFollowChange(table, op, index, row, complete) {
  const search = pageSearchTexts.get(table);
  if (!search) return;
  const { texts } = search;
  search.whole = null;
  if (!complete) {
    pageSearchTexts.delete(table);
  } else if (op === 'insert') {
    if (texts.length === table.rows.length - 1) texts.push(pageRowSearchText(table, row));
  } else if (op === 'update') {
    if (index < texts.length) texts[index] = pageRowSearchText(table, row);
  } else if (op === 'delete') {
    if (index < texts.length) texts.splice(index, 1);
  }
}
