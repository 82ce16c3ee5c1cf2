'use strict';
// The data grid and the one render every snapshot goes through.
//
// renderUIFromData turns a snapshot into the screen: the open workspace's
// name and list, then exactly one of the user manager, the welcome view,
// the structure builder or the grid, then the menus and the table tree. The
// grid shows one table: a live search, a status line, the rows inside the
// display limit, a per-row editor, Add Row, deletion, a highlighted row and
// Ctrl-click copying. Every change is a command followed by a fresh
// snapshot.
//
// The search redraws from a fresh snapshot on every keystroke: the native
// side filters and answers the rows the grid shows (view.js), so the page
// only draws them.

const GRID_MISSING_MARK = '—';
const GRID_SHOW_MORE_STEP = 50;

// The tables the last render drew from: the page's held view.
let lastRenderedWorkspace = {};

// ---- reading the view --------------------------------------------------------------

// The cell text of a row of `table` under a column name, or undefined when
// missing.
function gridCellValue(table, row, name) {
  return viewCellOf(table, row, name);
}

function gridColumnsOf(table) {
  const columns = ownValue(table, 'columns');
  return Array.isArray(columns) ? columns : [];
}

function gridColumnName(column) {
  const name = ownValue(column, 'name');
  return name === undefined ? '' : String(name);
}

function gridColumnField(column, field) {
  const value = ownValue(column, field);
  return value === undefined ? '' : String(value);
}

// ---- the render ----------------------------------------------------------------------

function renderUIFromData(snapshot) {
  // Read before anything is redrawn, while the layout is still clean; the
  // list and the heading drawn first do not move the grid's own scroll box.
  const previousScroll = gridScrollOffset();

  // 1. The workspace, as the page's view holds it.
  acceptWorkspaceSnapshot(snapshot);
  const workspace = pageViewTables;
  lastRenderedWorkspace = workspace;

  // 2. The open workspace's name and the workspace list.
  syncWorkspaceListFromSnapshot(snapshot);

  // 3. The user manager.
  if (selectedTable === USER_MANAGER_MARKER) {
    renderUserManagerView();
    return;
  }

  const title = document.getElementById('current-table-title');
  const main = document.getElementById('main-workspace');
  const actions = document.getElementById('bottom-actions');
  const tableName = selectedTable;
  const table = tableName ? ownValue(workspace, tableName) : undefined;

  // 4. No table, or none of that name: the welcome view.
  if (table === undefined) {
    if (title) title.textContent = 'TavinDB Workspace';
    replaceContent(main, buildElement('div', {
      className: 'welcome-screen', text: 'Select a table in the tree to explore data',
    }));
    if (actions) actions.hidden = true;
    buildLeftTreeAndMenuBar(workspace, snapshot);
    return;
  }

  // 7, first: a grid whose rows the held view does not have (an answer for
  // an older search text or limit, another table) leaves the screen as it
  // is; the answer to the newer request draws it.
  const building = isBuildingSchema || gridColumnsOf(table).length === 0;
  const limit = pageDisplayLimit();
  if (!building && !viewServesGrid(table, tableSearchQuery, limit)) {
    if (pageAnswerIsNewest(snapshot)) pageCatchUp();
    buildLeftTreeAndMenuBar(workspace, snapshot);
    return;
  }

  // 5. Heading and the Add Column bar.
  if (title) title.textContent = 'Table: ' + tableName;
  if (actions) actions.hidden = !isSchemaRole();

  // 6. The structure builder.
  if (building) {
    renderStructureBuilder(tableName);
    buildLeftTreeAndMenuBar(workspace, snapshot);
    return;
  }

  // 7. The grid.
  renderDataGrid(main, table, previousScroll);
  buildLeftTreeAndMenuBar(workspace, snapshot);
}

// Both offsets of the grid's scroll box: a row's buttons and the editor's
// save button lie at the right end of a wide table, so a redraw must not
// take the person back to its left edge.
function gridScrollOffset() {
  const box = document.querySelector('#main-workspace .workspace-grid-scroll-box');
  return box ? { top: box.scrollTop, left: box.scrollLeft } : { top: 0, left: 0 };
}

// ---- drawing the grid --------------------------------------------------------------------

