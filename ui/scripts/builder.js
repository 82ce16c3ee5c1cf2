'use strict';
// Shaping a table's columns: the structure builder that defines one new
// column, the header column editor that changes one column in place, and
// the column drag that reorders columns as a run of one-place moves. Every
// change is a native column command followed by a fresh snapshot.

// ---- column types and attributes --------------------------------------------
// Types and attributes are free texts in the workspace; these are the ones
// the page offers, in the order shown: [value sent, builder label].
const COLUMN_TYPE_CHOICES = Object.freeze([
  ['INT', 'INT'],
  ['VARCHAR', 'VARCHAR'],
  ['BOOLEAN', 'BOOLEAN'],
  ['ENUM', 'ENUM (Dropdown-val)'],
  ['PASSWORD', 'PASSWORD (Masked Field)'],
  ['DATE', 'DATE (Only Date) 📅'],
  ['DATETIME', 'DATETIME (Date and Timestamp) 🕒'],
]);

// [value, label]; DEFAULT is sent as "DEFAULT=" followed by the default text.
const BUILDER_ATTRIBUTE_CHOICES = Object.freeze([
  ['NONE', 'None'],
  ['AUTO_INCREMENT', 'AUTO_INCREMENT'],
  ['UNIQUE', 'UNIQUE'],
  ['NOT_NULL', 'NOT NULL (Tvingande fält) 🛑'],
  ['CURRENT_TIMESTAMP', 'CURRENT_TIMESTAMP (Auto tid) 🕒'],
  ['DEFAULT', 'DEFAULT VALUE (Standardvärde) 💡'],
]);

// The header column editor offers only these.
const HEADER_EDITOR_ATTRIBUTE_CHOICES = Object.freeze([
  ['NONE', 'None'],
  ['AUTO_INCREMENT', 'AUTO_INCREMENT'],
  ['UNIQUE', 'UNIQUE'],
]);

// Types whose values need no length or options.
const LENGTHLESS_COLUMN_TYPES = Object.freeze(['PASSWORD', 'DATE', 'DATETIME']);

function builderChoiceOptions(choices, selectedValue) {
  return choices.map(([value, label]) =>
    buildElement('option', { value, text: label, selected: value === selectedValue }));
}

// ---- the structure builder ------------------------------------------------------

function triggerAddColumn() {
  setBuildingSchema(true);
  refreshUI();
}

function cancelColumnBuilding() {
  setBuildingSchema(false);
  refreshUI();
}

function renderStructureBuilder(tableName) {
  const table = String(tableName);
  const heading = document.getElementById('current-table-title');
  if (heading) heading.textContent = 'Structure Builder: ' + table;

  const headerCell = (text) => buildElement('th', { text });
  const typeSelect = buildElement('select', {
    id: 'col-type', className: 'builder-field', dataset: { changeAction: 'builder.type-change' },
  }, builderChoiceOptions(COLUMN_TYPE_CHOICES, 'INT'));
  const attributeSelect = buildElement('select', {
    id: 'col-attribute', className: 'builder-field', dataset: { changeAction: 'builder.attribute-change' },
  }, builderChoiceOptions(BUILDER_ATTRIBUTE_CHOICES, 'NONE'));

  const form = buildElement('div', { className: 'structure-builder' }, [
    buildElement('div', { className: 'builder-title', text: 'Define Columns for ' + table }),
    buildElement('table', { className: 'schema-builder' }, [
      buildElement('thead', {}, [buildElement('tr', {}, [
        headerCell('Name'), headerCell('Type'), headerCell('Length / Options'), headerCell('Attribute'),
      ])]),
      buildElement('tbody', {}, [buildElement('tr', {}, [
        buildElement('td', {}, [buildElement('input', {
          id: 'col-name', className: 'builder-field', type: 'text', placeholder: 'e.g. user_id',
          autocomplete: 'off', spellcheck: 'false',
        })]),
        buildElement('td', {}, [typeSelect]),
        buildElement('td', {}, [
          buildElement('input', {
            id: 'col-length', className: 'builder-field', type: 'text', placeholder: '11',
            autocomplete: 'off', spellcheck: 'false',
          }),
          buildElement('div', {
            id: 'enum-hint-text', className: 'builder-hint', hidden: true,
            text: 'Enter options separated by comma (e.g. Admin,User,Guest)',
          }),
        ]),
        buildElement('td', {}, [
          attributeSelect,
          buildElement('div', { id: 'default-value-container', className: 'builder-default', hidden: true }, [
            buildElement('input', {
              id: 'col-default-val', className: 'builder-field builder-default-field', type: 'text',
              placeholder: 'Enter default value...', autocomplete: 'off', spellcheck: 'false',
            }),
          ]),
        ]),
      ])]),
    ]),
    buildElement('div', { className: 'builder-buttons' }, [
      buildElement('button', {
        className: 'btn btn-primary', type: 'button', text: '⚡ Save Column', dataset: { action: 'builder.save-column' },
      }),
      buildElement('button', {
        className: 'btn btn-secondary', type: 'button', text: 'Cancel', dataset: { action: 'builder.cancel' },
      }),
    ]),
  ]);
  replaceContent(document.getElementById('main-workspace'), form);
}

