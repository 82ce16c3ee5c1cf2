'use strict';
// The user manager: the administrator's list of accounts with their roles,
// the create form, role changes, password resets and deletion. The native
// side enforces every account rule; the page only protects the account
// named "admin" from its own controls and shows the native refusals as they
// come. Account names travel in data attributes and closures, never in
// markup or script text, so any name acts on exactly its own account.

// Shown by its exact name, whoever is logged in: no role change, no reset,
// no removal from the page.
const USERS_PROTECTED_ACCOUNT = 'admin';

// The create form's role choices; the first is preselected.
const USERS_NEW_ROLE_CHOICES = [
  ['admin', 'Admin (All Access)'],
  ['su', 'SU (No User Manager)'],
  ['user', 'User (Workspace Only)'],
  ['guest', 'Guest (Read-Only)'],
];

// The role select of an account row. A stored role that is none of these
// leaves no option selected, so the select shows the first one.
const USERS_ROW_ROLE_CHOICES = [
  ['admin', 'ADMIN'],
  ['su', 'SU'],
  ['user', 'USER'],
  ['guest', 'GUEST'],
];

function openUserManager() {
  showUserManager();
  refreshUI();
}

// Drawn by the render while the marker is selected; the tree and the menu
// bar keep what the render before drew.
function renderUserManagerView() {
  const title = document.getElementById('current-table-title');
  if (title) title.textContent = 'Security & User Management Panel';
  const actions = document.getElementById('bottom-actions');
  if (actions) actions.hidden = true;
  bridgeInvoke(PAGE_COMMANDS.getAllUsers, {}).then(
    (accounts) => {
      replaceContent(document.getElementById('main-workspace'),
        buildUsersCreateBox(),
        buildUsersAccountsSection(Array.isArray(accounts) ? accounts : []));
    },
    (error) => showNotification('User Fetch Refusal: ' + error, 'error'));
}

function buildUsersLabelledField(label, field) {
  return buildElement('div', { className: 'users-field' }, [
    buildElement('label', { className: 'users-field-label', for: field.id, text: label }),
    field,
  ]);
}

function buildUsersCreateBox() {
  const roleSelect = buildElement('select', { className: 'users-input users-role-choice', id: 'new-user-role' },
    USERS_NEW_ROLE_CHOICES.map(([value, label], index) =>
      buildElement('option', { value, text: label, selected: index === 0 })));
  return buildElement('section', { className: 'users-create-box' }, [
    buildElement('h3', { className: 'users-create-heading', text: '➕ Create New User Account' }),
    buildElement('div', { className: 'users-create-row' }, [
      buildUsersLabelledField('[IDENTITY_NODE]::', buildElement('input', {
        className: 'users-input users-text-field', id: 'new-username', type: 'text',
        placeholder: 'e.g. operator', autocomplete: 'off', spellcheck: 'false',
      })),
      buildUsersLabelledField('[PASSKEY_MATRIX]::', buildElement('input', {
        className: 'users-input users-text-field', id: 'new-password', type: 'password',
        placeholder: PASSWORD_MASK, autocomplete: 'new-password',
      })),
      buildUsersLabelledField('[PRIVILEGE_GROUP]::', roleSelect),
      buildElement('button', {
        className: 'btn btn-primary users-create-button', type: 'button', text: '⚡ Create Account',
        dataset: { action: 'users.create' },
      }),
    ]),
  ]);
}

function buildUsersAccountsSection(accounts) {
  const head = buildElement('thead', {}, [buildElement('tr', {}, [
    buildElement('th', { className: 'users-col-name', text: 'Username' }),
    buildElement('th', { className: 'users-col-password', text: 'Password (Encrypted)' }),
    buildElement('th', { className: 'users-col-role', text: 'Privilege Group' }),
    buildElement('th', { className: 'users-col-actions', text: 'Actions' }),
  ])]);
  const body = buildElement('tbody', {}, accounts.map((account) => buildUsersAccountRow(account)));
  return buildElement('section', { className: 'users-accounts' }, [
    buildElement('h3', { className: 'users-accounts-heading', text: '📋 Existing System Accounts' }),
    // The grid's table class: its look and its Ctrl-click copy apply here too.
    buildElement('table', { className: 'data-table users-table' }, [head, body]),
  ]);
}

function buildUsersAccountRow(account) {
  const name = String(account && account.username !== undefined ? account.username : '');
  const role = String(account && account.role !== undefined ? account.role : '');
  const isProtected = name === USERS_PROTECTED_ACCOUNT;

  const roleSelect = buildElement('select', {
    className: 'users-role-select' + (isProtected ? ' users-role-locked' : ''),
    disabled: isProtected,
    dataset: isProtected ? {} : { changeAction: 'users.change-role', username: name },
  }, USERS_ROW_ROLE_CHOICES.map(([value, label]) =>
    buildElement('option', { value, text: label, selected: value === role })));

  const actions = isProtected
    ? [buildElement('span', { className: 'users-protected-tag', text: '[SYSTEM_PROTECTED]' })]
    : [
      buildElement('button', {
        className: 'users-action-button users-reset-button', type: 'button', text: '⚙️ Reset',
        dataset: { action: 'users.reset', username: name },
      }),
      buildElement('button', {
        className: 'users-action-button users-remove-button', type: 'button', text: '🗑️ Remove',
        dataset: { action: 'users.remove', username: name },
      }),
    ];

  return buildElement('tr', { className: 'users-account-row' }, [
    buildElement('td', { className: 'users-name-cell' }, ['👤 ', buildElement('span', { className: 'users-name', text: name })]),
    buildElement('td', { className: 'users-password-cell' }, [
      PASSWORD_MASK + ' ', buildElement('span', { className: 'users-cipher-tag', text: '[AES-256]' }),
    ]),
    buildElement('td', { className: 'users-role-cell' }, [roleSelect]),
    buildElement('td', { className: 'users-actions-cell' }, [
      buildElement('div', { className: 'users-actions' }, actions),
    ]),
  ]);
}

