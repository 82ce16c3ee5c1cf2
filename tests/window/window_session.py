#!/usr/bin/python3
"""What the real-window tests stand on: the X display they draw on, the
program under WebKitWebDriver in a private profile, and ways to look at its
window from outside (xdotool, Xlib, XFixes, Damage, the WebDriver's
screenshots).

Imported by window_test.py and main_road_test.py, whose setUpModule calls
set_up_module() and whose tearDownModule calls tear_down_module(). Environment:
  TAVIN_APP             the shipped program
  TAVIN_AUTOMATION_APP  the same program built for WebDriver
  TAVIN_VERSION         the build's version, which the window title shows
  TAVIN_X_SESSION       the shared X server's display and cookie file
                        (without it, DISPLAY is used and openbox started on it)
Every process a session starts (window manager, driver, program) is stopped
by it; each Profile has its own private home, data, config and cache folders.
"""

import ctypes
import json
import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.webkitgtk.options import Options

APP = os.environ.get("TAVIN_APP", "")
AUTOMATION_APP = os.environ.get("TAVIN_AUTOMATION_APP", "")
# The build's version (CMake's project() version), which the title shows.
VERSION = os.environ.get("TAVIN_VERSION", "")
DRIVER = "/usr/bin/WebKitWebDriver"
BROWSER_NAME = "tavindb-studio"
START_URL = "tavindb://app/index.html"
WAIT = 90.0  # upper bound for anything to happen (room for a loaded CI machine), never a measured time

_window_manager = None
_window_manager_home = None


def wait_until(condition, what, limit=WAIT):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.05)


def set_up_module():
    global _window_manager
    x_session = os.environ.get("TAVIN_X_SESSION")
    if x_session:
        # The run's shared X server, whose openbox already manages the screen.
        try:
            with open(x_session) as f:
                shared = json.load(f)
        except (OSError, ValueError) as e:
            raise AssertionError(f"no shared X server in {x_session}: {e}")
        os.environ["DISPLAY"] = shared["display"]
        os.environ["XAUTHORITY"] = shared["xauthority"]
        return
    if not os.environ.get("DISPLAY"):
        raise unittest.SkipTest("no X display: run under xvfb-run")
    ready = tempfile.NamedTemporaryFile(prefix="tavin-wm-", delete=False)
    ready.close()
    os.unlink(ready.name)
    # Maximising needs a window manager; openbox runs the start-up command
    # once it manages the screen.
    # Openbox keeps session files under the home folder: give it its own.
    global _window_manager_home
    _window_manager_home = tempfile.TemporaryDirectory(prefix="tavin-wm-home-")
    home = _window_manager_home.name
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config",
                "XDG_CACHE_HOME": home + "/cache", "XDG_DATA_HOME": home + "/data"})
    _window_manager = subprocess.Popen(
        ["openbox", "--startup", "touch " + ready.name], env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: os.path.exists(ready.name), "openbox")
    finally:
        if os.path.exists(ready.name):
            os.unlink(ready.name)


