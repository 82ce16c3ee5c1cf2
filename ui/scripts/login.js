'use strict';
// Access in the page: the start-up check between the first-run and login
// screens, login, first run, logout, the profile panel and the reopening of
// the last used workspace. The native side checks every role again; the page
// only hides or refuses controls.

function showLoginScreen() {
  document.getElementById('login-screen').hidden = false;
  document.getElementById('setup-wizard-screen').hidden = true;
}

function showSetupScreen() {
  document.getElementById('setup-wizard-screen').hidden = false;
  document.getElementById('login-screen').hidden = true;
}

// The host loads the page with this mark after the page's web process
// ended; the login screen says so once. The mark goes at once, so that a
// later load of the page says nothing.
const PAGE_RESTARTED_MARK = '#web-process-ended';
let pageWasRestarted = location.hash === PAGE_RESTARTED_MARK;
if (pageWasRestarted) history.replaceState(null, '', location.pathname + location.search);

function tellOfRestartOnce() {
  if (!pageWasRestarted) return;
  pageWasRestarted = false;
  setLoginError('The page was restarted after its web process ended; sign in again.');
}

// Asks the native side whether any account exists yet; the promise settles
// once the screen is chosen. The login screen stands from the page's load
// on, so a login can be answered before the check is: the person is in
// then, and the check's answer leaves the screens as they are.
function checkSystemInitialization() {
  const signedIn = () => currentLoggedInUser !== '';
  return bridgeInvoke(PAGE_COMMANDS.checkIfSystemIsEmpty, {}).then(
    (empty) => {
      if (signedIn()) return;
      if (empty === true) {
        console.log('TavinDB Shield: No master admin found. Displaying Setup Wizard interface.');
        showSetupScreen();
      } else {
        console.log('TavinDB Shield: Admin configuration detected. Launching login gate.');
        showLoginScreen();
        tellOfRestartOnce();
      }
    },
    (error) => {
      if (signedIn()) return;
      console.warn('Security handshake delayed, routing to default login:', error);
      showLoginScreen();
      tellOfRestartOnce();
    });
}

// The title bar's badge and Logout for a signed-in user.
function showSignedInUser(username, role) {
  const badge = document.getElementById('titlebar-user-display');
  badge.textContent = '👤 ' + username + ' (' + role + ')';
  badge.hidden = false;
  document.getElementById('titlebar-logout').hidden = false;
}

// After a login or the first run: the first snapshot, and 50 ms later the
// workspace last picked in the list.
function enterWorkbench() {
  refreshUI();
  let stored = null;
  try {
    stored = localStorage.getItem(LAST_USED_WORKSPACE_KEY);
  } catch (error) {
    console.warn('Last used workspace unavailable:', error);
  }
  if (stored) setTimeout(() => triggerSelectDatabase(stored), 50);
}

function setLoginError(text) {
  const line = document.getElementById('login-error-msg');
  line.textContent = text;
  line.hidden = text === '';
}

function triggerLoginCheck() {
  const username = trimWhiteSpace(document.getElementById('login-user').value);
  const password = document.getElementById('login-pass').value;
  setLoginError('');
  if (username === '' || password === '') {
    setLoginError('⚠️ Please fill in both fields.');
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.verifyLogin, { username, password }).then(
    (role) => {
      if (role === 'none') {
        setLoginError('⚠️ Access Denied: Invalid credentials.');
        showNotification('Access Denied: Invalid username or password.', 'error');
        return;
      }
      currentUserRole = role;
      currentLoggedInUser = username;
      showSignedInUser(username, role);
      document.getElementById('login-screen').hidden = true;
      showNotification('Welcome back, ' + username + '! Login successful.', 'success');
      enterWorkbench();
    },
    (error) => {
      setLoginError('⚠️ Auth Error: ' + error);
      showNotification('Auth Error: ' + error, 'error');
    });
}