function gridHighlightedPosition() {
  let stored = null;
  try {
    stored = sessionStorage.getItem(FOCUSED_ROW_KEY);
  } catch (error) {
    return null;
  }
  return stored !== null && /^[0-9]+$/.test(stored) ? Number(stored) : null;
}

function gridPositionOrNone(value) {
  if (value === null || value === undefined || value === '') return null;
  const position = Number(value);
  return Number.isInteger(position) ? position : null;
}

function renderDataGrid(main, table, previousScroll) {
  const columns = gridColumnsOf(table);
  const guest = currentUserRole === 'guest';
  const limit = pageDisplayLimit();
  const query = tableSearchQuery;

  const header = buildGridHeader(columns, guest);
  const count = table.matchCount;
  const shown = viewShownRows(table, limit);

  const highlighted = gridHighlightedPosition();
  const editing = guest ? null : gridPositionOrNone(editingRowIndex);
  const body = document.createElement('tbody');
  for (const { position, row } of shown) {
    body.appendChild(position === editing
      ? buildEditorRow(table, row, position)
      : buildDisplayRow(table, row, position, guest, position === highlighted));
  }
  if (count > limit) body.appendChild(buildShowMoreRow(columns.length + 1, limit, count));
  if (count === 0) {
    body.appendChild(buildElement('tr', { className: 'grid-empty-row' }, [
      buildElement('td', {
        className: 'grid-empty-cell',
        colspan: String(columns.length + (guest ? 0 : 1)),
      }, [
        buildElement('div', {
          className: 'grid-row-note', text: 'Table is empty. Click "+ Add Row" to insert your first record.',
        }),
      ]),
    ]));
  }

  const toolbar = buildGridToolbar(query, guest);
  const status = buildGridStatus(query, count, table.rowCount);
  const scrollBox = buildElement('div', { className: 'workspace-grid-scroll-box' }, [
    buildElement('table', { className: 'data-table' }, [header, body]),
  ]);

  // The search field that has the focus keeps it, with its caret, also
  // while it is empty: a key typed during the redraw must land in it.
  const before = document.getElementById('table-search-input');
  const hadFocus = !!before && document.activeElement === before;
  const caret = hadFocus ? [before.selectionStart, before.selectionEnd] : null;

  // One box that the main area holds without scrolling: the scroll box
  // takes what is left below the toolbar and the status line, so a wheel
  // past the grid's end has no outer area to move.
  replaceContent(main, buildElement('div', { className: 'grid-view' }, [toolbar, status, scrollBox]));

  const field = document.getElementById('table-search-input');
  if (field && query !== '') {
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  } else if (field && hadFocus) {
    field.focus();
    const end = field.value.length;
    field.setSelectionRange(Math.min(caret[0] ?? end, end), Math.min(caret[1] ?? end, end));
  }
  if (previousScroll.top > 0) scrollBox.scrollTop = previousScroll.top;
  if (previousScroll.left > 0) scrollBox.scrollLeft = previousScroll.left;
}

function buildGridToolbar(query, guest) {
  const searchBox = buildElement('div', { className: 'grid-search-box' }, [
    buildElement('span', { className: 'grid-search-icon', text: '🔍' }),
    buildElement('input', {
      className: 'grid-search-input',
      id: 'table-search-input',
      type: 'text',
      placeholder: 'Filter records in real-time...',
      autocomplete: 'off',
      spellcheck: 'false',
      value: query,
      dataset: { inputAction: 'grid.search' },
    }),
    query !== ''
      ? buildElement('button', {
        className: 'grid-search-clear', type: 'button', title: 'Clear', text: '×',
        dataset: { action: 'grid.clear-search' },
      })
      : null,
  ]);
  return buildElement('div', { className: 'grid-toolbar' + (guest ? ' grid-toolbar-guest' : '') }, [
    searchBox,
    guest ? null : buildElement('button', {
      className: 'btn btn-primary grid-add-row', type: 'button', text: '➕ Add Row',
      dataset: { action: 'grid.add-row' },
    }),
  ]);
}