def tear_down_module():
    if _window_manager:
        stop_process(_window_manager)
    if _window_manager_home:
        _window_manager_home.cleanup()


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def ends_with_the_test():
    """For a child, before its program starts: if the test is killed from
    outside (CTest's time limit), the child goes too rather than stay on
    with the X server that later tests share."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        # The process may go between opening its stat file and reading it.
        return False


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().split(")")[-1].split()
        except OSError:
            continue
        if fields[1] == str(pid):
            found.append(int(entry))
    return found


def descendants(pid):
    found = []
    for child in children_of(pid):
        found += [child] + descendants(child)
    return found


def expect_window_gone(action):
    """Runs a WebDriver call that closes the window; the call itself may
    fail when the window goes before WebDriver has its answer."""
    try:
        action()
    except WebDriverException:
        pass


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True, timeout=WAIT).stdout


def windows_of(pid):
    """The X windows a process has mapped now."""
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True, timeout=WAIT)
    return run.stdout.split()


def window_of(pid):
    """The X window of a process, once it is mapped."""
    return wait_until(lambda: (windows_of(pid) or [None])[0], "the window")


def geometry(window):
    """(x, y, width, height) of an X window."""
    values = dict(line.split("=", 1) for line in
                  xdotool("getwindowgeometry", "--shell", window).split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class _Image(ctypes.Structure):
    # The head of Xlib's XImage, up to the fields read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_x_display = None


def x_display():
    """The test's own connection to the X server, through GTK's own X
    libraries, opened once."""
    global _x_display, _xlib, _xfixes
    if _x_display is None:
        _xlib = ctypes.CDLL("libX11.so.6")
        _xfixes = ctypes.CDLL("libXfixes.so.3")
        _xlib.XOpenDisplay.restype = ctypes.c_void_p
        _xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        _xlib.XFree.argtypes = [ctypes.c_void_p]
        _xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        _xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        _xlib.XGetImage.restype = ctypes.POINTER(_Image)
        _xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        _xlib.XDestroyImage.argtypes = [ctypes.POINTER(_Image)]
        _xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        _xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        _x_display = _xlib.XOpenDisplay(None)
        if not _x_display:
            raise AssertionError("cannot open the X display")
    return _x_display


def pointer_name():
    """The name of the pointer image the X server shows now ("e-resize",
    "left_ptr", ...), through XFixes."""
    display = x_display()  # first: it loads the libraries
    image = _xfixes.XFixesGetCursorImage(display)
    if not image:
        raise AssertionError("the X server has no XFixes")
    name = (image.contents.name or b"").decode()
    _xlib.XFree(image)
    return name


def pointer_image():
    """The pointer image the X server shows now, through XFixes: (width,
    height, its ARGB pixels as a tuple). A frame of an animated pointer
    has no name, so this tells it apart where pointer_name() cannot."""
    display = x_display()
    image = _xfixes.XFixesGetCursorImage(display)
    if not image:
        raise AssertionError("the X server has no XFixes")
    try:
        form = image.contents
        count = form.width * form.height
        pixels = (ctypes.c_ulong * count).from_address(form.pixels)
        return form.width, form.height, tuple(p & 0xFFFFFFFF for p in pixels)
    finally:
        _xlib.XFree(image)


def theme_pointer_images(name, theme="/usr/share/icons/Adwaita/cursors"):
    """Every image (all sizes, all frames) of a pointer of the cursor theme
    the program uses here, read from its Xcursor file, in the form of
    pointer_image()."""
    with open(os.path.join(theme, name), "rb") as f:
        data = f.read()
    magic, header, _, count = struct.unpack_from("<4sIII", data)
    if magic != b"Xcur":
        raise AssertionError(f"{name} is not an Xcursor file")
    images = set()
    for i in range(count):
        kind, _, position = struct.unpack_from("<III", data, header + 12 * i)
        if kind != 0xFFFD0002:  # an image
            continue
        width, height = struct.unpack_from("<II", data, position + 16)
        images.add((width, height, struct.unpack_from(f"<{width * height}I", data, position + 36)))
    return images


def screen_channels(x, y, width, height):
    """What the screen shows in a rectangle, as it is on the display (frame
    and all): the red, green and blue bytes of its pixels, each as one bytes
    object. Expects the 24-bit screen of the test's X server."""
    display = x_display()
    image = _xlib.XGetImage(display, _xlib.XDefaultRootWindow(display), x, y, width, height,
                            0xFFFFFFFF, 2)  # all planes, ZPixmap
    if not image:
        raise AssertionError(f"cannot read the screen at {(x, y, width, height)}")
    try:
        form = image.contents
        if form.bits_per_pixel != 32 or form.byte_order != 0 or form.bytes_per_line != 4 * width:
            raise AssertionError("not a 24-bit screen in 32-bit pixels")
        data = ctypes.string_at(form.data, form.bytes_per_line * height)
    finally:
        _xlib.XDestroyImage(image)
    return data[2::4], data[1::4], data[0::4]


