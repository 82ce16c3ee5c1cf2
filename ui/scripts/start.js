'use strict';
// Start-up: once the document has loaded the title bar is wired, and 200 ms
// later the start-up check decides between the first-run and login screens.
function startTavinPage() {
  setupWindowControls();
  setTimeout(checkSystemInitialization, 200);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startTavinPage);
} else {
  startTavinPage();
}
