'use strict';
// The page shell: page state, the command wrapper, the delegated event
// listeners, notices, the title bar, the refresh, the menu bar, the view
// tabs, the keyboard shortcuts and the About box. The views live in the
// files that follow this one and reach each other through these globals.

// ---- page state -------------------------------------------------------------
// Every view reads and writes these by name.
let currentUserRole = 'guest';
let currentLoggedInUser = '';
// selectedTable, isBuildingSchema, editingRowIndex, editingColumnIndex and
// tableSearchQuery live in view.js, with the steps that change them.
let expandedTables = new Set();
window.workspaceDisplayLimit = 50;
window.currentActiveDatabase = '';
// window.selectedDatabase, window.currentEngineLatency and
// window.currentAuditLogs stay unset until their first use.

// `selectedTable` holds this while the user manager is shown.
const USER_MANAGER_MARKER = '__USER_MANAGER__';

// The web view's storage keys the views share.
const LAST_USED_WORKSPACE_KEY = 'tavindb_last_used_engine';
const FOCUSED_ROW_KEY = 'activeFocusedRowIndex';

// Every native command the page sends, by one name each. A page test checks
// this table against the program's own command table.
const PAGE_COMMANDS = Object.freeze({
  getUiData: 'get_ui_data_command',
  selectDb: 'select_db_command',
  browseAndOpenDb: 'browse_and_open_db_command',
  createNewDbFile: 'create_new_db_file_command',
  createTable: 'create_table_command',
  deleteTable: 'delete_table_command',
  addColumn: 'add_column_command',
  alterColumn: 'alter_column_command',
  moveColumn: 'move_column_command',
  insertRow: 'insert_row_command',
  updateRow: 'update_row_command',
  deleteRow: 'delete_row_command',
  checkIfSystemIsEmpty: 'check_if_system_is_empty_command',
  initializeRootAccount: 'initialize_root_account_command',
  verifyLogin: 'verify_login_command',
  logout: 'logout_command',
  getAllUsers: 'get_all_users_command',
  saveUser: 'save_user_command',
  resetUserPassword: 'reset_user_password_command',
  updateUserRole: 'update_user_role_command',
  deleteUser: 'delete_user_command',
  importMysql: 'import_mysql_command',
  appMinimize: 'app_minimize_command',
  appMaximize: 'app_maximize_command',
  appClose: 'app_close_command',
  appDrag: 'app_drag_command',
});

// True for the roles that may shape workspaces and tables.
function isSchemaRole(role = currentUserRole) {
  return role === 'admin' || role === 'su';
}

// A selected table name, or '' when none (the user-manager marker is none).
function selectedTableName() {
  if (!selectedTable || selectedTable === USER_MANAGER_MARKER) return '';
  return selectedTable;
}

// Eight bullets in place of a password or a PASSWORD cell's text.
const PASSWORD_MASK = '••••••••';

// Own members only: a table, column or key named like something every
// object inherits ("constructor", "__proto__") must not find the inherited one.
function ownValue(object, key) {
  return object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key)
    ? object[key]
    : undefined;
}

// White space is the Unicode White_Space set: unlike String.prototype.trim,
// U+0085 counts and the byte-order mark U+FEFF does not.
const WHITE_SPACE_CLASS = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_WHITE_SPACE = new RegExp('^' + WHITE_SPACE_CLASS + '+|' + WHITE_SPACE_CLASS + '+$', 'g');

function trimWhiteSpace(text) {
  return String(text).replace(EDGE_WHITE_SPACE, '');
}

// Empty or only white space. A text that starts with anything but white
// space is settled by its first character, without a pattern run over it.
function isBlankText(text) {
  const value = String(text ?? '');
  if (value === '') return true;
  if (trimWhiteSpace(value[0]) !== '') return false;
  return trimWhiteSpace(value) === '';
}

// ---- the command wrapper ------------------------------------------------------

// Every call says which view the page shows and, when it holds that view
// already, of which generation (view.js), so that a command answering a
// snapshot brings only what the page shows and does not hold.
// A failure rejects with the bridge's CommandError where the bridge offers
// it: it reads as the error text, and errorKindOf tells what kind it is.
function bridgeInvoke(command, args = {}) {
  const bridge = window.__TAVINDB__;
  if (bridge && typeof bridge.invoke === 'function') {
    const view = pageAskedView();
    const request = pageNextRequest();
    const invoke = typeof bridge.invokeWithKind === 'function' ? bridge.invokeWithKind : bridge.invoke;
    return invoke(command, args, pageHeldGenerationFor(view), view).then((answer) => {
      notePageAnswer(answer, view, request);
      return answer;
    });
  }
  return Promise.reject('TavinDB native command engine not detected: the page is not running inside the application.');
}

