'use strict';
// The built-in user guide: fixed text, drawn anew from the top on each
// call. It sends no command and changes no page state.

// A bullet list; each item is [lead words, the rest of its sentence].
function guideBullets(items) {
  return buildElement('ul', { className: 'guide-list' }, items.map(([lead, text]) =>
    buildElement('li', {}, [buildElement('b', { className: 'guide-lead', text: lead }), ' ' + text])));
}

function guideParagraph(text, className = 'guide-text') {
  return buildElement('p', { className, text });
}

function guideChapter(number, title, content, { className = '' } = {}) {
  return buildElement('section', { className: ('guide-chapter ' + className).trim() }, [
    buildElement('h2', { className: 'guide-chapter-title', text: number + '. ' + title }),
    ...content,
  ]);
}

// A numbered step list in a code-style box.
function guideWorkflow(heading, steps) {
  return buildElement('div', { className: 'guide-workflow' }, [
    buildElement('div', { className: 'guide-workflow-heading', text: heading }),
    buildElement('ol', { className: 'guide-workflow-steps' }, steps.map((step) => buildElement('li', { text: step }))),
  ]);
}

const GUIDE_TYPE_ROWS = [
  ['INT', 'Integer values (positive/negative whole numbers)', 'IDs, quantities, counters, scores'],
  ['VARCHAR', 'Variable-length textual data', 'Names, usernames, descriptions, emails'],
  ['BOOLEAN', 'True/false boolean flags', 'Enabled status, account states, feature toggles'],
  ['DATE', 'Calendar dates without a time component (YYYY-MM-DD)', 'Birthdays, project deadlines'],
  ['DATETIME', 'Combined calendar date and clock time', 'Creation timestamps, modification logs'],
  ['PASSWORD', 'Sensitive text with masked UI presentation (••••••••)', 'User authentication tokens, internal secrets'],
  ['ENUM', 'Restricted selectable value set (e.g., Pending, Active)', 'Workflow status, classification tags'],
];

function guideTypeTable() {
  return buildElement('table', { className: 'guide-type-table' }, [
    buildElement('thead', {}, [buildElement('tr', {}, ['TavinDB Type', 'Description', 'Typical Use'].map((text) =>
      buildElement('th', { text })))]),
    buildElement('tbody', {}, GUIDE_TYPE_ROWS.map(([type, description, use]) => buildElement('tr', {}, [
      buildElement('td', {}, [buildElement('code', { className: 'guide-type-name', text: type })]),
      buildElement('td', { text: description }),
      buildElement('td', { text: use }),
    ]))),
  ]);
}

const GUIDE_DATA_FOLDER = '~/.local/share/ambervalesoft.tavindb/';
const GUIDE_XDG_DATA_FOLDER = '$XDG_DATA_HOME/ambervalesoft.tavindb/';
const GUIDE_KEY_FILE = '~/.config/ambervalesoft.tavindb/default.key';