function saveNewUserAccount() {
  const nameField = document.getElementById('new-username');
  const passwordField = document.getElementById('new-password');
  const roleField = document.getElementById('new-user-role');
  if (!nameField || !passwordField || !roleField) return;
  const username = trimWhiteSpace(nameField.value);
  const password = passwordField.value;
  if (username === '' || password === '') {
    window.alert('Please fill in both fields!');
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.saveUser, { username, password, role: roleField.value }).then(
    () => refreshUI(),
    (error) => window.alert(String(error)));
}

function updateExistingUserRole(username, role) {
  bridgeInvoke(PAGE_COMMANDS.updateUserRole, { username, role }).then(
    () => refreshUI(),
    (error) => window.alert(String(error)));
}

// ---- password reset dialog ------------------------------------------------------
// Built once, on first use, below the other dialogs.

function usersResetPasswordModal() {
  const existing = document.getElementById('reset-password-modal');
  if (existing) return existing;
  const modal = buildElement('div', { className: 'modal-overlay', id: 'reset-password-modal', hidden: true }, [
    buildElement('div', { className: 'modal-box reset-modal-box' }, [
      buildElement('div', { className: 'modal-title reset-modal-title', id: 'reset-modal-title', text: '⚙️ Reset User Password' }),
      buildElement('input', { id: 'reset-target-username', type: 'hidden', value: '' }),
      buildElement('label', { className: 'modal-label', for: 'reset-new-password', text: 'New Temporary Password' }),
      buildElement('input', {
        className: 'modal-input', id: 'reset-new-password', type: 'password',
        placeholder: 'Enter new password...', autocomplete: 'new-password',
      }),
      buildElement('div', { className: 'reset-success-msg', id: 'reset-success-msg', hidden: true }),
      buildElement('div', { className: 'modal-buttons reset-modal-buttons' }, [
        buildElement('button', {
          className: 'btn btn-secondary', id: 'btn-reset-cancel', type: 'button', text: 'Cancel',
          dataset: { action: 'users.reset-close' },
        }),
        buildElement('button', {
          className: 'btn btn-primary', id: 'btn-reset-save', type: 'button', text: '⚡ Update Password',
          dataset: { action: 'users.reset-save' },
        }),
      ]),
    ]),
  ]);
  document.body.append(modal);
  return modal;
}

// Opens the dialog for one account, always in its editing state.
function triggerResetUserPassword(username) {
  const modal = usersResetPasswordModal();
  const name = String(username);
  document.getElementById('reset-target-username').value = name;
  document.getElementById('reset-modal-title').textContent = '⚙️ Reset Password for: ' + name;
  const password = document.getElementById('reset-new-password');
  password.value = '';
  const success = document.getElementById('reset-success-msg');
  success.hidden = true;
  success.textContent = '';
  document.getElementById('btn-reset-save').hidden = false;
  document.getElementById('btn-reset-cancel').textContent = 'Cancel';
  modal.hidden = false;
  password.focus();
}

function saveNewResetPassword() {
  const username = document.getElementById('reset-target-username').value;
  // Blanks are a password; only the empty text is refused.
  const password = document.getElementById('reset-new-password').value;
  if (password === '') {
    window.alert('Password cannot be empty!');
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.resetUserPassword, { username, password }).then(
    () => {
      const success = document.getElementById('reset-success-msg');
      success.textContent = "✅ Password for '" + username + "' updated successfully!";
      success.hidden = false;
      document.getElementById('btn-reset-save').hidden = true;
      document.getElementById('btn-reset-cancel').textContent = 'Close';
    },
    (error) => window.alert('Reset Error: ' + error));
}

function closeResetPasswordModal() {
  usersResetPasswordModal().hidden = true;
  refreshUI();
}

// The delete confirmation's own button sends the deletion.
function triggerDeleteUserAccount(username) {
  const name = String(username);
  openConfirmDeleteModal('user', name,
    "Are you sure you want to completely remove the user account '" + name + "'? This action cannot be undone.");
}

registerPageActions('click', {
  'users.create': () => saveNewUserAccount(),
  'users.reset': (node) => triggerResetUserPassword(node.dataset.username),
  'users.remove': (node) => triggerDeleteUserAccount(node.dataset.username),
  'users.reset-save': () => saveNewResetPassword(),
  'users.reset-close': () => closeResetPasswordModal(),
});

registerPageActions('change', {
  'users.change-role': (node) => updateExistingUserRole(node.dataset.username, node.value),
});