// Every type change empties the length field, so a hidden field is empty.
function checkStructureTypeChange(type) {
  const field = document.getElementById('col-length');
  const hint = document.getElementById('enum-hint-text');
  if (!field) return;
  field.value = '';
  let placeholder = '255';
  let shown = true;
  let hintShown = false;
  if (type === 'ENUM') {
    placeholder = 'e.g. Admin,User,Guest';
    hintShown = true;
  } else if (type === 'PASSWORD') {
    placeholder = 'Not required for Password';
    shown = false;
  } else if (type === 'DATE' || type === 'DATETIME') {
    placeholder = 'Not required for dates';
    shown = false;
  } else if (type === 'INT') {
    placeholder = '11';
  }
  field.placeholder = placeholder;
  field.hidden = !shown;
  if (hint) hint.hidden = !hintShown;
}

// The default text stays when the container is hidden again.
function checkAttributeTypeChange(value) {
  const container = document.getElementById('default-value-container');
  if (container) container.hidden = value !== 'DEFAULT';
}

function builderFieldValue(id) {
  const field = document.getElementById(id);
  return field ? String(field.value) : '';
}

function saveColumnStructure() {
  const name = trimWhiteSpace(builderFieldValue('col-name'));
  const colType = builderFieldValue('col-type');
  const length = trimWhiteSpace(builderFieldValue('col-length'));
  let attribute = builderFieldValue('col-attribute');
  if (name === '') {
    showNotification('Column name is required!', 'error');
    return;
  }
  if (attribute === 'DEFAULT') attribute = 'DEFAULT=' + trimWhiteSpace(builderFieldValue('col-default-val'));
  bridgeInvoke(PAGE_COMMANDS.addColumn, { table: selectedTableName(), name, colType, length, attribute }).then(
    () => {
      setBuildingSchema(false);
      showNotification("Column '" + name + "' added to schema successfully!", 'success');
      refreshUI();
    },
    (error) => showNotification('Schema Error: ' + error, 'error'));
}

// ---- the header column editor ------------------------------------------------------

function startColumnEdit(index) {
  setEditingColumn(index);
  refreshUI();
}

function cancelColumnEdit() {
  setEditingColumn(null);
  refreshUI();
}

function headerEditorLengthPlaceholder(type) {
  if (type === 'ENUM') return 'Admin,User';
  if (LENGTHLESS_COLUMN_TYPES.includes(type)) return 'Not required';
  return '255';
}

