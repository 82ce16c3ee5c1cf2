#!/usr/bin/python3
"""What a person waits for in the real window with a large table, beside the
native command that does the same work:

- an import through the File menu's entry, from the dialog closed (answered
  at once from the test queue) to the grid drawn with the imported table,
  beside the same import command alone in the command harness (its reply in
  the page's form, as the window asks for it);
- a row saved from the row editor, from the save press to the grid drawn
  again, beside the same update command alone in the harness;
- a workspace opened from the list, from the click to the tree listing its
  table, beside the same open command alone in the harness;
- the table shown from the tree, from the click on its name to the grid
  counting all its rows;
- the memory of the web process and of the program with the table shown,
  and their peaks, beside both at the login screen.

Repetitions are interleaved: harness, window, harness, window. Needs an X
display (run under xvfb-run); starts its own window manager; private
folders and a test file key.

  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/window_road_bench.py \\
    --program build/default/src/host/tavindb-studio-automation \\
    --harness build/default/tavindb-ipc-harness [ROWS...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from startup_bench import Subject, descendants, private_env, start_window_manager, stop  # noqa: E402
from window_search_bench import ADMIN, STARTED, dump_text, sign_in  # noqa: E402

SIZES = (100000, 1000000)
IMPORTS = 3
SAVES = 5
OPENS = 3
LONG = 600.0

# Targets: the window's wait against the command alone.
IMPORT_RATIO = 1.2
OPEN_RATIO = 1.3
TREE_TABLE_MS = 100.0
SAVE_RATIO, SAVE_EXTRA_MS = 1.0, 30.0
WEB_MEMORY_MB = 1024.0

NEW_WORKSPACE = """
    const [name, done] = [arguments[0], arguments[arguments.length - 1]];
    resetView();
    selectTableOnly(null);
    bridgeInvoke(PAGE_COMMANDS.createNewDbFile, {filename: name})
        .then(s => { renderUIFromData(s); done('ok'); }, e => done(String(e)));"""
# The File menu's import entry, timed to the grid showing its rows, its
# status line counting all of them (the page holds only the shown ones).
IMPORT_THROUGH_MENU = """
    const [rows, done] = [arguments[0], arguments[arguments.length - 1]];
    const main = document.getElementById('main-workspace');
    const t0 = performance.now();
    const drawn = () => {
        const status = main.querySelector('.grid-status');
        return !!status && status.textContent.replace(/\\D/g, '').endsWith(String(rows)) &&
            selectedTable === 'bench';
    };
    const observer = new MutationObserver(() => {
        if (!drawn()) return;
        observer.disconnect();
        void document.body.offsetHeight;
        done(performance.now() - t0);
    });
    observer.observe(main, {childList: true, subtree: true});
    triggerMySQLImportDialog();"""
# The page's view as the import leaves it: what the harness's own import is
# asked to answer, so that both write the same answer.
PAGE_VIEW = {"table": "", "search": "", "limit": 50}
OPEN_EDITOR = """
    const done = arguments[arguments.length - 1];
    startInlineEdit(0);
    const wait = () => document.querySelector('#main-workspace tr.row-editing-active')
        ? done('ok') : setTimeout(wait, 5);
    wait();"""
# The editor's save button, timed to the grid drawn again without it.
SAVE_ROW = """
    const [text, done] = [arguments[0], arguments[arguments.length - 1]];
    const main = document.getElementById('main-workspace');
    const field = main.querySelector('tr.row-editing-active [data-column="username"]');
    field.value = text;
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
        if (main.querySelector('tr.row-editing-active')) return;
        const first = main.querySelector('tbody tr td:nth-child(2)');
        if (!first || first.textContent !== text) return;
        observer.disconnect();
        void document.body.offsetHeight;
        done(performance.now() - t0);
    });
    observer.observe(main, {childList: true, subtree: true});
    main.querySelector('tr.row-editing-active button[data-action="grid.save-row"]').click();"""


# A workspace's entry in the list, timed to the tree listing its table
# again (opening clears the tree at once).
OPEN_FROM_LIST = """
    const [name, done] = [arguments[0], arguments[arguments.length - 1]];
    const item = [...document.querySelectorAll('[data-action="tree.select-db"]')]
        .find(node => String(node.dataset.workspace).replace(/\\.tdb$/i, '') === name);
    if (!item) { done('no list entry for ' + name); return; }
    const tree = document.getElementById('sidebar-tables');
    const t0 = performance.now();
    const drawn = () => window.currentActiveDatabase &&
        String(window.currentActiveDatabase).replace(/\\.tdb$/i, '') === name &&
        tree.querySelector('[data-action="tree.toggle-table"][data-table="bench"]') !== null;
    const observer = new MutationObserver(() => {
        if (!drawn()) return;
        observer.disconnect();
        void document.body.offsetHeight;
        done(performance.now() - t0);
    });
    observer.observe(document.body, {childList: true, subtree: true});
    item.click();"""
# The table's name in the tree, timed to the grid counting all its rows.
TABLE_FROM_TREE = """
    const [rows, done] = [arguments[0], arguments[arguments.length - 1]];
    const main = document.getElementById('main-workspace');
    const entry = document.querySelector('#sidebar-tables [data-action="tree.toggle-table"][data-table="bench"]');
    if (!entry) { done('no tree entry'); return; }
    const t0 = performance.now();
    const drawn = () => {
        const status = main.querySelector('.grid-status');
        return !!status && status.textContent.replace(/\\D/g, '').endsWith(String(rows)) &&
            selectedTable === 'bench';
    };
    const observer = new MutationObserver(() => {
        if (!drawn()) return;
        observer.disconnect();
        void document.body.offsetHeight;
        done(performance.now() - t0);
    });
    observer.observe(main, {childList: true, subtree: true});
    entry.click();"""


class Harness:
    """The command harness over its own data folder; requests with the
    page's view where they answer a snapshot."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        text=True, bufsize=1)

    def request(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the harness ended")
            if line.startswith("{"):
                answer = json.loads(line)
                if "err" in answer:
                    raise RuntimeError(f"{message}: {answer['err']}")
                return answer["ok"]

    def timed(self, message):
        started = time.monotonic()
        self.request(message)
        return (time.monotonic() - started) * 1000.0

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


def memory_of(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0]) / 1024.0
    return figures


