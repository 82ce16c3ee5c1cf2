// Debian's Chromium driven by playwright-core, with the application's own
// bridge script put into every page before the page's scripts, talking to
// the loopback server instead of the window host.
import { readFile } from 'node:fs/promises';
import path from 'node:path';

import { uiDir } from './app.mjs';

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(
      'playwright-core is not installed in tests/page: run scripts/install-deps ' +
      `(npm install with PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1). ${error.message}`);
  }
}

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// The transport the bridge picks up instead of the host's message handler:
// it resolves with the result's JSON text and rejects, as the window host's
// does, with {message: the error text, kind: its kind}.
// It notes the name of every command it sends, in __sentCommands, as it
// sends it, and counts in __answeredCommands the calls whose answer (or
// failure) has come back: the page's own handlers of an answer run in the
// same turn, so once the two counts agree nothing sent is still to be drawn.
function installTransport() {
  window.__sentCommands = [];
  window.__answeredCommands = 0;
  const send = (message) =>
    fetch('/invoke', { method: 'POST', body: message })
      .then((response) => response.text().then((text) => {
        if (!response.ok) throw text;
        return text;
      }))
      .then((line) => {
        // The harness answers {"ok":RESULT} or {"err":TEXT,"kind":KIND};
        // the result's own text goes on as it came, as the window host
        // hands it over.
        if (line.startsWith('{"ok":') && line.endsWith('}')) return line.slice(6, -1);
        const refusal = JSON.parse(line);
        throw { message: refusal.err, kind: refusal.kind };
      });
  globalThis.__tavindbTransport = (message) => {
    let cmd;
    try {
      cmd = JSON.parse(message).cmd;
    } catch {
      cmd = undefined;
    }
    window.__sentCommands.push(cmd);
    return send(message).finally(() => { window.__answeredCommands += 1; });
  };
}

// Keeps a record of the start-up check, as of the notices: __startupCheck
// says whether it has run and whether the page has chosen its screen after
// it (its answer or its failure handled). The login screen stands before
// the check as well, and the check shows it again, so only the record
// tells the two apart. Installed before the page's scripts, it takes its
// place ahead of start-up's own DOMContentLoaded handler, which starts the
// check's timer.
export function recordStartupCheck() {
  window.__startupCheck = { ran: false, settled: false };
  document.addEventListener('DOMContentLoaded', () => {
    const check = window.checkSystemInitialization;
    if (typeof check !== 'function') return;
    window.checkSystemInitialization = function recordedCheck() {
      window.__startupCheck.ran = true;
      const settled = () => { window.__startupCheck.settled = true; };
      return Promise.resolve(check()).then(settled, settled);
    };
  });
}

// Keeps the text of every notice the page shows, so that a test waiting for
// one still finds it when a loaded machine let it fade before the test looked.
function recordNotices() {
  window.__shownNotices = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.classList && node.classList.contains('toast-card')) {
          window.__shownNotices.push({ text: node.textContent, taken: false });
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// Chromium, headless, with a profile of its own that ends with it.
async function launch() {
  const { chromium } = await loadPlaywright();
  const bridge = await readFile(path.join(uiDir, 'bridge.js'), 'utf8');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
  return { browser, bridge };
}

// A context of its own for each page: nothing one test leaves in a context
// (an installed fake clock, granted permissions, stored data) reaches the
// next test's page.
async function newContext(browser) {
  const context = await browser.newContext();
  // Waits are bounds, not measurements: a loaded CI machine runs these pages
  // several times slower than a desk, so give each wait room to finish.
  context.setDefaultTimeout(120_000);
  return context;
}

// A new context with a blank page in it that has the transport, the
// records of notices and of the start-up check, and the bridge in place for
// its first document.
async function preparePage(browser, bridge) {
  const context = await newContext(browser);
  try {
    const page = await context.newPage();
    await page.addInitScript(installTransport);
    await page.addInitScript(recordNotices);
    await page.addInitScript(recordStartupCheck);
    await page.addInitScript({ content: bridge });
    return { context, page };
  } catch (error) {
    await context.close().catch(() => {});
    throw error;
  }
}

// The next test's context and page, made while the current test runs: a
// new context's first page starts a renderer, about a second of a loaded
// machine's time that the test would otherwise wait for. Nothing has been
// loaded in it when it is handed out, so it is as fresh as a new one.
function takeSpare(instance, browser, bridge) {
  const spare = instance.spare ?? preparePage(browser, bridge);
  instance.spare = null;
  return spare;
}

function makeSpare(instance, browser, bridge) {
  if (instance.spare || shared !== instance) return;
  const spare = preparePage(browser, bridge);
  instance.spare = spare;
  // One that fails is dropped; the next openPage makes its own.
  spare.catch(() => { if (instance.spare === spare) instance.spare = null; });
}

// The process's Chromium, shared by every startBrowser() holder: a launch
// costs seconds, and suites of one file run one after another.
let shared = null;

// Ends the shared Chromium once nobody holds it. Deferred to the next turn
// of the event loop so that the next suite's before hook, which runs
// first, takes it over instead of launching another.
function release(instance) {
  instance.holders -= 1;
  if (instance.holders > 0) return;
  instance.ending = setImmediate(() => {
    if (shared === instance) shared = null;
    // Closing the browser closes the spare's context with it.
    instance.spare = null;
    instance.launched.then(({ browser }) => browser.close()).catch(() => {});
  });
}

// A browser for a suite. openPage() opens a page in a new context; the
// `context` property is the context of the page openPage opened last (one
// of the holder's own before that), so a test can grant it permissions or
// open another page beside it. close() closes what this holder opened and
// lets Chromium end when no other holder is left.
export async function startBrowser() {
  if (!shared) {
    const instance = { holders: 0, ending: null, spare: null, launched: launch() };
    shared = instance;
    instance.launched.then(
      ({ browser }) => browser.on('disconnected', () => { if (shared === instance) shared = null; }),
      () => { if (shared === instance) shared = null; });
  }
  const instance = shared;
  instance.holders += 1;
  clearImmediate(instance.ending);
  instance.ending = null;
  let browser;
  let bridge;
  let first;
  try {
    ({ browser, bridge } = await instance.launched);
    first = await newContext(browser);
  } catch (error) {
    release(instance);
    throw error;
  }
  const contexts = new Set([first]);
  let current = first;
  let closed = false;
  return {
    get context() {
      return current;
    },
    // A new page in a new context with the transport and the bridge in
    // place, at `url`. Closing the page closes its context.
    async openPage(url, { beforeGoto } = {}) {
      const { context, page } = await takeSpare(instance, browser, bridge);
      contexts.add(context);
      current = context;
      page.on('close', () => {
        contexts.delete(context);
        if (current === context) current = first;
        context.close().catch(() => {});
      });
      if (beforeGoto) await beforeGoto(page);
      await page.goto(url);
      // After the load, so that the spare does not slow the page this test waits for.
      makeSpare(instance, browser, bridge);
      return page;
    },
    async close() {
      if (closed) return;
      closed = true;
      await Promise.all([...contexts].map((context) => context.close().catch(() => {})));
      release(instance);
    },
  };
}