// The kind of a bridgeInvoke failure ('cancelled', 'not_found', 'conflict',
// 'denied', 'invalid', 'io', 'out_of_memory', 'internal'): the page branches
// on it, never on the error's words.
function errorKindOf(error) {
  return error && typeof error === 'object' && typeof error.kind === 'string' ? error.kind : 'internal';
}

// ---- building markup from values -----------------------------------------------
// Every text goes in as text; attributes as attribute values.
//   buildElement('button', {className: 'btn', text: name, dataset: {action: 'x'}}, [child, 'text'])
function buildElement(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'dataset') {
      for (const [name, item] of Object.entries(value)) {
        if (item !== undefined && item !== null) node.dataset[name] = String(item);
      }
    } else if (key === 'hidden') node.hidden = true;
    else if (key === 'value' || key === 'checked' || key === 'selected' || key === 'disabled' || key === 'readOnly') {
      node[key] = value;
    } else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// Replaces an element's whole content.
function replaceContent(node, ...children) {
  if (!node) return;
  node.replaceChildren(...children.filter((c) => c !== null && c !== undefined && c !== false));
}

// ---- delegated events -----------------------------------------------------------
// One listener per event kind for the whole page. An element names its
// action in a data attribute; the action receives the element and the
// event. The listener walks from the pressed element outwards and runs every
// action it meets, innermost first, as bubbling would; an action that
// returns STOP_PAGE_EVENT ends the walk.
const STOP_PAGE_EVENT = Symbol('stop');
const PAGE_EVENT_ATTRIBUTES = {
  click: 'action',
  input: 'inputAction',
  change: 'changeAction',
  mousedown: 'mousedownAction',
};
const pageActionHandlers = { click: {}, input: {}, change: {}, mousedown: {} };
// Run for every click before the actions (the grid's Ctrl-click copy).
const pageClickHooks = [];

function registerPageActions(kind, handlers) {
  Object.assign(pageActionHandlers[kind], handlers);
}

function runPageActions(kind, event) {
  const attribute = PAGE_EVENT_ATTRIBUTES[kind];
  let node = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
  for (; node && node !== document.documentElement; node = node.parentElement) {
    const name = node.dataset ? node.dataset[attribute] : undefined;
    if (!name) continue;
    const handler = pageActionHandlers[kind][name];
    if (!handler) {
      console.warn('No page action', kind, name);
      continue;
    }
    if (handler(node, event) === STOP_PAGE_EVENT) return true;
  }
  return false;
}

document.addEventListener('click', (event) => {
  for (const hook of pageClickHooks) hook(event);
  const stopped = runPageActions('click', event);
  // Any click that reaches the window closes the menus.
  if (!stopped) closeAllDropdowns();
});
for (const kind of ['input', 'change', 'mousedown']) {
  document.addEventListener(kind, (event) => runPageActions(kind, event));
}

// ---- notices --------------------------------------------------------------------

function showNotification(message, type = 'error') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const card = document.createElement('div');
  if (type === 'success') {
    card.className = 'toast-card toast-success';
    card.textContent = '✅ ' + message;
  } else {
    card.className = 'toast-card';
    card.textContent = '🛑 ' + message;
  }
  container.appendChild(card);
  setTimeout(() => {
    card.classList.add('fade-out');
    setTimeout(() => card.remove(), 300);
  }, 4000);
}

// ---- title bar ------------------------------------------------------------------

function setupWindowControls() {
  const ignore = () => {};
  const bar = document.getElementById('titlebar');
  if (!bar) return;
  bar.dataset.mousedownAction = 'window.drag';
  registerPageActions('mousedown', {
    // A press anywhere on the bar moves the window, except on its controls.
    'window.drag': (node, event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && target.closest('.titlebar-button, #titlebar-logout, #titlebar-user-display')) return;
      bridgeInvoke(PAGE_COMMANDS.appDrag).catch(ignore);
    },
  });
  registerPageActions('click', {
    'window.minimize': () => { bridgeInvoke(PAGE_COMMANDS.appMinimize).catch(ignore); },
    'window.maximize': () => { bridgeInvoke(PAGE_COMMANDS.appMaximize).catch(ignore); },
    'window.close': () => { bridgeInvoke(PAGE_COMMANDS.appClose).catch(ignore); },
  });
}