def process_named(pids, prefix):
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith(prefix):
                    return pid
        except OSError:
            pass
    return None


def bench_size(driver, harness, dump, queue, rows, driver_pid, login_memory):
    figures = {"rows": rows, "import_native": [], "import_window": [], "save_native": [], "save_window": [],
               "open_native": [], "open_window": [], "tree_table": [], "login_memory": login_memory}
    harness.request({"cmd": "create_new_db_file_command", "args": {"filename": f"road-{rows}.tdb"}})
    for rep in range(IMPORTS):
        harness.request({"cmd": "create_new_db_file_command", "args": {"filename": f"road-{rows}-{rep}.tdb"}})
        harness.request({"dialog": [dump]})
        figures["import_native"].append(harness.timed(
            {"cmd": "import_mysql_command", "args": {"activeTable": "bench"}, "generation": 0, "view": PAGE_VIEW}))

        outcome = driver.execute_async_script(NEW_WORKSPACE, f"road-{rows}-{rep}.tdb")
        if outcome != "ok":
            raise RuntimeError("new workspace: " + outcome)
        with open(queue, "w", encoding="utf-8") as f:
            f.write(dump + "\n")
        figures["import_window"].append(driver.execute_async_script(IMPORT_THROUGH_MENU, rows))
        print(f"window_road_bench: {rows} rows, import {rep + 1} of {IMPORTS}", file=sys.stderr, flush=True)

    family = descendants(driver_pid)
    web = process_named(family, "WebKitWebProces")
    program = process_named(family, "tavindb-studio")
    figures["web_memory"] = memory_of(web) if web else {}
    figures["program_memory"] = memory_of(program) if program else {}

    for rep in range(SAVES):
        text = f"saved {rep}"
        figures["save_native"].append(harness.timed(
            {"cmd": "update_row_command",
             "args": {"table": "bench", "index": 0, "data": json.dumps({"id": "1", "username": text})}}))
        if driver.execute_async_script(OPEN_EDITOR) != "ok":
            raise RuntimeError("the row editor did not open")
        figures["save_window"].append(driver.execute_async_script(SAVE_ROW, text))

    for rep in range(OPENS):
        name = f"road-{rows}-{rep % IMPORTS}"
        figures["open_native"].append(harness.timed(
            {"cmd": "select_db_command", "args": {"filename": name}, "generation": 0, "view": PAGE_VIEW}))
        opened = driver.execute_async_script(OPEN_FROM_LIST, name)
        if isinstance(opened, str):
            raise RuntimeError("open from the list: " + opened)
        figures["open_window"].append(opened)
        shown = driver.execute_async_script(TABLE_FROM_TREE, rows)
        if isinstance(shown, str):
            raise RuntimeError("table from the tree: " + shown)
        figures["tree_table"].append(shown)
    return figures