function openUserGuideView() {
  const title = document.getElementById('current-table-title');
  if (title) title.textContent = '📖 Official User Manual & Technical Supplement';

  const header = buildElement('div', { className: 'guide-header' }, [
    buildElement('div', { className: 'guide-header-text' }, [
      buildElement('h1', { className: 'guide-title', text: 'TavinDB Studio v@TAVIN_VERSION@ Documentation' }),
      buildElement('div', {
        className: 'guide-architecture',
        text: 'Product Architecture: Embedded Database Engine | Encryption Layer: AES-256 | ' +
          'Core UI Framework: GTK 3 + WebKitGTK with a native C++20 core',
      }),
    ]),
    buildElement('div', { className: 'guide-badge', text: '🛡️ Compliant // Verified' }),
  ]);

  const chapters = [
    guideChapter(1, 'Product Overview & Core Principles', [
      guideParagraph('TavinDB Studio combines an embedded database engine with a visual, spreadsheet-style ' +
        'interface. It needs no SQL server, no background daemon, no cloud account and no administration stack: ' +
        'every workspace is stored locally as an encrypted ".tdb" file in ' + GUIDE_DATA_FOLDER +
        ' (or ' + GUIDE_XDG_DATA_FOLDER + ' when XDG_DATA_HOME is set).'),
      guideBullets([
        ['Embedded Speed:', 'the engine runs inside the desktop application itself; there is no separate server process to start or maintain.'],
        ['Local Security:', 'workspaces are encrypted .tdb files sealed with an AES-256 layer (AES-256-GCM).'],
        ['Offline Sovereignty:', 'all work happens on your own machine and needs no permanent cloud connection.'],
      ]),
    ]),
    guideChapter(2, 'Unified Workspace Tab Controller', [
      guideParagraph('Four tabs above the main area switch between the views of the open workspace:'),
      guideBullets([
        ['📊 Data Grid:', 'browse, search, add, edit and delete the rows of the table chosen in the tables tree.'],
        ['💻 JSON Console:', 'shows the rows on screen in the grid as a formatted JSON document that you can copy.'],
        ['📈 Health Monitor:', 'shows the encryption, latency and schema status cards and the live security audit log.'],
        ['📖 User Manual:', 'opens this built-in guide.'],
      ]),
    ], { className: 'guide-chapter-tabs' }),
    guideChapter(3, 'Workspace Workflows', [
      guideWorkflow('Creating a New Database Workspace:', [
        'Open the File menu in the menu bar.',
        'Choose "📦 New Database..." (or the "+" beside DATABASES).',
        'Choose the storage location: type a file name; the workspace is created in ' + GUIDE_DATA_FOLDER +
          ' (or ' + GUIDE_XDG_DATA_FOLDER + ').',
        'Credentials: the file is sealed with the installation\'s file key, ' + GUIDE_KEY_FILE +
          ' (or the TAVIN_ENCRYPTION_KEY variable); keep that key with the workspace.',
        'Confirm with "⚡ Create Database" and start building your table structures.',
      ]),
      guideWorkflow('Opening an Existing Workspace:', [
        'Open the File menu and choose "📂 Open Database...".',
        'Pick the .tdb file in the file picker of your desktop.',
        'Credentials: the file opens when it was sealed with the same file key (default.key or TAVIN_ENCRYPTION_KEY) as this installation.',
      ]),
    ]),
    guideChapter(4, 'Supported Data Types', [guideTypeTable()]),
    guideChapter(5, 'Visual Schema Constraints', [
      guideBullets([
        ['■ PK (Primary Key):', 'a unique identity for each record; with Auto Increment the engine numbers new records itself.'],
        ['■■ Unique:', 'duplicate values in the column are rejected.'],
        ['■ Not Null:', 'a mandatory field; the grid rejects an empty value unless a default value is configured.'],
        ['■ Default Value:', 'the fallback value for a new record that gives none.'],
        ['■ CURRENT_TIMESTAMP:', 'date and time columns receive the local time when the record is created.'],
      ]),
    ]),
    guideChapter(6, 'The 5-Tier Universal Migration Engine', [
      guideParagraph('A multi-format parser reads imported schemas and data and maps their column types ' +
        'onto the TavinDB types above, so existing databases can move into an encrypted workspace.'),
      guideBullets([
        ['MySQL / PostgreSQL (.sql):', 'dump scripts with CREATE TABLE and INSERT INTO statements, with type conversion (File → Import Database).'],
        ['SQLite (.sqlite / .db):', 'the SQLite file loader is announced for version 1.1.'],
        ['MongoDB / Raw JSON (.json):', 'the JSON Console shows the rows of a table as a JSON document ready to copy.'],
        ['Microsoft Excel (.csv):', 'tables leave as CSV text rows (Tools → Export Active Table); a UTF-8 byte-order mark keeps characters such as Å, Ä and Ö intact in Excel.'],
      ]),
    ], { className: 'guide-chapter-migration' }),
    guideChapter(7, 'Cryptographic Guardrails & Master Credentials', [
      guideParagraph('⚠️ Warning: TavinDB has no master recovery path. If the credentials are lost — the ' +
        'account passwords or the file key ' + GUIDE_KEY_FILE + ' (or the TAVIN_ENCRYPTION_KEY value) — the ' +
        'data sealed under them is lost permanently. Keep independent backups of your credentials, of the key ' +
        'file and of your source dumps, and verify every migration before deleting its source.', 'guide-warning'),
    ], { className: 'guide-chapter-danger' }),
  ];

  replaceContent(document.getElementById('main-workspace'),
    buildElement('div', { className: 'guide-view' }, [
      buildElement('div', { className: 'guide-column' }, [header, ...chapters]),
    ]));
}