// ---- refresh ----------------------------------------------------------------------

function refreshUI() {
  fetchCurrentView().catch((error) => console.error('TavinDB Synchronizer Error:', error));
}

// The last step of every render but the user manager's.
function buildLeftTreeAndMenuBar(workspace, snapshot) {
  if (ownValue(snapshot, 'engine_latency') !== undefined) {
    window.currentEngineLatency = snapshot.engine_latency;
  }
  buildMenuBar();
  updateSidebarTree(workspace);
}

// ---- menu bar ------------------------------------------------------------------------

// One menu entry: its label, an optional shortcut label, and its action.
function menuEntry(label, action, { shortcut, id, locked } = {}) {
  return buildElement('div', {
    className: 'app-dropdown-entry' + (locked ? ' locked' : ''),
    id,
    dataset: { action },
  }, [buildElement('span', { text: label }), shortcut ? buildElement('span', { className: 'app-shortcut', text: shortcut }) : null]);
}

function menuDivider() {
  return buildElement('div', { className: 'app-dropdown-divider' });
}

function menuTitle(label, dropdownId, entries) {
  return buildElement('div', { className: 'app-menu-item', dataset: { action: 'menu.toggle', menu: dropdownId } }, [
    label,
    buildElement('div', { className: 'app-dropdown', id: dropdownId }, entries),
  ]);
}

function buildMenuBar() {
  const bar = document.getElementById('system-menu-bar-container');
  if (!bar) return;
  const importEntry = buildElement('div', { className: 'app-dropdown-entry has-submenu' }, [
    buildElement('span', { text: '📥 Import Database' }),
    buildElement('span', { className: 'app-shortcut', text: '▶' }),
    buildElement('div', { className: 'app-submenu' }, [
      menuEntry('📐 MySQL Script (.sql)', 'menu.import-sql'),
      menuEntry('🐘 PostgreSQL Script (.sql)', 'menu.import-sql'),
      menuEntry('🪟 MS SQL Server (.sql)', 'menu.import-mssql'),
      menuDivider(),
      menuEntry('📭 SQLite Database (.db)', 'menu.import-sqlite'),
    ]),
  ]);
  const userManager = currentUserRole === 'admin'
    ? menuEntry('👤 User Account Manager', 'menu.user-manager')
    : menuEntry('👤 User Account Manager (Locked)', 'menu.user-manager-locked', { locked: true });
  replaceContent(bar,
    menuTitle('File', 'menu-file', [
      menuEntry('📦 New Database...', 'menu.new-db'),
      menuEntry('📂 Open Database...', 'menu.open-db'),
      importEntry,
      menuEntry('🔄 Sync & Reload', 'menu.reload', { shortcut: 'F5' }),
      menuDivider(),
      menuEntry('❌ Close Connection', 'menu.close-connection'),
    ]),
    menuTitle('Edit', 'menu-edit', [
      menuEntry('📁 Create New Table...', 'menu.new-table'),
      menuEntry('🗑️ Drop Selected Table', 'menu.drop-table'),
      menuDivider(),
      menuEntry('⚙️ Alter Table Schema', 'menu.alter-schema'),
    ]),
    menuTitle('Tools', 'menu-tools', [
      userManager,
      menuEntry('📊 Export Active Table (.CSV)', 'menu.export-csv', { id: 'menu-export-trigger' }),
    ]),
    menuTitle('Help', 'menu-help', [
      menuEntry('📖 User Guide & Manual', 'menu.user-guide'),
      menuDivider(),
      menuEntry('🛡️ Security Status', 'menu.security-status'),
      menuEntry('💎 About TavinDB', 'menu.about'),
    ]));
}

function closeAllDropdowns() {
  for (const dropdown of document.querySelectorAll('.app-dropdown.show')) dropdown.classList.remove('show');
  for (const title of document.querySelectorAll('.app-menu-item.active')) title.classList.remove('active');
}

