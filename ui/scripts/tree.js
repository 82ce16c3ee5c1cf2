'use strict';
// The sidebar: the workspace files of the data directory, the table tree of
// the open workspace with its row links, and the dialogs that create a
// workspace, create a table and confirm a deletion. Also the page's
// open-workspace name, worked out anew by every render.

const TREE_ACCESS_DENIED_TEXT = '⚠️ Access Denied: Requires higher privileges.';
const TREE_WORKSPACE_EXTENSION = /\.tdb$/i;

// ---- workspace names ------------------------------------------------------------

// A trailing extension in any letter case goes, then the blanks around.
function workspaceDisplayName(fileName) {
  return trimWhiteSpace(String(fileName ?? '').replace(TREE_WORKSPACE_EXTENSION, ''));
}

// The part after the last '\' or '/'.
function treeLastPathPart(path) {
  const text = String(path ?? '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

function treeAvailableNames(snapshot) {
  const names = snapshot && Array.isArray(snapshot.available_dbs) ? snapshot.available_dbs : [];
  return names.map((name) => workspaceDisplayName(name));
}

function treeSetOpenWorkspaceName(name) {
  window.currentActiveDatabase = name;
  window.selectedDatabase = name;
}

// Every render: the open file's name, else the name the page already knew,
// else the first listed file (even though none is open).
function syncWorkspaceListFromSnapshot(snapshot) {
  const data = snapshot && typeof snapshot === 'object' ? snapshot : {};
  const openPath = typeof data.current_db === 'string' ? data.current_db : '';
  const names = treeAvailableNames(data);
  let name;
  if (openPath !== '') {
    name = workspaceDisplayName(treeLastPathPart(openPath));
  } else {
    name = window.currentActiveDatabase || '';
    if (name === '' && names.length > 0) name = names[0];
  }
  treeSetOpenWorkspaceName(name);
  updateDatabaseList(names, name);
}

// ---- workspace list -------------------------------------------------------------

function updateDatabaseList(names, active) {
  const list = document.getElementById('db-matrix-list');
  if (!list) return;
  if (!names || names.length === 0) {
    replaceContent(list, buildElement('li', { className: 'db-list-empty', text: 'No databases' }));
    return;
  }
  replaceContent(list, ...names.map((name) => buildElement('li', {
    className: 'db-list-item' + (name === active ? ' active' : ''),
    dataset: { action: 'tree.select-db', workspace: name },
  }, [
    buildElement('span', { className: 'db-list-icon', text: '🗄️' }),
    buildElement('span', { className: 'db-list-name', text: name }),
  ])));
}

// The workspace a login opens again (login.js).
function rememberLastUsedWorkspace(name) {
  try {
    localStorage.setItem(LAST_USED_WORKSPACE_KEY, name);
  } catch (error) {
    console.warn('Last used workspace not stored:', error);
  }
}

// Opens a workspace by name. An empty name (File: Close Connection) does
// nothing: no command closes the open workspace.
function triggerSelectDatabase(name) {
  const requested = name === undefined || name === null ? '' : String(name);
  if (requested === '') return;
  rememberLastUsedWorkspace(requested);
  const target = requested.replace(TREE_WORKSPACE_EXTENSION, '');

  // Nothing of the previous workspace's view carries over; the display
  // limit, the column under header edit and the highlighted row do.
  expandedTables.clear();
  replaceContent(document.getElementById('sidebar-tables'));
  resetView();
  treeSetOpenWorkspaceName(target);

  bridgeInvoke(PAGE_COMMANDS.selectDb, { filename: target }).then(
    (snapshot) => {
      renderUIFromData(snapshot);
      switchAppView('data');
      // Marks the picked name once more, also over a render that came
      // in between.
      setTimeout(() => {
        const names = treeAvailableNames(snapshot);
        if (names.length > 0) updateDatabaseList(names, target);
      }, 30);
    },
    (error) => showNotification('Database Switch Error: ' + error, 'error'));
}

// ---- table tree -------------------------------------------------------------------

const TREE_DECIMAL_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;
const TREE_SIGNED_INFINITY = /^[+-]?Infinity$/;
const TREE_PREFIXED_INTEGER = /^0(?:x[0-9a-f]+|b[01]+|o[0-7]+)$/i;

// The names a number reading takes for a number, blank ones included.
function treeNameReadsAsNumber(name) {
  const text = trimWhiteSpace(name);
  return text === '' || TREE_DECIMAL_NUMBER.test(text) || TREE_SIGNED_INFINITY.test(text) || TREE_PREFIXED_INTEGER.test(text);
}

// Names that look like row keys, numbers or nothing stay out of the tree.
function isTreeHiddenTableName(name) {
  const text = String(name);
  return text === '' || text === 'undefined' || /^row/i.test(text) || text.includes('#') ||
    treeNameReadsAsNumber(text);
}

// The column that names a row link: the first, or the second when the
// first is an id or a counter.
function treeRowLabelColumn(columns) {
  if (columns.length === 0) return null;
  const first = columns[0] || {};
  if (columns.length >= 2 &&
      (String(first.name ?? '').toLowerCase() === 'id' || first.attribute === 'AUTO_INCREMENT')) {
    return columns[1] || null;
  }
  return first;
}

function treeRowLinkLabel(table, row, position, labelColumn) {
  const number = position + 1;
  const cell = labelColumn ? viewCellOf(table, row, labelColumn.name) : undefined;
  if (cell !== undefined) {
    const value = labelColumn.col_type === 'PASSWORD' ? PASSWORD_MASK : String(cell);
    return '[#' + number + '] ' + value;
  }
  return 'Rad #' + number;
}

function treeDisplayLimit() {
  return pageDisplayLimit();
}

function buildTreeTableBranch(name, table) {
  const columns = Array.isArray(table.columns) ? table.columns : [];
  // The first rows in stored order: the search does not filter the links.
  const rows = Array.isArray(table.listed) ? table.listed : [];
  const labelColumn = treeRowLabelColumn(columns);
  const shown = rows.slice(0, treeDisplayLimit());
  const branch = buildElement('div', { className: 'tree-sub-list' }, shown.map((row, position) =>
    buildElement('div', {
      className: 'tree-row-link',
      dataset: { action: 'tree.open-row', table: name, row: position },
    }, [
      buildElement('span', { className: 'tree-row-icon', text: '📋' }),
      buildElement('span', { className: 'tree-row-label', text: treeRowLinkLabel(table, row, position, labelColumn) }),
    ])));
  const count = Number.isSafeInteger(table.rowCount) ? table.rowCount : rows.length;
  if (count > shown.length) {
    branch.append(buildElement('div', {
      className: 'tree-more-rows', text: '... +' + (count - shown.length) + ' fler rader',
    }));
  }
  branch.append(buildElement('div', { className: 'tree-volume', text: '📊 Vol: ' + count + ' rader' }));
  return branch;
}

// The page's copy of the tables, or a workspace's JSON text read as one.
function parseTreeWorkspace(workspaceOrText) {
  let workspace = workspaceOrText;
  if (typeof workspace === 'string') {
    try {
      workspace = JSON.parse(workspace);
    } catch (error) {
      console.error('Table tree: the workspace text does not parse:', error);
      workspace = {};
    }
    if (!workspace || typeof workspace !== 'object' || Array.isArray(workspace)) return {};
    const tables = Object.create(null);
    for (const [name, value] of Object.entries(workspace)) tables[name] = pageTableFromStored(value, treeDisplayLimit());
    return tables;
  }
  return workspace && typeof workspace === 'object' && !Array.isArray(workspace) ? workspace : {};
}

function updateSidebarTree(workspaceOrText) {
  const container = document.getElementById('sidebar-tables');
  if (!container) return;
  const workspace = parseTreeWorkspace(workspaceOrText);
  const rootName = trimWhiteSpace(treeLastPathPart(window.currentActiveDatabase || ''));
  const nodes = [
    buildElement('div', { className: 'tree-divider' }),
    buildElement('div', { className: 'tree-root' }, [
      buildElement('span', { className: 'tree-root-icon', text: '📁' }),
      buildElement('span', { className: 'tree-root-name', text: rootName || 'storage' }),
    ]),
  ];
  let drawn = 0;
  for (const [name, value] of Object.entries(workspace)) {
    if (isTreeHiddenTableName(name)) continue;
    const table = value && typeof value === 'object' ? value : {};
    const open = expandedTables.has(name);
    const line = buildElement('div', {
      className: 'tree-table-item' + (selectedTable === name ? ' active' : ''),
      dataset: { action: 'tree.toggle-table', table: name },
    }, [
      buildElement('span', { className: 'tree-caret', text: open ? '▼' : '▶' }),
      buildElement('span', { className: 'tree-table-icon', text: '📄' }),
      buildElement('span', { className: 'tree-table-name', text: name }),
    ]);
    nodes.push(buildElement('div', { className: 'tree-table-node' }, [line, open ? buildTreeTableBranch(name, table) : null]));
    drawn += 1;
  }
  if (drawn === 0) {
    nodes.push(buildElement('div', { className: 'tree-empty', text: 'No tables created in this engine node.' }));
  }
  replaceContent(container, ...nodes);
}

// A table line: select the table and open or close its branch.
function toggleTableTree(name) {
  const table = name === undefined || name === null ? '' : String(name);
  if (table === '') return;
  showTable(table);
  if (expandedTables.has(table)) expandedTables.delete(table);
  else expandedTables.add(table);
  refreshUI();
}

// A row link: the row opens in the grid's row editor; the branch stays.
function openTreeRowLink(table, position) {
  if (!Number.isInteger(position) || position < 0) return;
  showTableRow(String(table ?? ''), position);
  refreshUI();
}

// ---- dialogs ----------------------------------------------------------------------

function treeShowModal(modalId, fieldId) {
  const modal = document.getElementById(modalId);
  if (!modal) return;
  const field = fieldId ? document.getElementById(fieldId) : null;
  if (field) field.value = '';
  modal.hidden = false;
  if (field) field.focus();
}

function treeHideModal(modalId) {
  const modal = document.getElementById(modalId);
  if (modal) modal.hidden = true;
}

function treeFieldText(fieldId) {
  const field = document.getElementById(fieldId);
  return field ? trimWhiteSpace(field.value) : '';
}

function triggerCreateDatabase() {
  if (!isSchemaRole()) {
    window.alert(TREE_ACCESS_DENIED_TEXT);
    return;
  }
  treeShowModal('create-db-modal', 'new-db-filename');
}

function closeCreateDbModal() {
  treeHideModal('create-db-modal');
}

function saveNewDatabaseFromModal() {
  let filename = treeFieldText('new-db-filename');
  if (filename === '') {
    window.alert('Database filename cannot be empty!');
    return;
  }
  if (!filename.endsWith('.tdb')) filename += '.tdb';
  showTable('');
  bridgeInvoke(PAGE_COMMANDS.createNewDbFile, { filename }).then(
    (snapshot) => {
      // The new workspace is the open one now, so it is also the one the
      // next login opens, under the name its list entry carries; else a
      // restart would show it marked in the list with nothing open.
      rememberLastUsedWorkspace(workspaceDisplayName(filename));
      closeCreateDbModal();
      showNotification("Database '" + filename + "' created and initialized successfully!", 'success');
      renderUIFromData(snapshot);
    },
    (error) => showNotification('Database Create Error: ' + error, 'error'));
}

function triggerCreateTable() {
  if (!isSchemaRole()) {
    window.alert(TREE_ACCESS_DENIED_TEXT);
    return;
  }
  treeShowModal('create-table-modal', 'new-table-name');
}

function closeCreateTableModal() {
  treeHideModal('create-table-modal');
}

function saveNewTableFromModal() {
  const name = treeFieldText('new-table-name');
  if (name === '') {
    showNotification('Table name cannot be empty!', 'error');
    return;
  }
  // The command reads tableName; table_name travels beside it.
  bridgeInvoke(PAGE_COMMANDS.createTable, { table_name: name, tableName: name }).then(
    () => {
      closeCreateTableModal();
      selectTableOnly(name);
      showNotification("Table '" + name + "' created successfully! Define your schema.", 'success');
      refreshUI();
    },
    (error) => showNotification('Table Create Error: ' + error, 'error'));
}

function triggerDeleteTable(name) {
  const table = String(name ?? '');
  openConfirmDeleteModal('table', table, "Are you sure you want to delete the table '" + table +
    "'? This will wipe out all rows and columns inside it permanently!");
}

// The target travels in the dialog's two hidden fields.
function openConfirmDeleteModal(type, name, message) {
  const typeField = document.getElementById('delete-target-type');
  const nameField = document.getElementById('delete-target-name');
  if (typeField) typeField.value = String(type ?? '');
  if (nameField) nameField.value = String(name ?? '');
  const text = document.getElementById('confirm-delete-text');
  if (text) text.textContent = String(message ?? '');
  treeShowModal('confirm-delete-modal');
}

function closeConfirmDeleteModal() {
  treeHideModal('confirm-delete-modal');
}

function executePermanentDeletion() {
  const typeField = document.getElementById('delete-target-type');
  const nameField = document.getElementById('delete-target-name');
  const type = typeField ? typeField.value : '';
  const name = nameField ? nameField.value : '';
  if (type === 'table') {
    bridgeInvoke(PAGE_COMMANDS.deleteTable, { table: name }).then(
      () => {
        selectTableOnly('');
        closeConfirmDeleteModal();
        refreshUI();
      },
      (error) => window.alert(String(error)));
  } else if (type === 'user') {
    bridgeInvoke(PAGE_COMMANDS.deleteUser, { username: name }).then(
      () => {
        closeConfirmDeleteModal();
        refreshUI();
      },
      (error) => window.alert(String(error)));
  }
}

registerPageActions('click', {
  'tree.create-db': () => triggerCreateDatabase(),
  'tree.close-create-db': () => closeCreateDbModal(),
  'tree.save-create-db': () => saveNewDatabaseFromModal(),
  'tree.create-table': () => triggerCreateTable(),
  'tree.close-create-table': () => closeCreateTableModal(),
  'tree.save-create-table': () => saveNewTableFromModal(),
  'tree.close-confirm-delete': () => closeConfirmDeleteModal(),
  'tree.confirm-delete': () => executePermanentDeletion(),
  'tree.select-db': (node) => triggerSelectDatabase(node.dataset.workspace),
  'tree.toggle-table': (node) => toggleTableTree(node.dataset.table),
  'tree.open-row': (node) => openTreeRowLink(node.dataset.table, Number(node.dataset.row)),
});
