#!/usr/bin/python3
"""The grid's live search in the real window: for one table of 8 columns and
1 000, 10 000, 100 000 and 1 000 000 rows, the time from a key pressed in the search
field to the grid redrawn and laid out, beside the snapshot command alone
through the program's own in-process bridge.

The automation build is driven by WebKitWebDriver; keys go to the search
field as WebDriver key events. The page measures itself: the clock starts at
the field's input event and stops once #main-workspace has been rebuilt and
the document laid out again; each keystroke's own snapshot call and its
render are timed around bridgeInvoke and renderUIFromData. The page's share
is each keystroke's cycle less its own call (what the page adds to what the
native side needs). "snapshot alone" is the snapshot command called from the
page without rendering; both calls include the bridge's transport and its
parsing of the reply, as the page waits for them. Medians of 20 keystrokes and 20 calls. Of the
page's share, "render" is renderUIFromData's own time and "layout" the
forced layout after it; "own call" is the keystroke's snapshot call and
"first key" the cycle of the first keystroke into an empty field. The
keystrokes alternate a digit typed and taken away again (past the first two,
each text is one asked a moment before, which the native side answers from
what it kept: "fresh text" is the figure for a text not asked yet); "fresh text"
replaces the whole search text by another digit each time, so that no
search text extends the one before. The native side filters either way; the
page draws the rows it is answered.

Needs an X display (run under xvfb-run) and starts its own window manager
(openbox). Every process it starts is stopped again; the run uses private
home, data, config, cache and runtime folders and a test file key.

  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/window_search_bench.py \\
    --program build/default/src/host/tavindb-studio-automation [ROWS...]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from startup_bench import Subject, private_env, start_window_manager, stop, wait_until  # noqa: E402

SAMPLES = 20
# Single characters, none of which holds another, for searches that filter
# all rows.
FRESH_KEYS = "0234568abcdefghijkmoprstuvw"
SIZES = (1000, 10000, 100000, 1000000)
LONG = float(os.environ.get("BENCH_LONG", "300"))  # upper bound for an import or a render, never a measured time
ADMIN = {"username": "root", "password": "bench-pass"}
CITIES = ("Malmö", "Göteborg", "Stockholm", "Uppsala", "Luleå", "Örebro", "Västerås", "Lund")
# Keystroke to grid redrawn, at most, by table size.
CYCLE_TARGETS_MS = {100000: 50.0, 1000000: 50.0, 10000000: 150.0}

# Either start screen: with an empty store the page shows the first run.
STARTED = """
    const login = document.getElementById('login-screen');
    const setup = document.getElementById('setup-wizard-screen');
    return document.readyState === 'complete' && !!login && !!setup &&
        (!login.hidden || !setup.hidden);"""
LOGIN_SHOWN = """
    const login = document.getElementById('login-screen');
    const setup = document.getElementById('setup-wizard-screen');
    return document.readyState === 'complete' && !!login && !login.hidden && !!setup && setup.hidden;"""
SIGNED_IN = """
    return !document.getElementById('titlebar-user-display').hidden &&
        document.querySelector('#system-menu-bar-container .app-menu-item') !== null;"""
INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__TAVINDB__.invoke(arguments[0], arguments[1])
        .then(v => done(['ok', v]), e => done(['err', String(e)]));"""

# The in-page probes, shared with bench/page/search_bench.mjs.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "page", "search_probes.js")) as _probes:
    INSTALL_PROBES = _probes.read()
ARM = "window.__benchArm();"
RESULT = """
    const done = arguments[arguments.length - 1];
    window.__benchResult.then(done, e => done({error: String(e)}));"""
SHOW_TABLE = """
    showTable('bench');
    setSearchText('');
    refreshUI();"""
# The grid drawn with its status line counting all rows: at once, from the
# first answer (the page holds only the rows it shows).
TABLE_SHOWN = """
    const status = document.querySelector('#main-workspace .grid-status');
    return !!status && !!status.querySelector('b') && status.textContent.includes(' of ') &&
        status.textContent.replace(/\\D/g, '').endsWith(String(arguments[0]));"""