class ScreenChanges:
    """The screen read after every change the X server makes to it, from the
    moment this is made: a connection of its own with a Damage object on the
    root window, whose damage takes in every window on the screen. Each
    frame() waits for the next change and answers the whole screen as it is
    then, read with the server grabbed right after the damage so far was
    taken away: no client draws between the two, and whatever any client
    draws after the read is damage again, read by the next frame(). What
    the screen shows is thus looked at after each change, not at intervals;
    a state is missed only when a client drew over it before the server
    came to the test's next request. Expects the 24-bit screen of the test's
    X server."""

    _NON_EMPTY = 3  # XDamageReportNonEmpty: one event until the damage is taken away

    def __init__(self):
        x_display()  # loads libX11
        self._xdamage = ctypes.CDLL("libXdamage.so.1")
        self._xdamage.XDamageQueryExtension.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self._xdamage.XDamageCreate.restype = ctypes.c_ulong
        self._xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self._xdamage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                  ctypes.c_ulong]
        self._xdamage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        for name in ("XGrabServer", "XUngrabServer", "XPending", "XConnectionNumber", "XCloseDisplay"):
            getattr(_xlib, name).argtypes = [ctypes.c_void_p]
        _xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        _xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        _xlib.XDisplayWidth.argtypes = _xlib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = _xlib.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._xdamage.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                                   ctypes.byref(error_base)):
            raise AssertionError("the X server has no Damage extension")
        self._damage_notify = event_base.value  # XDamageNotify is the extension's first event
        self.root = _xlib.XDefaultRootWindow(self.display)
        self.width = _xlib.XDisplayWidth(self.display, 0)
        self.height = _xlib.XDisplayHeight(self.display, 0)
        self._damage = self._xdamage.XDamageCreate(self.display, self.root, self._NON_EMPTY)
        _xlib.XSync(self.display, 0)
        self._event = (ctypes.c_long * 24)()  # an XEvent
        self.frames = 0

    def _changed(self, timeout):
        """Takes every pending event; true once one of them was damage."""
        deadline = time.monotonic() + timeout
        while True:
            damaged = False
            while _xlib.XPending(self.display):
                _xlib.XNextEvent(self.display, self._event)
                damaged = damaged or ctypes.cast(self._event, ctypes.POINTER(ctypes.c_int))[0] == \
                    self._damage_notify
            if damaged:
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            select.select([_xlib.XConnectionNumber(self.display)], [], [], left)

    def frame(self, timeout=WAIT):
        """The screen's bytes (4 a pixel: blue, green, red, unused) at the
        next change, or None when nothing changed within `timeout`."""
        if not self._changed(timeout):
            return None
        return self.read()

    def read(self):
        """The screen's bytes now, the damage so far taken away."""
        _xlib.XGrabServer(self.display)
        try:
            self._xdamage.XDamageSubtract(self.display, self._damage, 0, 0)
            image = _xlib.XGetImage(self.display, self.root, 0, 0, self.width, self.height,
                                    0xFFFFFFFF, 2)  # all planes, ZPixmap
            if not image:
                raise AssertionError("cannot read the screen")
            try:
                form = image.contents
                if form.bits_per_pixel != 32 or form.byte_order != 0 or form.bytes_per_line != 4 * self.width:
                    raise AssertionError("not a 24-bit screen in 32-bit pixels")
                data = ctypes.string_at(form.data, form.bytes_per_line * self.height)
            finally:
                _xlib.XDestroyImage(image)
        finally:
            _xlib.XUngrabServer(self.display)
            _xlib.XSync(self.display, 0)
        self.frames += 1
        return data

    def close(self):
        self._xdamage.XDamageDestroy(self.display, self._damage)
        _xlib.XCloseDisplay(self.display)