function buildGridStatus(query, passing, total) {
  const searching = query !== '';
  return buildElement('div', { className: 'grid-status' }, [
    buildElement('span', { className: 'grid-status-dot' + (searching ? ' grid-status-dot-active' : '') }),
    'Showing ',
    buildElement('b', { text: passing.toLocaleString() }),
    ' of ',
    total.toLocaleString(),
    ' total entries',
    searching ? ' for "' + query + '"' : null,
  ]);
}

function buildGridHeader(columns, guest) {
  const schema = isSchemaRole();
  const editingColumn = schema ? gridPositionOrNone(editingColumnIndex) : null;
  const cells = columns.map((column, index) => {
    if (index === editingColumn) return buildColumnHeaderEditorCell(column, index);
    const attribute = gridColumnField(column, 'attribute');
    let badge = null;
    if (attribute === 'AUTO_INCREMENT') badge = buildElement('span', { className: 'grid-badge grid-badge-pk', text: '🔑 PK' });
    else if (attribute === 'UNIQUE') badge = buildElement('span', { className: 'grid-badge grid-badge-unique', text: '🛡️ Unique' });
    return buildElement('th', { dataset: { columnIndex: index } }, [
      schema ? buildColumnDragHandle(index) : null,
      buildElement('span', { className: 'grid-column-name', text: gridColumnName(column) }),
      buildElement('span', { className: 'grid-column-type', text: '(' + gridColumnField(column, 'col_type') + ')' }),
      badge,
      schema ? buildColumnGearButton(index) : null,
    ]);
  });
  if (!guest) cells.push(buildElement('th', { className: 'grid-action-head', text: 'Action' }));
  return buildElement('thead', {}, [buildElement('tr', {}, cells)]);
}

function gridCellText(column, value) {
  if (value === undefined) return GRID_MISSING_MARK;
  if (gridColumnField(column, 'col_type') === 'PASSWORD') return value === '' ? '' : PASSWORD_MASK;
  return value;
}

// A text whose look depends on its white space being kept: a line break, a
// tab, two spaces in a row, a space at either end. Every other text looks
// the same with white space collapsed, which the web engine lays out at
// about half the cost (grid.css).
const GRID_KEPT_WHITE_SPACE = /[\t\n\r\f]| {2}|^ | $/;

function gridCellClass(value, text) {
  if (value === undefined) return 'grid-cell-missing';
  return GRID_KEPT_WHITE_SPACE.test(text) ? 'grid-cell-pre' : null;
}

function buildDisplayRow(table, row, position, guest, highlighted) {
  const cells = gridColumnsOf(table).map((column) => {
    const value = gridCellValue(table, row, gridColumnName(column));
    const text = gridCellText(column, value);
    return buildElement('td', { className: gridCellClass(value, text), text });
  });
  if (!guest) {
    cells.push(buildElement('td', { className: 'grid-action-cell' }, [
      buildElement('button', {
        className: 'btn btn-secondary grid-row-button', type: 'button', text: '✏️ Edit',
        dataset: { action: 'grid.edit-row', row: position },
      }),
      buildElement('button', {
        className: 'btn btn-danger grid-row-button', type: 'button', text: '🗑️',
        dataset: { action: 'grid.delete-row', row: position },
      }),
    ]));
  }
  return buildElement('tr', {
    className: 'grid-row' + (highlighted ? ' row-flash-highlight' : ''),
    dataset: { action: 'grid.select-row', row: position },
  }, cells);
}

// What each editor field was built from: the stored text (undefined for a
// missing cell) and the value the field then showed. A field cannot show
// every text, so one still showing that value saves the stored text.
const gridEditorOrigins = new WeakMap();