def report(results):
    print(f"the real window beside the command alone, medians (ms; {IMPORTS} imports, {SAVES} saves interleaved):")
    for r in results:
        imp_n, imp_w = statistics.median(r["import_native"]), statistics.median(r["import_window"])
        save_n, save_w = statistics.median(r["save_native"]), statistics.median(r["save_window"])
        web, prog = r["web_memory"], r["program_memory"]
        print(f"  {r['rows']:,} rows:")
        verdict = "met" if imp_w <= IMPORT_RATIO * imp_n else "MISSED"
        print(f"    import: command {imp_n:.0f}, menu to grid {imp_w:.0f} ({imp_w / imp_n:.2f}x; "
              f"target at most {IMPORT_RATIO}x: {verdict})")
        bound = SAVE_RATIO * save_n + SAVE_EXTRA_MS
        verdict = "met" if save_w <= bound else "MISSED"
        print(f"    save: command {save_n:.1f}, press to grid {save_w:.1f} (target at most "
              f"{SAVE_RATIO}x + {SAVE_EXTRA_MS:.0f} = {bound:.1f}: {verdict})")
        open_n, open_w = statistics.median(r["open_native"]), statistics.median(r["open_window"])
        verdict = "met" if open_w <= OPEN_RATIO * open_n else "MISSED"
        print(f"    open from the list: command {open_n:.0f}, click to tree {open_w:.0f} ({open_w / open_n:.2f}x; "
              f"target at most {OPEN_RATIO}x: {verdict})")
        tree = statistics.median(r["tree_table"])
        verdict = "met" if tree <= TREE_TABLE_MS else "MISSED"
        print(f"    table from the tree: {tree:.0f} ms, most {max(r['tree_table']):.0f} "
              f"(target at most {TREE_TABLE_MS:.0f} ms: {verdict})")
        web_login, prog_login = r["login_memory"]
        if web:
            verdict = "met" if web["VmRSS"] <= WEB_MEMORY_MB else "MISSED"
            print(f"    web process: {web['VmRSS']:.0f} MB, peak {web['VmHWM']:.0f} MB "
                  f"(target at most {WEB_MEMORY_MB:.0f} MB: {verdict}); signed in before the import: "
                  f"{web_login.get('VmRSS', 0):.0f} MB")
        if prog:
            print(f"    program: {prog['VmRSS']:.0f} MB, peak {prog['VmHWM']:.0f} MB; signed in before the import: "
                  f"{prog_login.get('VmRSS', 0):.0f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="tavindb-studio-automation")
    parser.add_argument("--harness", required=True, help="tavindb-ipc-harness")
    parser.add_argument("rows", nargs="*", type=int, help="table sizes (default: 100000 1000000)")
    args = parser.parse_args()
    sizes = [n for n in args.rows if n > 0] or list(SIZES)
    if not os.environ.get("DISPLAY"):
        sys.exit("window_road_bench: no X display; run under xvfb-run")

    # A real disk, as the saves need: not a memory file system.
    base = os.environ.get("TMPDIR") or "/var/tmp"
    with tempfile.TemporaryDirectory(prefix="tavin-window-road-bench-", dir=base) as root:
        window_manager = start_window_manager(private_env(root, "wm"))
        harness = Harness(os.path.abspath(args.harness), private_env(root, "harness"))
        try:
            harness.request({"cmd": "initialize_root_account_command", "args": ADMIN})
            env = private_env(root, "program")
            queue = os.path.join(root, "dialog-answers")
            env["TAVIN_TEST_DIALOG_ANSWERS"] = queue
            results = []
            subject = Subject("the program", os.path.abspath(args.program), "tavindb-studio", env, STARTED)

            def run(driver):
                driver.set_script_timeout(LONG)
                sign_in(driver)
                family = descendants(subject_driver_pid[0])
                web, program = process_named(family, "WebKitWebProces"), process_named(family, "tavindb-studio")
                login_memory = (memory_of(web) if web else {}, memory_of(program) if program else {})
                for rows in sizes:
                    dump = os.path.join(root, f"bench-{rows}.sql")
                    with open(dump, "w", encoding="utf-8") as f:
                        f.write(dump_text(rows))
                    results.append(bench_size(driver, harness, dump, queue, rows, subject_driver_pid[0], login_memory))
                    os.remove(dump)

            # The driver's process is the root of the program's family.
            subject_driver_pid = [None]
            original_popen = subprocess.Popen

            def remembering_popen(*a, **k):
                process = original_popen(*a, **k)
                if a and a[0] and "WebKitWebDriver" in str(a[0][0]):
                    subject_driver_pid[0] = process.pid
                return process
            subprocess.Popen = remembering_popen
            try:
                subject.run(then=run)
            finally:
                subprocess.Popen = original_popen
        finally:
            harness.close()
            stop(window_manager)
    report(results)


if __name__ == "__main__":
    main()
