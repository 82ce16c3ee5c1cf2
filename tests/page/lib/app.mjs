// One running "application" for a page test: a command harness child with
// its own data, config and home folders and file key, and a loopback HTTP
// server that serves ui/ and hands each POST /invoke body (the bridge's
// message text) to the harness as one line, answering with the harness's
// reply line.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = process.env.TAVINDB_UI_DIR || path.resolve(here, '../../../ui');

// The harness's file key, and its data folder under the harness's folder.
export const FILE_KEY = 'page-test-file-key';
export function dataFolder(dir) {
  return path.join(dir, 'data', 'ambervalesoft.tavindb');
}

export function harnessPath() {
  const p = process.env.TAVINDB_IPC_HARNESS;
  if (!p) {
    throw new Error('TAVINDB_IPC_HARNESS must name the tavindb-ipc-harness program (ctest sets it)');
  }
  return p;
}

// The build's version (CTest passes CMake's project() version): the server
// fills it in where the page's source shows it, as the page packer does
// for the program.
export function buildVersion() {
  const v = process.env.TAVINDB_VERSION;
  if (!v) throw new Error('TAVINDB_VERSION must hold the build\'s version (ctest sets it)');
  return v;
}
const VERSION_PLACEHOLDER = '@TAVIN_VERSION@';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

// The command harness as a child process: request(obj) writes one line and
// resolves with the parsed answer line. Progress lines ("TavinDB: ...") are
// kept in `progress`.
class Harness {
  constructor(dir) {
    this.progress = [];
    this.stderr = '';
    this.pending = [];
    // Its error lines say their kind, which the page's transport hands on.
    this.child = spawn(harnessPath(), ['--error-kinds'], {
      cwd: dir,
      // A clean environment: nothing of the real home reaches the harness.
      env: {
        PATH: process.env.PATH || '/usr/bin:/bin',
        HOME: path.join(dir, 'home'),
        XDG_DATA_HOME: path.join(dir, 'data'),
        XDG_CONFIG_HOME: path.join(dir, 'config'),
        TAVIN_ENCRYPTION_KEY: FILE_KEY,
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.exited = once(this.child, 'exit').then(([code, signal]) => {
      this.exit = { code, signal };
      const error = new Error(`harness ended (code ${code}, signal ${signal}): ${this.stderr}`);
      for (const p of this.pending.splice(0)) p.reject(error);
      return this.exit;
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    if (!line.startsWith('{')) {
      this.progress.push(line);
      return;
    }
    const p = this.pending.shift();
    if (p) p.resolve(line);
  }

  // Sends one line and resolves with the answer line as text.
  requestLine(text) {
    if (this.exit) return Promise.reject(new Error(`harness has ended: ${this.stderr}`));
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      // JSON allows blanks between tokens; a raw line break cannot be inside a string.
      this.child.stdin.write(text.replace(/[\r\n]/g, ' ') + '\n');
    });
  }

  async request(obj) {
    return JSON.parse(await this.requestLine(JSON.stringify(obj)));
  }

  async stop() {
    if (!this.exit) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}

async function serveFile(res, urlPath) {
  const name = urlPath === '/' ? '/index.html' : urlPath;
  const file = path.resolve(uiDir, '.' + decodeURIComponent(name));
  if (!file.startsWith(uiDir + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    let body = await readFile(file);
    if (['.html', '.js'].includes(path.extname(file)) && body.includes(VERSION_PLACEHOLDER)) {
      body = Buffer.from(body.toString('utf8').replaceAll(VERSION_PLACEHOLDER, buildVersion()), 'utf8');
    }
    res.writeHead(200, { 'Content-Type': contentTypes[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
}

// Starts a harness and its server. The caller must await close().
// beforeStart({ dir, dataDir }) may put files in place first: the harness
// reads its data folder once, when it starts.
export async function startApp({ beforeStart } = {}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tavindb-page-'));
  if (beforeStart) {
    try {
      await beforeStart({ dir, dataDir: dataFolder(dir) });
    } catch (error) {
      await rm(dir, { recursive: true, force: true });
      throw error;
    }
  }
  let harness = new Harness(dir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/invoke') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => { body += chunk; });
      req.on('end', () => {
        harness.requestLine(body).then(
          (line) => {
            res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
            res.end(line);
          },
          (error) => {
            res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
            res.end(String(error.message));
          });
      });
      return;
    }
    if (req.method === 'GET') {
      serveFile(res, url.pathname);
      return;
    }
    res.writeHead(405).end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/index.html`,
    origin: `http://127.0.0.1:${port}`,
    dir,
    get harness() { return harness; },
    request: (obj) => harness.request(obj),
    // Ends the harness and starts a new one on the same folders, as a
    // restart of the program does: the page's storage stays, nothing of the
    // native state does.
    async restartHarness() {
      await harness.stop();
      harness = new Harness(dir);
    },
    async close() {
      server.closeAllConnections();
      server.close();
      await harness.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}