// One editor field for a column, tied to the column's name.
function buildEditorField(column, value) {
  const name = gridColumnName(column);
  const type = gridColumnField(column, 'col_type');
  const text = value === undefined ? '' : value;
  const dataset = { gridField: '', column: name };
  if (type === 'ENUM') {
    const length = gridColumnField(column, 'length');
    const options = length === '' ? [] : length.split(',').map(trimWhiteSpace);
    const match = options.indexOf(text);
    // A stored text that is no option comes first as one of its own, so the
    // drop-down shows what is stored.
    const shown = match === -1 ? [text, ...options] : options;
    const select = buildElement('select', { className: 'grid-field', dataset },
      shown.map((option) => buildElement('option', { value: option, text: option })));
    select.selectedIndex = match === -1 ? 0 : match;
    gridEditorOrigins.set(select, { stored: value, shown: select.value });
    return select;
  }
  const props = { className: 'grid-field', type: 'text', dataset, autocomplete: 'off', spellcheck: 'false' };
  if (type === 'PASSWORD') props.type = 'password';
  else if (type === 'DATE') { props.type = 'date'; props.className += ' grid-field-date'; }
  else if (type === 'DATETIME') { props.type = 'datetime-local'; props.className += ' grid-field-date'; }
  else if (gridColumnField(column, 'attribute') === 'AUTO_INCREMENT') {
    props.readOnly = true;
    props.className += ' grid-field-locked';
  }
  const field = buildElement('input', props);
  // After the type, so a date field judges the text by its own rules.
  field.value = text;
  gridEditorOrigins.set(field, { stored: value, shown: field.value });
  return field;
}

// The text an editor field saves: the stored one while the field shows what
// it showed when built; a changed date and time in the column's stored form.
function gridEditorFieldText(field) {
  const origin = gridEditorOrigins.get(field);
  if (origin && field.value === origin.shown) return origin.stored === undefined ? '' : origin.stored;
  if (field.type === 'datetime-local') return gridStoredDateTime(field.value, origin ? origin.stored : undefined);
  return field.value;
}

// The field's "YYYY-MM-DDTHH:MM" (seconds optional) with a space before the
// time, as stored texts have it, and seconds when the stored text had them:
// the field drops ":00" seconds.
function gridStoredDateTime(value, stored) {
  const at = value.indexOf('T');
  if (at === -1) return value;
  let time = value.slice(at + 1);
  if (time.length === 5 && stored !== undefined && /[0-9]{2}:[0-9]{2}:[0-9]{2}/.test(stored)) time += ':00';
  return value.slice(0, at) + ' ' + time;
}

function buildEditorRow(table, row, position) {
  const cells = gridColumnsOf(table).map((column) =>
    buildElement('td', {}, [buildEditorField(column, gridCellValue(table, row, gridColumnName(column)))]));
  cells.push(buildElement('td', { className: 'grid-action-cell' }, [
    buildElement('button', {
      className: 'btn btn-primary grid-row-button', type: 'button', text: '💾 Spara',
      dataset: { action: 'grid.save-row', row: position },
    }),
    buildElement('button', {
      className: 'btn btn-secondary grid-row-button', type: 'button', text: '❌',
      dataset: { action: 'grid.cancel-edit' },
    }),
  ]));
  return buildElement('tr', { className: 'row-editing-active', dataset: { row: position } }, cells);
}

function buildShowMoreRow(span, limit, passing) {
  return buildElement('tr', { className: 'grid-show-more-row' }, [
    buildElement('td', { className: 'grid-show-more-cell', colspan: String(span) }, [
      // Held in the part of the row the scroll box shows (grid.css).
      buildElement('div', { className: 'grid-row-note' }, [
        buildElement('div', {
          className: 'grid-show-more-text',
          text: '... Virtual Scrolling Active: Visar de första ' + limit + ' raderna av totalt ' + passing +
            ' matchade poster ...',
        }),
        buildElement('button', {
          className: 'btn btn-primary grid-show-more', type: 'button',
          text: '➕ Show 50 more rows. (+' + (passing - limit) + ' Remaining)',
          dataset: { action: 'grid.show-more' },
        }),
      ]),
    ]),
  ]);
}

// ---- search field ------------------------------------------------------------------------

function updateTableSearch(field = document.getElementById('table-search-input')) {
  setSearchText(field ? field.value : '');
  refreshUI();
}

function clearTableSearchAndSync() {
  setSearchText('');
  const field = document.getElementById('table-search-input');
  if (field) field.value = '';
  refreshUI();
}

// ---- rows --------------------------------------------------------------------------------

function startInlineEdit(position) {
  setEditingRow(gridPositionOrNone(position));
  refreshUI();
}

function cancelRowEdit() {
  setEditingRow(null);
  refreshUI();
}

