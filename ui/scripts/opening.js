'use strict';
// Opening any workspace file and importing a dump file, both through the
// native open-file dialog. The native command shows the dialog and answers
// only once it has closed; a closed dialog without a choice comes back as
// a cancelled error and is not worth a notice.

function triggerOpenDatabaseDialog() {
  showNotification('Opening secure database explorer... 🔑🌌', 'success');
  bridgeInvoke(PAGE_COMMANDS.browseAndOpenDb, {}).then(
    (snapshot) => {
      showNotification('Database decrypted and loaded successfully!', 'success');
      selectTableOnly(null);
      renderUIFromData(snapshot);
    },
    (error) => {
      if (errorKindOf(error) === 'cancelled') return;
      showNotification('Load Error: ' + error, 'error');
    });
}

// The first table of the page's view in the script's own key order
// (array-index names first, ascending), or null for none.
function firstImportedTableName() {
  const names = Object.keys(pageViewTables);
  return names.length > 0 ? names[0] : null;
}

function triggerMySQLImportDialog() {
  if (isBlankText(window.currentActiveDatabase)) {
    showNotification('Import Error: Please open or create a database workspace first.', 'error');
    return;
  }
  showNotification('Opening secure file explorer... 🧠🛡️', 'success');
  // The user-manager marker is no table: a dump without a CREATE TABLE line
  // must not land in a table named after it.
  bridgeInvoke(PAGE_COMMANDS.importMysql, { activeTable: selectedTableName() }).then(
    (snapshot) => {
      acceptWorkspaceSnapshot(snapshot);
      if (snapshot && snapshot.current_db) selectTableOnly(firstImportedTableName());
      renderUIFromData(snapshot);
      refreshUI();
      showNotification('Migration successful! Data structures populated.', 'success');
    },
    (error) => {
      if (errorKindOf(error) === 'cancelled') return;
      showNotification('Migration Error: ' + error, 'error');
    });
}
