#!/usr/bin/python3
"""Start-up benchmark: the time from starting the program to its login
screen drawn, beside a bare WebKitGTK window (bench/minimal_webview.cc)
loading an empty page from the same scheme.

Both are started the same way, by WebKitWebDriver for a new session, and the
clock runs from the session request until the page is ready and two
animation frames have passed, so it was drawn: the program's `#login-screen`
visible in a complete document, the bare window's empty page complete.
Repetitions alternate between the two, so a slow phase of the machine hits
both alike; one unmeasured run of each comes first. Needs an X display (run
under xvfb-run) and a window manager, which it starts itself (openbox).

Every process it starts is stopped again; all runs use private home, data,
config, cache and runtime folders and a test file key.
"""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.webkitgtk.options import Options

DRIVER = "/usr/bin/WebKitWebDriver"
LIMIT = 60.0  # upper bound for anything to happen
TARGET = 1.2

PROGRAM_READY = """
    const screen = document.getElementById('login-screen');
    return document.readyState === 'complete' && !!screen && !screen.hidden &&
        screen.getClientRects().length > 0 && getComputedStyle(screen).visibility !== 'hidden';"""
# The first, unmeasured run has no account yet: the page turns from the
# login screen to the first-run screen 200 ms after loading, which a busy
# machine can pass between two polls.
PROGRAM_FIRST_RUN_READY = """
    const shown = (id) => {
        const screen = document.getElementById(id);
        return !!screen && !screen.hidden && screen.getClientRects().length > 0 &&
            getComputedStyle(screen).visibility !== 'hidden';
    };
    return document.readyState === 'complete' && (shown('login-screen') || shown('setup-wizard-screen'));"""
MINIMAL_READY = """
    return location.href === 'tavindb://app/index.html' && document.readyState === 'complete';"""
TWO_FRAMES = """
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"""


def wait_until(condition, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.005)


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().split(")")[-1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [child for child, p in parents.items() if p == parent]
        found += children
        todo += children
    return found


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_env(root, name):
    dirs = {k: os.path.join(root, name, k) for k in ("home", "data", "config", "cache", "runtime")}
    for path in dirs.values():
        os.makedirs(path, mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_INSPECTOR"))}
    env.update({"HOME": dirs["home"], "XDG_DATA_HOME": dirs["data"],
                "XDG_CONFIG_HOME": dirs["config"], "XDG_CACHE_HOME": dirs["cache"],
                "XDG_RUNTIME_DIR": dirs["runtime"], "TAVIN_ENCRYPTION_KEY": "bench-file-key",
                "NO_AT_BRIDGE": "1"})
    return env


def start_window_manager(env):
    ready = os.path.join(env["HOME"], "openbox-ready")
    process = subprocess.Popen(["openbox", "--startup", "touch " + ready], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        wait_until(lambda: os.path.exists(ready), "openbox")
    except BaseException:
        stop(process)
        raise
    return process


class Subject:
    """One program as WebKitWebDriver starts it."""

    def __init__(self, label, binary, browser_name, env, ready):
        self.label, self.binary, self.browser_name = label, binary, browser_name
        self.env, self.ready = env, ready
        self.times = []

    def run(self, then=None, ready_script=None):
        """Seconds from the session request to the page drawn; `then(driver)`
        runs afterwards, before the program is closed. `ready_script` replaces the
        subject's own test of its page drawn."""
        port = free_port()
        log = tempfile.TemporaryFile()
        driver_process = subprocess.Popen([DRIVER, f"--port={port}"], env=self.env,
                                          stdout=log, stderr=subprocess.STDOUT,
                                          start_new_session=True)
        driver, family = None, set()
        try:
            def listens():
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) == 0
            wait_until(listens, "WebKitWebDriver")
            options = Options()
            options.binary_location = self.binary
            options.set_capability("browserName", self.browser_name)
            options.to_capabilities().pop("platform", None)

            started = time.monotonic()
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            family.update(descendants(driver_process.pid))

            def ready():
                try:
                    return driver.execute_script(ready_script or self.ready)
                except WebDriverException:
                    return False  # between two documents
            wait_until(ready, self.label + " to show its page")
            driver.set_script_timeout(LIMIT)
            driver.execute_async_script(TWO_FRAMES)
            elapsed = time.monotonic() - started

            family.update(descendants(driver_process.pid))
            if then:
                then(driver)
            return elapsed
        except BaseException:
            log.seek(0)
            sys.stderr.write(log.read().decode(errors="replace")[-4000:])
            raise
        finally:
            family.update(descendants(driver_process.pid))
            if driver:
                try:
                    driver.quit()
                except Exception:
                    pass
            # The program and its WebKit helpers end with the session; the
            # network process writes the page's storage out first.
            for pid in family:
                try:
                    wait_until(lambda: not pid_alive(pid), "the program to end", 10)
                except RuntimeError:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            stop(driver_process)
            try:
                os.killpg(driver_process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            log.close()


def create_account(driver):
    """With an account the page stays on its login screen (an empty store
    switches to the first-run screen)."""
    outcome = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        window.__TAVINDB__.invoke('initialize_root_account_command',
                                  {username: 'root', password: 'bench-pass'})
            .then(v => done(['ok', v]), e => done(['err', String(e)]));""")
    if outcome[0] != "ok":
        raise RuntimeError("creating the benchmark's account failed: " + str(outcome[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="tavindb-studio-automation")
    parser.add_argument("--minimal", required=True, help="minimal_webview")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("startup_bench: no X display; run under xvfb-run")

    with tempfile.TemporaryDirectory(prefix="tavin-startup-bench-") as root:
        window_manager = start_window_manager(private_env(root, "wm"))
        try:
            program = Subject("the program", os.path.abspath(args.program), "tavindb-studio",
                              private_env(root, "program"), PROGRAM_READY)
            minimal = Subject("the bare window", os.path.abspath(args.minimal), "minimal-webview",
                              private_env(root, "minimal"), MINIMAL_READY)
            # Unmeasured: the first runs fill the folders and caches.
            program.run(then=create_account, ready_script=PROGRAM_FIRST_RUN_READY)
            minimal.run()
            for _ in range(args.repetitions):
                for subject in (program, minimal):
                    subject.times.append(subject.run())
        finally:
            stop(window_manager)

    print(f"start-up to the first page drawn, median of {args.repetitions}, alternating runs:")
    medians = {}
    for subject in (program, minimal):
        medians[subject] = statistics.median(subject.times)
        runs = " ".join(f"{t * 1000:.0f}" for t in subject.times)
        print(f"  {subject.label + ':':18} {medians[subject] * 1000:7.0f} ms   (runs: {runs} ms)")
    ratio = medians[program] / medians[minimal]
    verdict = "met" if ratio <= TARGET else "MISSED"
    print(f"  ratio program / bare window: {ratio:.2f}   (target: at most {TARGET:.1f}: {verdict})")


if __name__ == "__main__":
    main()