def client_rectangle(window):
    """(x, y, width, height) on the screen of an X window's own area, its
    window manager's frame left out (xdotool counts the frame twice)."""
    display = x_display()
    _xlib.XTranslateCoordinates.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
    _xlib.XGetGeometry.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
        *[ctypes.POINTER(ctypes.c_uint)] * 4]
    x, y, at_x, at_y = (ctypes.c_int() for _ in range(4))
    child, root = ctypes.c_ulong(), ctypes.c_ulong()
    width, height, border, depth = (ctypes.c_uint() for _ in range(4))
    if not (_xlib.XTranslateCoordinates(display, int(window), _xlib.XDefaultRootWindow(display), 0, 0,
                                        ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
            and _xlib.XGetGeometry(display, int(window), ctypes.byref(root), ctypes.byref(at_x),
                                   ctypes.byref(at_y), ctypes.byref(width), ctypes.byref(height),
                                   ctypes.byref(border), ctypes.byref(depth))):
        raise AssertionError(f"no X window {window}")
    return x.value, y.value, width.value, height.value


def pixel_share(channels, test, step=1):
    """The share of pixels (every step-th) whose red, green and blue pass
    test(r, g, b), of what screen_channels gives."""
    red, green, blue = (c[::step] for c in channels)
    return sum(1 for px in zip(red, green, blue) if test(*px)) / len(red)


def png_pixels(data):
    """Rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing,
    as WebKitWebDriver writes its screenshots."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    pos, compressed, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise AssertionError(f"unexpected PNG form {header}")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(compressed)
    stride = width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            up_left = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - up_left
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                           (abs(guess - up_left), 2, up_left))[2]
                line[i] = (line[i] + near) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, step)])
        previous = line
    return rows


def drag_from(window, dx, dy):
    """Presses at (dx, dy) inside the window and moves the pointer down and
    to the right until the window follows it, then releases."""
    x, y, _, _ = geometry(window)
    xdotool("mousemove", x + dx, y + dy)
    xdotool("mousedown", 1)
    try:
        step = [0]

        def moved():
            step[0] += 10
            xdotool("mousemove", x + dx + step[0], y + dy + step[0])
            return geometry(window)[0] != x
        wait_until(moved, "the window to follow the pointer")
    finally:
        xdotool("mouseup", 1)


def webkit_helpers(pid):
    """Children of `pid` that run a WebKit helper program (past their exec)."""
    found = []
    for child in children_of(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read():
                    found.append(child)
        except OSError:
            pass
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Profile:
    """Private folders and environment of one test's program runs."""

    def __init__(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavin-window-")
        base = self.root.name
        self.dirs = {name: os.path.join(base, name)
                     for name in ("home", "data", "config", "cache", "runtime")}
        for path in self.dirs.values():
            os.makedirs(path, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WEBKIT_INSPECTOR"))}
        env.update({
            "HOME": self.dirs["home"],
            "XDG_DATA_HOME": self.dirs["data"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_CACHE_HOME": self.dirs["cache"],
            "XDG_RUNTIME_DIR": self.dirs["runtime"],
            "TAVIN_ENCRYPTION_KEY": "window-test-file-key",
            "NO_AT_BRIDGE": "1",
            "TAVIN_TEST_DIALOG_ANSWERS": os.path.join(base, "dialog-answers"),
        })
        self.env = env
        self.dialog_queue = env["TAVIN_TEST_DIALOG_ANSWERS"]
        self.downloads = os.path.join(self.dirs["home"], "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(self.dirs["config"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def cleanup(self):
        self.root.cleanup()


class Session:
    """One run of the automation program under its own WebKitWebDriver."""

    def __init__(self, profile):
        self.log = tempfile.TemporaryFile()
        self.port = free_port()
        self.driver_process = subprocess.Popen(
            [DRIVER, f"--port={self.port}"], env=profile.env,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=ends_with_the_test)
        self.app_pid = None
        self.driver = None
        self.family = set()
        self.env = profile.env
        # Drivers that took the program over after its first session ended.
        self.later_drivers = []
        try:
            wait_until(self._driver_listens, "WebKitWebDriver")
            options = Options()
            options.binary_location = AUTOMATION_APP
            options.set_capability("browserName", BROWSER_NAME)
            # Selenium's defaults still carry the old "platform" key.
            options.to_capabilities().pop("platform", None)
            self.driver = webdriver.Remote(
                command_executor=f"http://127.0.0.1:{self.port}", options=options)
            self.driver.set_script_timeout(WAIT)
            pids = children_of(self.driver_process.pid)
            self.app_pid = pids[0] if pids else None
            wait_until(lambda: self.driver.execute_script(
                "return document.readyState") == "complete", "the page")
            # Known now, while they are still the program's children.
            self.family = set([self.app_pid] + descendants(self.app_pid)) if self.app_pid else set()
        except BaseException:
            self.close()
            raise

    def _driver_listens(self, port=None):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port or self.port)) == 0

    def reattach(self):
        """A new WebDriver session on the same program, once the first one
        has ended with the page's web process: a second driver reaches the
        program through the inspector server the first one gave it."""
        with open(f"/proc/{self.app_pid}/environ", "rb") as f:
            names = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        target = names[b"WEBKIT_INSPECTOR_SERVER"].decode()
        port = free_port()
        self.later_drivers.append(subprocess.Popen(
            [DRIVER, f"--port={port}", f"--target={target}"], env=self.env,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=ends_with_the_test))
        wait_until(lambda: self._driver_listens(port), "the second WebKitWebDriver")
        options = Options()
        options.set_capability("browserName", BROWSER_NAME)
        options.to_capabilities().pop("platform", None)
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(WAIT)
        return self.driver

    def invoke(self, command, args=None):
        """The command's outcome as ["ok", value] or ["err", text]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TAVINDB__.invoke(arguments[0], arguments[1]).then("
            "  v => done(['ok', v]), e => done(['err', e]));",
            command, args if args is not None else {})

    def invoke_with_kind(self, command, args=None):
        """The outcome through invokeWithKind: ["ok", value], or ["err", text,
        kind] with the text as the page reads the rejection."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TAVINDB__.invokeWithKind(arguments[0], arguments[1]).then("
            "  v => done(['ok', v]), e => done(['err', String(e), e.kind]));",
            command, args if args is not None else {})

    def app_ended(self):
        return self.app_pid is None or not pid_alive(self.app_pid)

    def output(self):
        """What the driver and the program printed so far. Read without
        moving the file's offset, which they share for their writes."""
        fd = self.log.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")

    def close(self):
        try:
            # The program and its WebKit helpers: the network process writes
            # the page's storage out after the program has gone.
            family = set(self.family)
            if self.app_pid and pid_alive(self.app_pid):
                family.update(descendants(self.app_pid))
            if self.driver:
                try:
                    self.driver.quit()
                except Exception:
                    pass
                self.driver = None
            # A driver that took the program over leaves it running.
            if self.later_drivers and self.app_pid and pid_alive(self.app_pid):
                os.kill(self.app_pid, signal.SIGTERM)
            for pid in family:
                try:
                    wait_until(lambda: not pid_alive(pid), "the program to end", 10)
                except AssertionError:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        finally:
            for process in self.later_drivers:
                stop_process(process)
            stop_process(self.driver_process)
            try:
                os.killpg(self.driver_process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.log.close()