function saveEditedRow(position) {
  const index = gridPositionOrNone(position);
  const editor = [...document.querySelectorAll('#main-workspace tr.row-editing-active')]
    .find((row) => gridPositionOrNone(row.dataset.row) === index);
  // Without its fields the row would be replaced by an empty one.
  if (index === null || !editor) return;
  // No prototype: a column named "__proto__" is a key like any other.
  const data = Object.create(null);
  for (const field of editor.querySelectorAll('[data-grid-field]')) {
    data[field.dataset.column] = gridEditorFieldText(field);
  }
  bridgeInvoke(PAGE_COMMANDS.updateRow, { table: selectedTable, index, data: JSON.stringify(data) }).then(
    () => {
      setEditingRow(null);
      showNotification('Row updated successfully!', 'success');
      refreshUI();
    },
    (error) => showNotification('Update Error: ' + error, 'error'));
}

// The next id as the native side worked it out for the held view of the
// selected table; undefined when the held view has none for it.
function gridNextRowId(table) {
  const held = ownValue(lastRenderedWorkspace, table);
  return held && typeof held.nextId === 'string' ? held.nextId : undefined;
}

function triggerAddRow(fetched = false) {
  const table = selectedTableName();
  if (!table) return;
  const nextId = gridNextRowId(table);
  // A view drawn from another table's answer has no next id yet: the
  // current view first.
  if (nextId === undefined) {
    if (fetched) return;
    fetchCurrentView().then(
      () => { if (selectedTableName() === table) triggerAddRow(true); },
      (error) => console.error('TavinDB Synchronizer Error:', error));
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.insertRow, { table, data: JSON.stringify({ id: nextId }) }).then(
    () => {
      showNotification('Row #' + nextId + ' inserted successfully!', 'success');
      refreshUI();
    },
    (error) => showNotification('Insert Error: ' + error, 'error'));
}

function triggerDeleteRow(position) {
  const index = gridPositionOrNone(position);
  if (index === null) return;
  if (!window.confirm('Erase this data row permanently?')) return;
  bridgeInvoke(PAGE_COMMANDS.deleteRow, { table: selectedTable, index }).then(
    () => refreshUI(),
    (error) => window.alert(error));
}

function selectRowDirectlyFromGrid(position) {
  const index = gridPositionOrNone(position);
  if (index === null) return;
  try {
    sessionStorage.setItem(FOCUSED_ROW_KEY, String(index));
  } catch (error) {
    console.warn('Row highlight not stored:', error);
  }
  refreshUI();
}

// ---- Ctrl-click copy ---------------------------------------------------------------------

function gridCopyCellText(event) {
  if (!event.ctrlKey) return;
  const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
  const cell = target ? target.closest('td, th') : null;
  if (!cell) return;
  const table = cell.closest('table');
  if (!table || !table.classList.contains('data-table')) return;
  event.preventDefault();
  const text = trimWhiteSpace(cell.textContent);
  if (text === '' || text.startsWith('••••')) return;
  let writing;
  try {
    writing = navigator.clipboard.writeText(text);
  } catch (error) {
    writing = Promise.reject(error);
  }
  Promise.resolve(writing).then(
    () => showNotification('Copied to clipboard: "' + text + '" 📋', 'success'),
    (error) => console.error('Clipboard copy failed:', error));
}

pageClickHooks.push(gridCopyCellText);

registerPageActions('input', {
  'grid.search': (node) => updateTableSearch(node),
});

registerPageActions('click', {
  'grid.clear-search': () => clearTableSearchAndSync(),
  'grid.add-row': () => triggerAddRow(),
  'grid.show-more': () => {
    window.workspaceDisplayLimit = pageDisplayLimit() + GRID_SHOW_MORE_STEP;
    refreshUI();
  },
  'grid.edit-row': (node) => startInlineEdit(node.dataset.row),
  'grid.delete-row': (node) => triggerDeleteRow(node.dataset.row),
  'grid.save-row': (node) => saveEditedRow(node.dataset.row),
  'grid.cancel-edit': () => cancelRowEdit(),
  // Every click in a displayed row, its buttons included, highlights it.
  'grid.select-row': (node) => selectRowDirectlyFromGrid(node.dataset.row),
});