// Opens the dropdown `id`, or closes it when open; at most one is open.
function toggleAppDropdown(event, id) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const dropdown = document.getElementById(id);
  const wasOpen = !!dropdown && dropdown.classList.contains('show');
  closeAllDropdowns();
  if (!dropdown || wasOpen) return;
  dropdown.classList.add('show');
  const title = dropdown.closest('.app-menu-item');
  if (title) title.classList.add('active');
}

registerPageActions('click', {
  // A click on a title (or on an entry inside it) stops at the title.
  'menu.toggle': (node, event) => {
    toggleAppDropdown(event, node.dataset.menu);
    return STOP_PAGE_EVENT;
  },
  'menu.new-db': () => triggerCreateDatabase(),
  'menu.open-db': () => triggerOpenDatabaseDialog(),
  'menu.import-sql': () => triggerMySQLImportDialog(),
  'menu.import-mssql': () => showNotification('MS SQL Server import coming up in version 1.1! 🪟', 'error'),
  'menu.import-sqlite': () => showNotification('SQLite file loader coming up in version 1.1! 📭', 'error'),
  'menu.reload': () => refreshUI(),
  // No command closes the open workspace; the switch ignores an empty name.
  'menu.close-connection': () => triggerSelectDatabase(''),
  'menu.new-table': () => triggerCreateTable(),
  'menu.drop-table': () => {
    const table = selectedTableName();
    if (table) triggerDeleteTable(table);
    else showNotification('Select a table first', 'error');
  },
  'menu.alter-schema': () => {
    if (selectedTableName()) {
      setBuildingSchema(true);
      refreshUI();
    } else {
      showNotification('Select a table first', 'error');
    }
  },
  'menu.user-manager': () => openUserManager(),
  'menu.user-manager-locked': () => showNotification('Requires Administrator privileges', 'error'),
  'menu.export-csv': () => triggerExportAction(),
  'menu.user-guide': () => openUserGuideView(),
  'menu.security-status': () => showNotification('TavinDB Core Security Engine: AES-256 Enabled. 🛡️', 'success'),
  'menu.about': () => openAboutTavinDBModal(),
});

// ---- view tabs -----------------------------------------------------------------------

function switchAppView(view) {
  for (const tab of document.querySelectorAll('.tab-button')) {
    tab.classList.toggle('active', tab.id === 'tab-' + view);
  }
  const actions = document.getElementById('bottom-actions');
  if (actions) actions.hidden = !(view === 'data' && selectedTable);
  if (view === 'data') {
    if (selectedTable) {
      refreshUI();
    } else {
      const title = document.getElementById('current-table-title');
      if (title) title.textContent = 'TavinDB Workspace';
      replaceContent(document.getElementById('main-workspace'),
        buildElement('div', { className: 'view-prompt', text: 'Select a table in the tree to begin analyzing structures.' }));
    }
  } else if (view === 'json') {
    renderJsonConsoleView();
  } else if (view === 'health') {
    renderHealthMonitorView();
  } else if (view === 'docs') {
    openUserGuideView();
  }
  setTimeout(() => {
    const latency = document.getElementById('engine-latency-display');
    if (latency && window.currentEngineLatency !== undefined) latency.textContent = window.currentEngineLatency;
  }, 30);
}

registerPageActions('click', {
  'view.switch': (node) => {
    const view = node.dataset.view;
    switchAppView(view);
    if (view === 'health') triggerHealthMonitorViewUpdate();
  },
});

// ---- keyboard shortcuts ----------------------------------------------------------------

window.addEventListener('keydown', (event) => {
  const key = typeof event.key === 'string' ? event.key.toLowerCase() : '';
  if (event.ctrlKey && key === 'f') {
    event.preventDefault();
    const search = document.getElementById('table-search-input');
    if (search) {
      search.focus();
      search.select();
    }
  } else if (event.ctrlKey && key === 'n') {
    event.preventDefault();
    triggerCreateTable();
  } else if (event.key === 'Escape') {
    if (tableSearchQuery !== '') {
      setSearchText('');
      refreshUI();
    } else if (editingRowIndex !== null && editingRowIndex !== undefined) {
      cancelRowEdit();
    }
  }
});

// ---- About box ---------------------------------------------------------------------------

function openAboutTavinDBModal() {
  const modal = document.getElementById('about-tavindb-modal');
  if (modal) modal.hidden = false;
}

registerPageActions('click', {
  'about.close': () => {
    const modal = document.getElementById('about-tavindb-modal');
    if (modal) modal.hidden = true;
  },
});