SNAPSHOTS_ALONE = """
    const [count, done] = [arguments[0], arguments[arguments.length - 1]];
    (async () => {
        const times = [];
        for (let i = 0; i < count; ++i) {
            const t0 = performance.now();
            // As a keystroke asks: the shown view, of no generation held.
            await window.__TAVINDB__.invoke(PAGE_COMMANDS.getUiData,
                                            {activeTable: selectedTable || '',
                                             activeDatabase: window.currentActiveDatabase || ''},
                                            0, pageAskedView());
            times.push(performance.now() - t0);
        }
        return times;
    })().then(done, e => done({error: String(e)}));"""


def dump_text(rows):
    """A dump of one table with 8 columns, many value tuples per statement."""
    lines = [
        "CREATE TABLE bench (",
        "  id int NOT NULL AUTO_INCREMENT,",
        "  username varchar(40),",
        "  email varchar(80),",
        "  city varchar(40),",
        "  score int,",
        "  status varchar(10),",
        "  created datetime,",
        "  note varchar(200),",
        "  PRIMARY KEY (id)",
        ");",
    ]
    columns = "id, username, email, city, score, status, created, note"
    for start in range(0, rows, 1000):
        tuples = []
        for i in range(start, min(rows, start + 1000)):
            day = f"{1 + i % 28:02d}"
            status = "active" if i % 3 else "idle"
            tuples.append(f"({i + 1},'user{i}','user{i}@example.com','{CITIES[i % len(CITIES)]}',"
                          f"{(i * 7919) % 100000},'{status}','2024-02-{day} 12:00:00',"
                          f"'Note number {i} for the record')")
        lines.append(f"INSERT INTO bench ({columns}) VALUES {','.join(tuples)};")
    return "\n".join(lines) + "\n"


def invoke(driver, command, args):
    outcome = driver.execute_async_script(INVOKE, command, args)
    if outcome[0] != "ok":
        raise RuntimeError(f"{command} failed: {outcome[1]}")
    return outcome[1]


def sign_in(driver):
    """The administrator made through the bridge, then the page reloaded onto
    its login screen and signed in through it like a user."""
    created = invoke(driver, "initialize_root_account_command", ADMIN)
    if isinstance(created, dict) and created.get("success") is False:
        raise RuntimeError("creating the benchmark's account failed: " + str(created.get("message")))
    invoke(driver, "logout_command", {})
    driver.refresh()
    wait_until(lambda: script_or_false(driver, LOGIN_SHOWN), "the login screen")
    driver.find_element(By.ID, "login-user").send_keys(ADMIN["username"])
    driver.find_element(By.ID, "login-pass").send_keys(ADMIN["password"])
    driver.find_element(By.ID, "login-submit").click()
    wait_until(lambda: script_or_false(driver, SIGNED_IN), "the workbench after login")


def script_or_false(driver, script, *args):
    try:
        return driver.execute_script(script, *args)
    except Exception:
        return False  # between two documents


def keystroke(driver, key):
    """One key into the search field; the page's figures for its cycle."""
    driver.execute_script(ARM)
    # Every render builds a new field, so it is looked up afresh.
    for attempt in range(3):
        try:
            driver.find_element(By.ID, "table-search-input").send_keys(key)
            break
        except StaleElementReferenceException:
            if attempt == 2:
                raise
    result = driver.execute_async_script(RESULT)
    if "error" in result:
        raise RuntimeError("keystroke: " + result["error"])
    return result


