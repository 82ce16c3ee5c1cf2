'use strict';
// The page's view: what the grid, the tree and the row editor show, as the
// native side last answered it, and the page state that says what to show,
// with the steps that change it.
//
// The page holds no copy of the workspace. Its bridge says with every
// command which table is selected, the search text exactly as typed and the
// display limit (pageAskedView); a command that answers a snapshot then
// brings, per table, its columns, row count and first rows, and for the
// selected table the rows that pass the search, with their stored
// positions, how many pass and the id Add Row gives the next row
// (src/commands/page_snapshot.h). When the page already holds the asked
// view of the current generation, the answer brings no tables and the page
// draws from what it holds.
//
// A row is kept as it comes: one text of its cells under the column names
// joined by U+007F, or an array of them with null for a missing cell.

// ---- the page's view state -------------------------------------------------------
// Assigned here only, through the steps below; every view reads them by name.
let selectedTable = null;
let isBuildingSchema = false;
let editingRowIndex = null;
let editingColumnIndex = null;
let tableSearchQuery = '';

// Show a table in the main area: no builder, no row under edit.
function showTable(name) {
  selectedTable = name;
  isBuildingSchema = false;
  editingRowIndex = null;
}

// Show a table with one of its rows in the row editor.
function showTableRow(name, position) {
  selectedTable = name;
  isBuildingSchema = false;
  editingRowIndex = position;
}

function showUserManager() {
  showTable(USER_MANAGER_MARKER);
}

// Nothing of the previous workspace's view carries over: no table, no
// builder, no row under edit, no search text.
function resetView() {
  showTable('');
  tableSearchQuery = '';
}

// Only the selection changes (a table created, deleted, imported; a login).
function selectTableOnly(name) {
  selectedTable = name;
}

function setBuildingSchema(building) {
  isBuildingSchema = !!building;
}

function setEditingRow(position) {
  editingRowIndex = position;
}

function setEditingColumn(index) {
  editingColumnIndex = index;
}

function setSearchText(text) {
  tableSearchQuery = String(text ?? '');
}

// ---- the view the page holds ---------------------------------------------------------

const PAGE_CELL_SEPARATOR = '\u007f';
const PAGE_DEFAULT_LIMIT = 50;

// The generation of the workspace the held view is of (0: none), the view
// it answers, and its tables by name in the order the tree lists them.
let pageViewGeneration = 0;
let pageHeldView = null;
let pageViewTables = Object.create(null);
// The view each answer was asked with, and the order the requests left in.
const pageAnswerRequests = new WeakMap();
const pageTakenSnapshots = new WeakSet();
let pageLastRequest = 0;

function pageDisplayLimit() {
  const limit = Number(window.workspaceDisplayLimit);
  // A whole number the bridge can send as it is.
  return Number.isFinite(limit) ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, Math.floor(limit))) : PAGE_DEFAULT_LIMIT;
}

// The view the page shows now, as its bridge sends it.
function pageAskedView() {
  return { table: selectedTableName(), search: tableSearchQuery, limit: pageDisplayLimit() };
}

function pageSameView(a, b) {
  return !!a && !!b && a.table === b.table && a.search === b.search && a.limit === b.limit;
}

// The generation to send with a request for `view`: the held one only when
// the page holds that very view.
function pageHeldGenerationFor(view) {
  return pageSameView(view, pageHeldView) ? pageViewGeneration : 0;
}

// Called by the command wrapper for every answer: which view it answers.
function notePageAnswer(answer, view, request) {
  if (answer && typeof answer === 'object') pageAnswerRequests.set(answer, { view, request });
}

function pageNextRequest() {
  pageLastRequest += 1;
  return pageLastRequest;
}

// The names a row's cells come under: the column names, each once.
function pageKeysOf(columns) {
  const keyIndex = new Map();
  for (const column of columns) {
    const name = String(ownValue(column, 'name') ?? '');
    if (!keyIndex.has(name)) keyIndex.set(name, keyIndex.size);
  }
  return keyIndex;
}