// The header cell drawn in place of column `index` while it is edited. It
// carries no column index, so a drag never targets it.
function buildColumnHeaderEditorCell(column, index) {
  const position = Number(index);
  const name = column && column.name !== undefined && column.name !== null ? String(column.name) : '';
  const storedType = column && typeof column.col_type === 'string' ? column.col_type : '';
  const storedLength = column && column.length !== undefined && column.length !== null ? String(column.length) : '';
  const storedAttribute = column && typeof column.attribute === 'string' ? column.attribute : '';
  // A type or attribute the drop-downs do not offer shows (and saves) the first choice.
  const knownType = COLUMN_TYPE_CHOICES.some(([value]) => value === storedType);
  const typeOptions = COLUMN_TYPE_CHOICES.map(([value]) =>
    buildElement('option', { value, text: value, selected: knownType && value === storedType }));

  return buildElement('th', { className: 'column-header-editor' }, [
    buildElement('div', { className: 'column-editor-fields' }, [
      buildElement('input', {
        id: 'edit-col-name-' + position, className: 'column-editor-field', type: 'text', value: name,
        placeholder: 'Name', autocomplete: 'off', spellcheck: 'false',
      }),
      buildElement('select', {
        id: 'edit-col-type-' + position, className: 'column-editor-field',
        dataset: { changeAction: 'builder.edit-type-change', column: position },
      }, typeOptions),
      buildElement('input', {
        id: 'edit-col-length-' + position, className: 'column-editor-field', type: 'text', value: storedLength,
        placeholder: headerEditorLengthPlaceholder(storedType), hidden: LENGTHLESS_COLUMN_TYPES.includes(storedType),
        autocomplete: 'off', spellcheck: 'false',
      }),
      buildElement('select', { id: 'edit-col-attr-' + position, className: 'column-editor-field' },
        builderChoiceOptions(HEADER_EDITOR_ATTRIBUTE_CHOICES, storedAttribute)),
      buildElement('div', { className: 'column-editor-buttons' }, [
        buildElement('button', {
          className: 'column-editor-button column-editor-save', type: 'button', text: '💾',
          dataset: { action: 'builder.save-alter', column: position },
        }),
        buildElement('button', {
          className: 'column-editor-button column-editor-cancel', type: 'button', text: '❌',
          dataset: { action: 'builder.cancel-alter' },
        }),
      ]),
    ]),
  ]);
}

// Only the visibility follows the type; text and placeholder stay.
function checkHeaderEditorTypeChange(index, type) {
  const field = document.getElementById('edit-col-length-' + Number(index));
  if (field) field.hidden = LENGTHLESS_COLUMN_TYPES.includes(type);
}

// The length is sent also when hidden: the command replaces all four fields.
function saveAlteredColumn(index) {
  const position = Number(index);
  const newName = trimWhiteSpace(builderFieldValue('edit-col-name-' + position));
  const newType = builderFieldValue('edit-col-type-' + position);
  const newLength = trimWhiteSpace(builderFieldValue('edit-col-length-' + position));
  const newAttribute = builderFieldValue('edit-col-attr-' + position);
  if (newName === '') {
    window.alert('Column name cannot be empty');
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.alterColumn, {
    table: selectedTableName(), colIndex: position, newName, newType, newLength, newAttribute,
  }).then(
    () => {
      setEditingColumn(null);
      showNotification('Column structure altered successfully!', 'success');
      refreshUI();
    },
    (error) => window.alert('Alter Column Error: ' + error));
}

// ---- header cell controls -------------------------------------------------------------

function buildColumnDragHandle(index) {
  return buildElement('span', {
    className: 'column-drag-handle', text: '⋮⋮', title: 'Hold down and drag to reorder column',
    dataset: { mousedownAction: 'builder.drag-start', column: Number(index) },
  });
}

function buildColumnGearButton(index) {
  return buildElement('button', {
    className: 'column-gear-button', type: 'button', text: '⚙️', title: 'Edit Column Schema',
    dataset: { action: 'builder.edit-column', column: Number(index) },
  });
}

// ---- column drag ------------------------------------------------------------------------
// The drag's state lives on the window; null means none.
window.columnDragSourceIndex = null;
window.columnDragTargetIndex = null;
window.columnDragTargetSide = 'left';

const COLUMN_DRAG_TARGET_CLASSES = Object.freeze(['drag-target-indicator-left', 'drag-target-indicator-right']);

function columnDragHeaderCells() {
  return [...document.querySelectorAll('.data-table th')];
}

// The drop puts the column just before the target on its left half and just
// after it on its right half; the target's own index shifts by one when the
// source leaves a place on the same side.
function columnDropFinalIndex(source, target, side) {
  if (side === 'right' && source > target) return target + 1;
  if (side === 'left' && source < target) return target - 1;
  return target;
}

function startPhysicalColumnDrag(index, event) {
  // Pressing on a handle must not start a text selection across the header.
  if (event && typeof event.preventDefault === 'function') event.preventDefault();
  window.removeEventListener('mousemove', handlePhysicalColumnMouseMove);
  window.removeEventListener('mouseup', handlePhysicalColumnMouseUp);
  clearColumnDragMarks();
  window.columnDragSourceIndex = Number(index);
  window.columnDragTargetIndex = null;
  window.columnDragTargetSide = 'left';
  const handle = event && event.target instanceof Element ? event.target.closest('.column-drag-handle') : null;
  if (handle) handle.classList.add('is-grabbing');
  const sourceCell = handle
    ? handle.closest('th')
    : columnDragHeaderCells().find((cell) => cell.dataset.columnIndex === String(Number(index)));
  if (sourceCell) sourceCell.classList.add('column-currently-dragged');
  window.addEventListener('mousemove', handlePhysicalColumnMouseMove);
  window.addEventListener('mouseup', handlePhysicalColumnMouseUp);
}