def bench_size(driver, folder, queue, rows):
    invoke(driver, "create_new_db_file_command", {"filename": f"window_search_bench_{rows}.tdb"})
    dump = os.path.join(folder, f"bench-{rows}.sql")
    with open(dump, "w", encoding="utf-8") as f:
        f.write(dump_text(rows))
    with open(queue, "w", encoding="utf-8") as f:
        f.write(dump + "\n")
    invoke(driver, "import_mysql_command", {"activeTable": "bench"})

    driver.execute_script(SHOW_TABLE)
    wait_until(lambda: script_or_false(driver, TABLE_SHOWN, rows), "the grid to show the table", LONG)

    # A search most rows pass, then a digit added and taken away by turns:
    # every keystroke filters all rows and counts the passing ones.
    first = keystroke(driver, "1")
    samples = [keystroke(driver, Keys.BACKSPACE if i % 2 else "7") for i in range(SAMPLES)]

    # A new search text each time, none holding the one before: every
    # keystroke filters all rows again, with no earlier result to narrow.
    fresh = []
    for i in range(SAMPLES):
        keystroke(driver, Keys.BACKSPACE)  # back to the empty field
        fresh.append(keystroke(driver, FRESH_KEYS[i % len(FRESH_KEYS)]))

    native = driver.execute_async_script(SNAPSHOTS_ALONE, SAMPLES)
    if isinstance(native, dict):
        raise RuntimeError("snapshot alone: " + native["error"])

    cycle = statistics.median(s["cycle"] for s in samples)
    alone = statistics.median(native)
    page_share = statistics.median(s["cycle"] - s["call"] for s in samples)
    return {
        "rows": rows,
        "first": first["cycle"],
        "cycle": cycle,
        "alone": alone,
        "page": page_share,
        "ratio": page_share / alone if alone > 0 else float("inf"),
        "render": statistics.median(s["render"] for s in samples),
        "call": statistics.median(s["call"] for s in samples),
        "layout": statistics.median(s["layout"] for s in samples),
        "fresh": statistics.median(s["cycle"] for s in fresh),
    }


def report(results):
    print(f"live search in the real window, medians of {SAMPLES} keystrokes and {SAMPLES} calls (ms):")
    heads = ("rows", "keystroke->grid", "snapshot alone", "page share", "page/native", "render",
             "layout", "own call", "first key", "fresh text")
    print("  " + "  ".join(f"{h:>15}" for h in heads))
    for r in results:
        cells = (f"{r['rows']:,}", f"{r['cycle']:.1f}", f"{r['alone']:.1f}", f"{r['page']:.1f}",
                 f"{r['ratio']:.2f}", f"{r['render']:.1f}", f"{r['layout']:.1f}", f"{r['call']:.1f}",
                 f"{r['first']:.1f}", f"{r['fresh']:.1f}")
        print("  " + "  ".join(f"{c:>15}" for c in cells))
    for r in results:
        target = CYCLE_TARGETS_MS.get(r["rows"])
        if target is None:
            continue
        worst = max(r["cycle"], r["fresh"])
        verdict = "met" if worst <= target else "MISSED"
        print(f"  at {r['rows']:,} rows: keystroke->grid {r['cycle']:.1f} ms, fresh text {r['fresh']:.1f} ms "
              f"(target: at most {target:.0f} ms: {verdict})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="tavindb-studio-automation")
    parser.add_argument("rows", nargs="*", type=int, help="table sizes (default: 1000 10000 100000 1000000)")
    args = parser.parse_args()
    sizes = [n for n in args.rows if n > 0] or list(SIZES)
    if not os.environ.get("DISPLAY"):
        sys.exit("window_search_bench: no X display; run under xvfb-run")

    with tempfile.TemporaryDirectory(prefix="tavin-window-search-bench-") as root:
        window_manager = start_window_manager(private_env(root, "wm"))
        try:
            env = private_env(root, "program")
            queue = os.path.join(root, "dialog-answers")
            env["TAVIN_TEST_DIALOG_ANSWERS"] = queue
            dumps = os.path.join(root, "dumps")
            os.makedirs(dumps)
            results = []

            def run(driver):
                driver.set_script_timeout(LONG)
                sign_in(driver)
                driver.execute_script(INSTALL_PROBES)
                for rows in sizes:
                    started = time.monotonic()
                    results.append(bench_size(driver, dumps, queue, rows))
                    print(f"window_search_bench: {rows} rows done in {time.monotonic() - started:.0f} s",
                          file=sys.stderr, flush=True)
                errors = driver.execute_script("return window.__benchErrors || [];")
                if errors:
                    raise RuntimeError("page errors: " + "; ".join(map(str, errors)))

            Subject("the program", os.path.abspath(args.program), "tavindb-studio", env,
                    STARTED).run(then=run)
        finally:
            stop(window_manager)
    report(results)


if __name__ == "__main__":
    main()