// The text of the cell at key position `k` of a kept row, or undefined.
function pageCellAt(row, k) {
  if (typeof row !== 'string') {
    const cell = Array.isArray(row) ? row[k] : undefined;
    return cell === null || cell === undefined ? undefined : String(cell);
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

// The text of a view row's cell under a column name, or undefined.
function viewCellOf(table, row, name) {
  const position = table && table.keyIndex ? table.keyIndex.get(String(name)) : undefined;
  if (position === undefined || (row === undefined || row === null)) return undefined;
  return pageCellAt(row, position);
}

function pageRowsOf(value) {
  return Array.isArray(value) ? value.filter((row) => typeof row === 'string' || Array.isArray(row)) : [];
}

// A table of an answer. `search` is the search text its rows passed ('' for
// rows taken in stored order, unfiltered).
function pageTableFromAnswer(entry, search) {
  const columns = Array.isArray(ownValue(entry, 'columns')) ? entry.columns : [];
  const rows = pageRowsOf(ownValue(entry, 'rows'));
  const count = ownValue(entry, 'row_count');
  const rowCount = Number.isSafeInteger(count) ? count : rows.length;
  const table = {
    columns,
    keyIndex: pageKeysOf(columns),
    rowCount,
    // The rows in stored order from the first (the tree's row links).
    listed: rows,
    rows,
    positions: null,
    matchCount: rowCount,
    search: '',
    nextId: undefined,
  };
  const positions = ownValue(entry, 'positions');
  if (Array.isArray(positions)) {
    const matches = ownValue(entry, 'match_count');
    table.positions = positions.slice(0, rows.length);
    table.matchCount = Number.isSafeInteger(matches) ? matches : rows.length;
    table.search = search;
    const nextId = ownValue(entry, 'next_id');
    table.nextId = typeof nextId === 'string' ? nextId : undefined;
    const listed = ownValue(entry, 'listed');
    table.listed = listed === undefined ? rows : pageRowsOf(listed);
  }
  return table;
}

// A table of a parsed whole-text workspace: its first rows, in stored order.
function pageTableFromStored(value, limit) {
  const columns = Array.isArray(ownValue(value, 'columns')) ? value.columns : [];
  const stored = Array.isArray(ownValue(value, 'rows')) ? value.rows : [];
  const keyIndex = pageKeysOf(columns);
  const rows = stored.slice(0, limit).map((row) => [...keyIndex.keys()].map((key) => {
    const cell = ownValue(row, key);
    return cell === undefined ? null : String(cell);
  }));
  return {
    columns, keyIndex, rowCount: stored.length, listed: rows, rows, positions: null,
    matchCount: stored.length, search: '', nextId: undefined,
  };
}

function pageTakeWholeText(text) {
  pageViewGeneration = 0;
  pageHeldView = null;
  pageViewTables = Object.create(null);
  if (typeof text !== 'string' || isBlankText(text)) return;
  let workspace;
  try {
    workspace = JSON.parse(text);
  } catch (error) {
    console.error('JSON Parse Error in UI engine:', error);
    return;
  }
  if (!workspace || typeof workspace !== 'object' || Array.isArray(workspace)) return;
  const limit = pageDisplayLimit();
  const tables = Object.create(null);
  for (const [name, value] of Object.entries(workspace)) tables[name] = pageTableFromStored(value, limit);
  pageViewTables = tables;
}

// One more refresh, for a held view that an answer could not bring up to date.
let pageCatchingUp = false;
function pageCatchUp() {
  if (pageCatchingUp) return;
  pageCatchingUp = true;
  setTimeout(() => {
    pageCatchingUp = false;
    refreshUI();
  }, 0);
}

// Takes a snapshot into the held view, once however often it is handed over.
function acceptWorkspaceSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== 'object' || pageTakenSnapshots.has(snapshot)) return;
  pageTakenSnapshots.add(snapshot);
  const generation = ownValue(snapshot, 'generation');
  if (!Number.isSafeInteger(generation)) {
    pageTakeWholeText(ownValue(snapshot, 'tables_json'));
    return;
  }
  const asked = pageAnswerRequests.get(snapshot);
  // An answer asked for without a view is of the native side's default one.
  const view = asked ? asked.view : { table: '', search: '', limit: PAGE_DEFAULT_LIMIT };
  const entries = ownValue(snapshot, 'tables');
  if (Array.isArray(entries)) {
    const tables = Object.create(null);
    for (const entry of entries) {
      if (!entry || typeof entry !== 'object') continue;
      const name = String(ownValue(entry, 'name') ?? '');
      tables[name] = pageTableFromAnswer(entry, name === view.table ? view.search : '');
    }
    pageViewTables = tables;
    pageHeldView = view;
    pageViewGeneration = generation;
    return;
  }
  // No tables: the page holds them, unless the answer is of another
  // generation or view than the one held (the native side ran short of
  // memory, or the held view moved on meanwhile).
  if (generation !== pageViewGeneration || !pageSameView(view, pageHeldView)) {
    if (generation === 0) pageViewGeneration = 0;
    if (!asked || asked.request === pageLastRequest) pageCatchUp();
  }
}

// Whether the held table can draw the grid for the search text `query` at
// display limit `limit`: its rows passed that search (or both are blank)
// and it holds as many as the grid shows.
function viewServesGrid(table, query, limit) {
  if (!table) return false;
  const sameSearch = table.search === query || (isBlankText(table.search) && isBlankText(query));
  return sameSearch && table.rows.length >= Math.min(limit, table.matchCount);
}

// The grid's rows of a held table: up to `limit` of {position, row}.
function viewShownRows(table, limit) {
  const shown = [];
  const end = Math.min(limit, table.rows.length);
  for (let i = 0; i < end; ++i) {
    shown.push({ position: table.positions ? table.positions[i] : i, row: table.rows[i] });
  }
  return shown;
}

// A request for the current view that answers once its render is done.
function fetchCurrentView() {
  return bridgeInvoke(PAGE_COMMANDS.getUiData, {
    activeTable: selectedTable || '',
    activeDatabase: window.currentActiveDatabase || '',
  }).then((snapshot) => renderUIFromData(snapshot));
}

// Whether no command left after the one `snapshot` answers (a snapshot not
// asked for through the wrapper counts as the newest).
function pageAnswerIsNewest(snapshot) {
  const asked = snapshot && typeof snapshot === 'object' ? pageAnswerRequests.get(snapshot) : undefined;
  return !asked || asked.request === pageLastRequest;
}