function executeFirstTimeSetup() {
  const username = trimWhiteSpace(document.getElementById('setup-admin-username').value);
  const password = document.getElementById('setup-admin-password').value;
  const confirmation = document.getElementById('setup-admin-confirm').value;
  if (username === '' || password === '') {
    showNotification('Please fill out all fields ⚠️', 'error');
    return;
  }
  if (password !== confirmation) {
    showNotification('Passwords do not match! ❌', 'error');
    return;
  }
  if (password.length < 6) {
    showNotification('Password must be at least 6 characters long 🔑', 'error');
    return;
  }
  bridgeInvoke(PAGE_COMMANDS.initializeRootAccount, { username, password }).then(
    (result) => {
      if (result && result.success === true) {
        showNotification('Root security core successfully initialized! 🛡️', 'success');
        document.getElementById('setup-wizard-screen').hidden = true;
        currentUserRole = 'admin';
        currentLoggedInUser = username;
        showSignedInUser(username, 'admin');
        enterWorkbench();
      } else {
        showNotification((result && result.message) || 'Setup failed', 'error');
      }
    },
    (error) => {
      console.error('Invoke error:', error);
      showNotification('Backend security initialization failed 🛑', 'error');
    });
}

function triggerLogout() {
  bridgeInvoke(PAGE_COMMANDS.logout).catch((error) => console.error('Logout session cleanup failed:', error));
  currentUserRole = 'guest';
  currentLoggedInUser = '';
  document.getElementById('login-user').value = '';
  document.getElementById('login-pass').value = '';
  document.getElementById('titlebar-logout').hidden = true;
  document.getElementById('titlebar-user-display').hidden = true;
  document.getElementById('login-screen').hidden = false;
  selectTableOnly('');
  replaceContent(document.getElementById('main-workspace'),
    buildElement('div', { className: 'welcome-screen', text: 'Please log in to browse databases.' }));
  document.getElementById('bottom-actions').hidden = true;
  replaceContent(document.getElementById('sidebar-tables'),
    buildElement('div', { className: 'tree-logged-out', text: 'Logged out.' }));
}

const ROLE_RIGHTS = {
  admin: '🏆 Full Root Access: You can modify data, database files, structure schemas, and manage user security.',
  su: '⚡ Super User Access: You can modify data, file storage, and table schemas, but you are restricted from User Management.',
  user: '📝 Workspace Operator: You can insert, edit, and remove table data, but you cannot alter schemas or database files.',
  guest: '👁️ Read-Only Session: You have look-up permissions to search data, but all modification and creation actions are locked.',
};

function toggleProfileInfoPopup() {
  const rights = ownValue(ROLE_RIGHTS, currentUserRole) ?? 'Unknown Clearance Level.';
  selectTableOnly('');
  replaceContent(document.getElementById('main-workspace'),
    buildElement('div', { className: 'profile-card' }, [
      buildElement('h3', { className: 'profile-heading', text: '👤 Active Profile Information' }),
      buildElement('p', { className: 'profile-line' }, [
        'Username: ', buildElement('span', { className: 'profile-user', text: currentLoggedInUser }),
      ]),
      buildElement('p', { className: 'profile-line' }, [
        'Privilege Level: ', buildElement('span', { className: 'profile-role', text: currentUserRole }),
      ]),
      buildElement('div', { className: 'profile-rules' }, [
        buildElement('b', { text: 'System Access Rules:' }), buildElement('br'), rights,
      ]),
      buildElement('button', {
        className: 'btn btn-secondary profile-close', type: 'button', text: 'Close Profile View',
        dataset: { action: 'profile.close' },
      }),
    ]));
}

registerPageActions('click', {
  'login.submit': () => triggerLoginCheck(),
  'login.setup': () => executeFirstTimeSetup(),
  'login.logout': () => triggerLogout(),
  'profile.open': () => toggleProfileInfoPopup(),
  'profile.close': () => refreshUI(),
});