function handlePhysicalColumnMouseMove(event) {
  if (window.columnDragSourceIndex === null) return;
  const under = document.elementFromPoint(event.clientX, event.clientY);
  const cell = under ? under.closest('.data-table th') : null;
  for (const header of columnDragHeaderCells()) header.classList.remove(...COLUMN_DRAG_TARGET_CLASSES);
  if (!cell) {
    window.columnDragTargetIndex = null;
    return;
  }
  // The "Action" header and the header editor keep the previous target.
  if (cell.dataset.columnIndex === undefined) return;
  const target = Number(cell.dataset.columnIndex);
  const box = cell.getBoundingClientRect();
  const side = event.clientX - box.left < box.width / 2 ? 'left' : 'right';
  window.columnDragTargetIndex = target;
  window.columnDragTargetSide = side;
  if (target !== window.columnDragSourceIndex) cell.classList.add('drag-target-indicator-' + side);
}

function clearColumnDragMarks() {
  for (const header of columnDragHeaderCells()) {
    header.classList.remove(...COLUMN_DRAG_TARGET_CLASSES, 'column-currently-dragged');
  }
  for (const handle of document.querySelectorAll('.column-drag-handle.is-grabbing')) {
    handle.classList.remove('is-grabbing');
  }
}

function handlePhysicalColumnMouseUp() {
  window.removeEventListener('mousemove', handlePhysicalColumnMouseMove);
  window.removeEventListener('mouseup', handlePhysicalColumnMouseUp);
  clearColumnDragMarks();
  const source = window.columnDragSourceIndex;
  const target = window.columnDragTargetIndex;
  const side = window.columnDragTargetSide;
  window.columnDragSourceIndex = null;
  window.columnDragTargetIndex = null;
  window.columnDragTargetSide = 'left';
  if (source === null || target === null || source === target) return;
  const finalIndex = columnDropFinalIndex(source, target, side);
  if (finalIndex !== source) triggerMoveColumn(source, finalIndex);
}

// A run of one-place moves, each waiting for the answer of the one before.
// The table is taken once, so a table picked meanwhile is never moved.
async function triggerMoveColumn(source, finalIndex) {
  const start = Number(source);
  const end = Number(finalIndex);
  if (end === start) return;
  const direction = end > start ? 1 : -1;
  const steps = Math.abs(end - start);
  const table = selectedTableName();
  showNotification('Reordering structural database matrix... ⚙️', 'success');
  let position = start;
  let failed = false;
  for (let step = 0; step < steps; step += 1) {
    try {
      await bridgeInvoke(PAGE_COMMANDS.moveColumn, { table, index: position, direction });
    } catch (error) {
      showNotification('Column Move Error: ' + error, 'error');
      failed = true;
      break;
    }
    refreshUI();
    position += direction;
  }
  if (!failed) showNotification('Column repositioned successfully!', 'success');
  refreshUI();
}

// ---- page actions -------------------------------------------------------------------------

registerPageActions('click', {
  'builder.add-column': () => triggerAddColumn(),
  'builder.save-column': () => saveColumnStructure(),
  'builder.cancel': () => cancelColumnBuilding(),
  'builder.edit-column': (node) => startColumnEdit(Number(node.dataset.column)),
  'builder.save-alter': (node) => saveAlteredColumn(Number(node.dataset.column)),
  'builder.cancel-alter': () => cancelColumnEdit(),
});

registerPageActions('change', {
  'builder.type-change': (node) => checkStructureTypeChange(node.value),
  'builder.attribute-change': (node) => checkAttributeTypeChange(node.value),
  'builder.edit-type-change': (node) => checkHeaderEditorTypeChange(Number(node.dataset.column), node.value),
});

registerPageActions('mousedown', {
  'builder.drag-start': (node, event) => startPhysicalColumnDrag(Number(node.dataset.column), event),
});
