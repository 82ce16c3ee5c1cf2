#!/usr/bin/python3
"""One X server and window manager for a whole run of the window tests.

  x_session.py start STATE   starts Xvfb (on a free display) and openbox and
                             writes {"display", "xauthority", "keeper"} to
                             STATE once openbox manages the screen
  x_session.py stop STATE    stops them and removes STATE

`start` leaves a keeper process behind that owns both servers. The keeper
stops them when asked by `stop`, when Xvfb goes, or when the process that
ran `start` (CTest) ends, so an interrupted run leaves nothing behind.
Every build tree has its own STATE and its own display.
"""

import json
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = ["-screen", "0", "1280x1024x24"]
WAIT = 60.0  # upper bound for the servers to come up or go, never a measured time


class _Stop(Exception):
    pass


_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _ignore_stop_signals():
    for signum in _STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)


def _raise_stop(signum, frame):
    # Once: the servers are stopped after it, without interruption.
    _ignore_stop_signals()
    raise _Stop()


def _stop_process(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _wait_for_file(path, process, what):
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path):
        if process.poll() is not None:
            raise RuntimeError(what + " ended before it was ready")
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.05)


def _keep(state, watched_pid, ready_fd):
    """The keeper's life: start both servers, tell `start`, wait, stop them."""
    home = tempfile.mkdtemp(prefix="tavin-x-session-")
    server = window_manager = None
    try:
        for signum in _STOP_SIGNALS:
            signal.signal(signum, _raise_stop)
        # Opened first: if `start` has already gone, there is nobody to keep for.
        watched = os.pidfd_open(watched_pid)
        # The server reads every cookie in its file at start, whatever
        # display the entry names; the entry for the real display follows
        # once the server has picked its number.
        xauthority = os.path.join(home, "Xauthority")
        open(xauthority, "w").close()
        cookie = secrets.token_hex(16)
        subprocess.run(["xauth", "-q", "-f", xauthority, "add", "tavin/unix:0", ".", cookie],
                       check=True)
        number_read, number_write = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(number_write), "-nolisten", "tcp",
             "-auth", xauthority, *SCREEN],
            pass_fds=[number_write], stdin=subprocess.DEVNULL)
        os.close(number_write)
        number = b""
        while not number.endswith(b"\n"):
            readable, _, _ = select.select([number_read], [], [], WAIT)
            chunk = os.read(number_read, 16) if readable else b""
            if not chunk:
                raise RuntimeError("Xvfb did not say its display")
            number += chunk
        os.close(number_read)
        display = ":" + number.decode().strip()
        subprocess.run(["xauth", "-q", "-f", xauthority, "add", display, ".", cookie], check=True)

        # Maximising needs a window manager; openbox runs the start-up
        # command once it manages the screen. It keeps session files under
        # the home folder: give it its own.
        ready = os.path.join(home, "openbox-ready")
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({"DISPLAY": display, "XAUTHORITY": xauthority, "HOME": home,
                    "XDG_CONFIG_HOME": home + "/config", "XDG_CACHE_HOME": home + "/cache",
                    "XDG_DATA_HOME": home + "/data"})
        window_manager = subprocess.Popen(["openbox", "--startup", "touch " + ready], env=env,
                                          stdin=subprocess.DEVNULL)
        _wait_for_file(ready, window_manager, "openbox")

        with open(state + ".new", "w") as f:
            json.dump({"display": display, "xauthority": xauthority, "keeper": os.getpid()}, f)
        os.replace(state + ".new", state)
        os.write(ready_fd, b"ready\n")
        os.close(ready_fd)
        ready_fd = None
        print(f"x_session: {display} ready for {watched_pid}", flush=True)

        server_fd = os.pidfd_open(server.pid)
        select.select([watched, server_fd], [], [])
        print("x_session: " + ("Xvfb ended" if server.poll() is not None
                               else "the run ended"), flush=True)
    except _Stop:
        print("x_session: asked to stop", flush=True)
    except Exception as e:  # told to `start`, which reports it
        print("x_session: " + str(e), flush=True)
    finally:
        _ignore_stop_signals()
        _stop_process(window_manager)
        _stop_process(server)
        try:
            with open(state) as f:
                if json.load(f).get("keeper") == os.getpid():
                    os.unlink(state)
        except (OSError, ValueError):
            pass
        shutil.rmtree(home, ignore_errors=True)
        if ready_fd is not None:
            os.close(ready_fd)


def start(state):
    log = state + ".log"
    ready_read, ready_write = os.pipe()
    watched = os.getppid()
    pid = os.fork()
    if pid == 0:
        # The keeper: its own session, so that CTest's end of this test
        # does not take it along; its output goes to the log beside STATE.
        os.close(ready_read)
        os.setsid()
        out = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(out, 1)
        os.dup2(out, 2)
        os.close(out)
        os.close(null)
        code = 0
        try:
            _keep(state, watched, ready_write)
        except BaseException:
            code = 1
        os._exit(code)
    os.close(ready_write)
    answer = b""
    while True:
        chunk = os.read(ready_read, 16)
        if not chunk:
            break
        answer += chunk
    if answer != b"ready\n":
        os.waitpid(pid, 0)
        with open(log) as f:
            sys.stderr.write(f.read())
        sys.stderr.write("x_session: the X server and window manager did not start\n")
        return 1
    with open(state) as f:
        print("x_session: display " + json.load(f)["display"])
    return 0


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def stop(state):
    try:
        with open(state) as f:
            keeper = json.load(f)["keeper"]
    except (OSError, ValueError, KeyError):
        print("x_session: nothing to stop")
        return 0
    try:
        handle = os.pidfd_open(keeper)
    except ProcessLookupError:
        _remove(state)
        return 0
    os.kill(keeper, signal.SIGTERM)
    if not select.select([handle], [], [], WAIT)[0]:
        # Its servers are in its process group.
        os.killpg(keeper, signal.SIGKILL)
        _remove(state)
        sys.stderr.write("x_session: the keeper did not stop; killed it\n")
        return 1
    print("x_session: stopped")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write("usage: x_session.py start|stop STATE\n")
        sys.exit(2)
    sys.exit((start if sys.argv[1] == "start" else stop)(os.path.abspath(sys.argv[2])))
