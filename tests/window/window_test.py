#!/usr/bin/python3
"""Real-window tests: the program in an X server with a window manager,
driven through WebKitWebDriver.

Run inside `xvfb-run -a -s "-screen 0 1280x1024x24"`, or with TAVIN_X_SESSION
naming the file that `x_session.py start` wrote (CTest starts one X server
and window manager for the whole run that way). The helpers and the
environment they read are in window_session.py. Every process a test starts
(window manager, driver, program) is stopped by the test; each test has its
own private home, data, config and cache folders.
"""

import collections
import http.server
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import window_session  # noqa: E402
from window_session import (APP, START_URL, VERSION, WAIT, Profile, Session, client_rectangle,  # noqa: E402
                            descendants, drag_from, ends_with_the_test, expect_window_gone,
                            free_port, geometry, ScreenChanges, pid_alive, pixel_share, png_pixels, pointer_image,
                            pointer_name, screen_channels, theme_pointer_images, wait_until, webkit_helpers,
                            window_of, windows_of,
                            xdotool)


def setUpModule():
    window_session.set_up_module()


def tearDownModule():
    window_session.tear_down_module()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()
        self.addCleanup(self.profile.cleanup)

    def start(self):
        session = Session(self.profile)
        self.addCleanup(session.close)
        return session

    def window_size(self, session):
        return tuple(session.driver.execute_script(
            "return [window.outerWidth, window.outerHeight]"))

    def shown_window(self, session):
        """The window's X id and (x, y, width, height) at its first size."""
        window = window_of(session.app_pid)
        wait_until(lambda: geometry(window)[2:] == (1000, 700), "the first size")
        return window, geometry(window)

    def count_page_presses(self, session):
        session.driver.execute_script("""
            window.__presses = 0;
            document.addEventListener('mousedown', () => window.__presses++, true);""")
        return lambda: session.driver.execute_script("return window.__presses")

    def drag(self, start, step, done, what):
        """Presses at `start` and moves by `step` until `done()` holds."""
        xdotool("mousemove", *start)
        xdotool("mousedown", 1)
        try:
            at = list(start)

            def moved():
                at[0] += step[0]
                at[1] += step[1]
                xdotool("mousemove", *at)
                return done()
            wait_until(moved, what)
        finally:
            xdotool("mouseup", 1)

    def test_page_loads_from_app_origin_with_frozen_bridge(self):
        s = self.start()
        self.assertEqual(s.driver.current_url, START_URL)
        self.assertEqual(s.driver.title, "TavinDB Admin Panel")
        facts = s.driver.execute_script("""
            const b = window.__TAVINDB__;
            const d = Object.getOwnPropertyDescriptor(window, '__TAVINDB__');
            window.__TAVINDB__ = null;
            return [typeof b.invoke, Object.isFrozen(b), d.writable, d.configurable,
                    window.__TAVINDB__ === b, isSecureContext,
                    document.querySelector('.titlebar-title').textContent];""")
        self.assertEqual(facts, ["function", True, False, False, True, True,
                                 "TavinDB Admin Platform"])
        # The icon comes from the embedded table, decompressed.
        icon = s.driver.execute_async_script("""
            const done = arguments[0];
            const img = new Image();
            img.onload = () => done([img.naturalWidth, img.naturalHeight]);
            img.onerror = () => done('failed');
            img.src = 'app-icon.png';""")
        self.assertEqual(icon, [1248, 1248])

    def test_page_reaches_no_loopback_server_and_runs_only_its_own_code(self):
        # A server on loopback, as any local program could run one: it
        # answers everything, and notes every request that reaches it.
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"window.__foreign = 1;"
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        s = self.start()
        outcome = s.driver.execute_async_script("""
            const [base, done] = arguments;
            const blocked = [];
            document.addEventListener('securitypolicyviolation',
                                      e => blocked.push(e.violatedDirective));
            const settled = p => p.then(() => 'loaded', () => 'failed');
            const element = (tag, attributes) => new Promise((resolve, reject) => {
                const e = document.createElement(tag);
                Object.assign(e, attributes);
                e.onload = resolve;
                e.onerror = reject;
                document.head.appendChild(e); });
            const inline = document.createElement('script');
            inline.textContent = 'window.__inline = 1;';
            document.head.appendChild(inline);
            Promise.all([
                settled(fetch(base + '/fetch')),
                settled(element('script', {src: base + '/script.js'})),
                settled(element('img', {src: base + '/image.png'})),
                settled(element('link', {rel: 'stylesheet', href: base + '/sheet.css'})),
                settled(new Promise((resolve, reject) => {
                    const socket = new WebSocket(base.replace('http', 'ws') + '/socket');
                    socket.onopen = resolve;
                    socket.onerror = reject; })),
            ]).then(loads => setTimeout(() => done({
                loads, foreign: typeof window.__foreign, inline: typeof window.__inline,
                blocked: [...new Set(blocked)].sort()}), 0));""", base)
        self.assertEqual(outcome, {
            "loads": ["failed"] * 5, "foreign": "undefined", "inline": "undefined",
            "blocked": ["connect-src", "img-src", "script-src-elem", "style-src-elem"]})
        self.assertEqual(requests, [])
        # The page's own scripts and style sheets, inline, still run and
        # apply, and its icon still loads.
        facts = s.driver.execute_async_script("""
            const done = arguments[0];
            const img = new Image();
            img.onload = () => done([typeof showLoginScreen, typeof bridgeInvoke,
                                     getComputedStyle(document.body).backgroundColor,
                                     img.naturalWidth]);
            img.onerror = () => done('the icon failed');
            img.src = 'app-icon.png';""")
        self.assertEqual(facts, ["function", "function", "rgb(5, 5, 7)", 1248])

    def test_bridge_resolves_and_rejects_with_plain_text(self):
        s = self.start()
        self.assertEqual(s.invoke("app_minimize_command", {"ignored": 1}), ["ok", None])
        self.assertEqual(s.invoke("no_such_command"),
                         ["err", "Command no_such_command not found"])

    def test_maximize_toggles_and_restores(self):
        s = self.start()
        wait_until(lambda: self.window_size(s) == (1000, 700), "the first size")
        self.assertEqual(s.invoke("app_maximize_command"), ["ok", None])
        wait_until(lambda: self.window_size(s)[0] > 1000, "the maximised window")
        self.assertEqual(s.invoke("app_maximize_command"), ["ok", None])
        wait_until(lambda: self.window_size(s) == (1000, 700), "the restored window")

    def test_title_bar_button_closes_the_window_and_the_program(self):
        s = self.start()
        self.assertIsNotNone(s.app_pid)
        button = s.driver.find_element("id", "titlebar-close")
        expect_window_gone(button.click)
        wait_until(s.app_ended, "the program to end")

    def test_close_command_answers_then_ends_the_program(self):
        s = self.start()
        # The answer is written where the next run can read it: the window
        # is gone before WebDriver could carry it back.
        expect_window_gone(lambda: s.driver.execute_script("""
            window.__TAVINDB__.invoke('app_close_command').then(
                v => localStorage.setItem('close_answer', JSON.stringify(['ok', v])),
                e => localStorage.setItem('close_answer', JSON.stringify(['err', e])));"""))
        wait_until(s.app_ended, "the program to end")
        s.close()
        again = self.start()
        self.assertEqual(again.driver.execute_script(
            "return JSON.parse(localStorage.getItem('close_answer'))"), ["ok", None])

    def test_local_storage_outlasts_the_program(self):
        first = self.start()
        first.driver.execute_script("localStorage.setItem('tavin_probe', 'kept')")
        first.close()
        second = self.start()
        self.assertEqual(second.driver.execute_script(
            "return localStorage.getItem('tavin_probe')"), "kept")

    def test_navigation_and_windows_off_origin_are_refused(self):
        s = self.start()
        s.driver.execute_script("window.__marker = 1;")
        for target in ("https://example.com/", "data:text/html,<p>x</p>", "about:blank"):
            s.driver.execute_script("location.href = arguments[0];", target)
            self.assertIsNone(s.driver.execute_script("return window.open(arguments[0])",
                                                      target))
        # A same-origin navigation after them shows that the queue has moved
        # on; the page never left (its marker is still there).
        s.driver.execute_script("location.hash = 'after';")
        wait_until(lambda: s.driver.current_url == START_URL + "#after", "the hash change")
        self.assertEqual(s.driver.execute_script("return window.__marker"), 1)

    # The script of the frames below: it greets the page, then asks the
    # bridge whether the system is empty through whatever it finds there.
    FRAME_SCRIPT = """
        const probe = PROBE;
        const tell = (kind, detail) => parent.postMessage({probe, kind, detail}, '*');
        tell('hello', self.origin);
        const handlers = window.webkit && window.webkit.messageHandlers;
        const calls = [];
        if (window.__TAVINDB__) calls.push(window.__TAVINDB__.invoke(
            'check_if_system_is_empty_command', {probe}));
        if (handlers && handlers.tavindb) calls.push(handlers.tavindb.postMessage(
            JSON.stringify({cmd: 'check_if_system_is_empty_command', args: {probe}})));
        for (const call of calls) call.then(v => tell('answer', String(v)),
                                            e => tell('refusal', String(e)));"""

    def recorded(self):
        """The host's record: commands it ran, documents it refused."""
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def frame_events(self, session):
        return session.driver.execute_script("return __frameEvents")

    def start_recorded(self):
        """A session that records the host's events and collects what frames
        tell the page; __frameDocument(probe) makes a frame's blob."""
        self.record = os.path.join(self.profile.root.name, "host-record")
        self.profile.env["TAVIN_TEST_HOST_RECORD"] = self.record
        s = self.start()
        # The page's own call goes through, and is recorded.
        self.assertEqual(s.invoke("check_if_system_is_empty_command", {"probe": "top"}),
                         ["ok", True])
        self.assertIn('command {"cmd":"check_if_system_is_empty_command","args":{"probe":"top"}}',
                      self.recorded())
        s.driver.execute_script("""
            const script = arguments[0];
            window.__frameScript = probe => script.replace('PROBE', JSON.stringify(probe));
            window.__frameDocument = probe => URL.createObjectURL(new Blob(
                ['<script>' + __frameScript(probe) + '</' + 'script>'], {type: 'text/html'}));
            window.__frameEvents = [];
            addEventListener('message', e => __frameEvents.push(e.data));
            document.addEventListener('securitypolicyviolation', e => __frameEvents.push(
                {kind: 'blocked', detail: [e.violatedDirective, e.blockedURI]}));""",
            self.FRAME_SCRIPT)
        return s

    def assert_no_frame_command_ran(self, session):
        self.assertFalse([e for e in self.frame_events(session) if e["kind"] == "answer"])
        self.assertFalse([line for line in self.recorded() if "-frame" in line], self.recorded())

    def test_frames_get_no_answer_from_the_bridge(self):
        s = self.start_recorded()
        # A sandboxed frame with a blob document (origin "null"): the page's
        # policy blocks it before it loads.
        s.driver.execute_script("""
            const frame = document.createElement('iframe');
            frame.sandbox = 'allow-scripts';
            frame.src = __frameDocument('blob-frame');
            document.body.appendChild(frame);""")
        wait_until(lambda: self.frame_events(s) or [l for l in self.recorded() if "refused" in l],
                   "the frame to be blocked")
        # Each of the page's policies that forbids it says so.
        blocked = self.frame_events(s)
        self.assertTrue(blocked)
        self.assertEqual([e for e in blocked if e != blocked[0]], [])
        self.assertEqual(blocked[0], {"kind": "blocked", "detail": ["frame-src", "blob"]})
        # An empty frame made by script has its initial document all the
        # same, and the message handler in it; its message is refused.
        # The page's policy forbids eval there too: the frame's script runs
        # as WebDriver's own, inside the frame.
        frame = s.driver.execute_script("""
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            return frame;""")
        s.driver.switch_to.frame(frame)
        try:
            facts = s.driver.execute_script(
                self.FRAME_SCRIPT.replace("PROBE", '"blank-frame"') +
                "; return [location.href, typeof window.__TAVINDB__,"
                " typeof window.webkit.messageHandlers.tavindb];")
        finally:
            s.driver.switch_to.default_content()
        self.assertEqual(facts, ["about:blank", "undefined", "object"])
        settled = wait_until(lambda: [e for e in self.frame_events(s)
                                      if e["kind"] in ("answer", "refusal")], "the empty frame's answer")
        self.assertEqual(settled, [{"probe": "blank-frame", "kind": "refusal", "detail":
                                    "Error: Only the application's own page may invoke its commands."}])
        # Only the empty frame ever ran; the blocked one never said hello.
        self.assertEqual([(e["probe"], e["detail"]) for e in self.frame_events(s)
                          if e["kind"] == "hello"], [("blank-frame", "tavindb://app")])
        self.assert_no_frame_command_ran(s)

    def test_navigation_policy_refuses_documents_in_frames(self):
        # Without the page's policy, the navigation policy alone keeps the
        # frames' documents out: a sandboxed blob, a plain one, the page.
        self.profile.env["TAVIN_TEST_WITHOUT_FRAME_POLICY"] = "1"
        s = self.start_recorded()
        sources = s.driver.execute_script("""
            const sources = [__frameDocument('blob-frame'), __frameDocument('plain-frame'),
                             'tavindb://app/index.html'];
            window.__frames = sources.map((src, i) => {
                const frame = document.createElement('iframe');
                if (i === 0) frame.sandbox = 'allow-scripts';
                frame.src = src;
                document.body.appendChild(frame);
                return frame; });
            return sources;""")
        for source in sources:
            wait_until(lambda: "refused " + source in self.recorded() or self.frame_events(s),
                       "the refusal of " + source)
        # The frames keep their initial empty document; none said hello.
        self.assertEqual(s.driver.execute_script(
            "return __frames.slice(1).map(f => f.contentWindow.location.href)"),
            ["about:blank", "about:blank"])
        self.assertEqual(self.frame_events(s), [])
        self.assert_no_frame_command_ran(s)

    def test_pressing_on_the_title_bar_moves_the_window(self):
        s = self.start()
        window = window_of(s.app_pid)
        wait_until(lambda: geometry(window)[2:] == (1000, 700), "the first size")
        x, y, _, _ = geometry(window)
        # The empty middle of the bar; a press there asks for the move.
        drag_from(window, 500, 12)
        nx, ny, _, _ = geometry(window)
        self.assertGreater(nx, x)
        self.assertGreater(ny, y)

    def test_pressing_a_window_button_does_not_move_the_window(self):
        s = self.start()
        window = window_of(s.app_pid)
        wait_until(lambda: geometry(window)[2:] == (1000, 700), "the first size")
        x, y, _, _ = geometry(window)
        s.driver.execute_script("""
            window.__drags = 0;
            document.getElementById('titlebar').addEventListener('mousedown', e => {
                if (!e.target.closest('.titlebar-button')) window.__drags++; });""")
        # Onto the minimise button (46 px wide, third from the right).
        xdotool("mousemove", x + 1000 - 46 * 3 + 20, y + 12)
        xdotool("mousedown", 1)
        xdotool("mousemove", x + 1000 - 46 * 3 + 120, y + 112)
        xdotool("mouseup", 1)
        self.assertEqual(s.driver.execute_script("return window.__drags"), 0)
        self.assertEqual(geometry(window)[:2], (x, y))

    def test_border_band_resizes_the_window_with_matching_pointers(self):
        s = self.start()
        window, (x, y, width, height) = self.shown_window(s)
        presses = self.count_page_presses(s)
        edges = ((width - 2, 300, "e-resize"), (width - 2, height - 2, "se-resize"),
                 (2, 300, "w-resize"), (500, height - 1, "s-resize"),
                 (500, 1, "n-resize"), (1, 1, "nw-resize"),
                 (width - 1, 1, "ne-resize"), (1, height - 1, "sw-resize"))
        resize_pointers = {name for _, _, name in edges}
        xdotool("mousemove", x + 500, y + 400)
        wait_until(lambda: pointer_name() not in (None, "", *resize_pointers), "the page's pointer")
        for dx, dy, name in edges:
            xdotool("mousemove", x + dx, y + dy)
            wait_until(lambda: pointer_name() == name, f"the {name} pointer")
        # The page changes its own pointer while the pointer rests on the band
        # (WebKit sets it with no motion): the band's stays, and the page's
        # new one shows back inside.
        s.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const sheet = document.styleSheets[0];
            sheet.insertRule('* { cursor: crosshair !important; }', sheet.cssRules.length);
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));""")
        for _ in range(10):
            self.assertEqual(pointer_name(), "sw-resize")
            time.sleep(0.05)
        xdotool("mousemove", x + 500, y + 400)
        wait_until(lambda: pointer_name() == "crosshair", "the page's new pointer")
        # Back inside, the page's own pointer shows again (which one depends on
        # what the page has drawn there by now).
        xdotool("mousemove", x + 500, y + 400)
        wait_until(lambda: pointer_name() not in (None, "", *resize_pointers), "the page's pointer again")

        # The right edge: only wider.
        self.drag((x + width - 2, y + 300), (10, 0),
                  lambda: geometry(window)[2] >= width + 40, "the window to grow wider")
        x2, y2, width2, height2 = geometry(window)
        self.assertEqual((x2, y2, height2), (x, y, height))
        # The bottom right corner: wider and taller.
        self.drag((x + width2 - 2, y + height2 - 2), (10, 10),
                  lambda: geometry(window)[2] >= width2 + 40 and geometry(window)[3] >= height + 40,
                  "the window to grow from its corner")
        self.assertEqual(geometry(window)[:2], (x, y))
        # The page saw none of these presses.
        self.assertEqual(presses(), 0)

    def test_presses_inside_the_band_stay_with_the_page(self):
        s = self.start()
        window, (x, y, width, height) = self.shown_window(s)
        presses = self.count_page_presses(s)
        # 20 px inside the right edge: the page's press, no resize.
        xdotool("mousemove", x + width - 20, y + 300)
        xdotool("mousedown", 1)
        xdotool("mousemove", x + width + 80, y + 300)
        xdotool("mouseup", 1)
        wait_until(lambda: presses() == 1, "the page to see the press")
        self.assertEqual(geometry(window), (x, y, width, height))
        self.assertNotIn("resize", pointer_name())
        # Maximised, the border belongs to the page as well.
        self.assertEqual(s.invoke("app_maximize_command"), ["ok", None])
        wait_until(lambda: geometry(window)[2] > width, "the maximised window")
        mx, my, mwidth, mheight = geometry(window)
        # The window learns that it is maximised after the new size.
        wiggle = [0]

        def border_is_the_pages():
            wiggle[0] ^= 1
            xdotool("mousemove", mx + mwidth - 1 - wiggle[0], my + 300)
            return "resize" not in pointer_name()
        wait_until(border_is_the_pages, "the page's pointer at the maximised border")
        xdotool("mousedown", 1)
        xdotool("mousemove", mx + mwidth - 200, my + 300)
        xdotool("mouseup", 1)
        wait_until(lambda: presses() == 2, "the page to see the press at the border")
        self.assertEqual(geometry(window), (mx, my, mwidth, mheight))
        # The close button answers a click a few pixels from the corner.
        self.assertEqual(s.invoke("app_maximize_command"), ["ok", None])
        wait_until(lambda: geometry(window)[2:] == (width, height), "the restored window")
        x, y, width, height = geometry(window)
        expect_window_gone(lambda: xdotool("mousemove", x + width - 7, y + 7, "click", 1))
        wait_until(s.app_ended, "the program to end")

    def test_title_bar_buttons_draw_as_colour_emoji(self):
        s = self.start()
        _, (x, y, _, _) = self.shown_window(s)
        # Away from the buttons: the close button turns red under the pointer.
        xdotool("mousemove", x + 500, y + 400)
        boxes = s.driver.execute_script("""
            return ['titlebar-minimize', 'titlebar-maximize', 'titlebar-close'].map(id => {
                const r = document.getElementById(id).getBoundingClientRect();
                return [r.left, r.top, r.width, r.height].map(Math.round); });""")
        pixels = png_pixels(s.driver.get_screenshot_as_png())
        inks = []
        for left, top, width, height in boxes:
            background = pixels[top + 1][left + 1]
            ink = [(px, py, pixels[py][px]) for py in range(top, top + height)
                   for px in range(left, left + width)
                   if max(abs(a - b) for a, b in zip(pixels[py][px], background)) > 40]
            self.assertTrue(ink, "a button draws nothing")
            inks.append(ink)
        # Without an emoji font all three are the same hollow box in the
        # text colour, taller than wide.
        minimise, maximise, close = inks
        xs = [p[0] for p in minimise]
        ys = [p[1] for p in minimise]
        self.assertGreater(max(xs) - min(xs), 2 * (max(ys) - min(ys)), "➖ is not a flat bar")
        self.assertTrue(any(min(c) > 200 for _, _, c in maximise), "🔲 has no white")
        self.assertTrue(any(r > 150 and g < 100 and b < 100 for _, _, (r, g, b) in close),
                        "❌ is not red")

    def test_downloads_land_in_the_download_folder_without_overwriting(self):
        s = self.start()
        for text in ("first", "second"):
            s.driver.execute_script("""
                const a = document.createElement('a');
                a.href = URL.createObjectURL(new Blob([arguments[0]], {type: 'text/csv'}));
                a.download = 'people_export.csv';
                document.body.appendChild(a);
                a.click();
                a.remove();""", text)
            name = "people_export.csv" if text == "first" else "people_export (1).csv"
            path = os.path.join(self.profile.downloads, name)
            wait_until(lambda: os.path.exists(path) and open(path).read() == text,
                       "the download " + name)
        self.assertEqual(sorted(os.listdir(self.profile.downloads)),
                         ["people_export (1).csv", "people_export.csv"])

    def test_a_long_download_name_is_shortened_and_a_full_folder_gets_a_notice(self):
        s = self.start()
        download = """
            const a = document.createElement('a');
            a.href = URL.createObjectURL(new Blob([arguments[1]], {type: 'text/csv'}));
            a.download = arguments[0];
            document.body.appendChild(a);
            a.click();
            a.remove();"""
        # A table name of 300 bytes once made the host look for a free name for ever.
        s.driver.execute_script(download, "t" * 300 + "_export.csv", "long")
        wait_until(lambda: len(os.listdir(self.profile.downloads)) == 1, "the long-named download")
        [name] = os.listdir(self.profile.downloads)
        self.assertLessEqual(len(name.encode()), 255)
        self.assertTrue(name.endswith(".csv") and name.startswith("t" * 200), name)
        path = os.path.join(self.profile.downloads, name)
        wait_until(lambda: open(path).read() == "long", "the long-named download's content")

        for n in range(0, 1000):
            taken = "full.csv" if n == 0 else "full (%d).csv" % n
            open(os.path.join(self.profile.downloads, taken), "w").close()
        s.driver.execute_script(download, "full.csv", "x")
        notice = ("🛑 Download Error: Could not save full.csv in " + self.profile.downloads +
                  ": every name up to \"full (999).csv\" is taken. Make room in that folder or"
                  " choose another download folder, then try again.")
        wait_until(lambda: notice in s.driver.execute_script(
            "return [...document.querySelectorAll('.toast-card')].map((c) => c.textContent);"),
            "the notice of the refused download")
        self.assertEqual(len(os.listdir(self.profile.downloads)), 1001)

    def test_page_comes_back_when_its_web_process_dies(self):
        s = self.start()
        d = s.driver
        self.assertEqual(s.invoke("initialize_root_account_command",
                                  {"username": "root", "password": "window-pass"})[0], "ok")
        window, (x, y, _, _) = self.shown_window(s)
        # The page's own switch from the first-run screen, now that an
        # administrator exists.
        d.execute_script("showLoginScreen()")
        emblem = d.execute_script("""
            const r = document.querySelector('#login-screen .login-emblem').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height].map(Math.round);""")
        close = d.execute_script("""
            const r = document.getElementById('titlebar-close').getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round);""")

        def shield_shown():
            # The login screen's blue shield in its emblem.
            channels = screen_channels(x + emblem[0], y + emblem[1], emblem[2], emblem[3])
            return pixel_share(channels, lambda r, g, b: b > 180 and b - r > 100) > 0.1
        wait_until(shield_shown, "the login screen")
        d.find_element("id", "login-user").send_keys("root")
        d.find_element("id", "login-pass").send_keys("window-pass")
        d.find_element("id", "login-submit").click()
        wait_until(lambda: not shield_shown(), "the signed-in page")

        helpers = webkit_helpers(s.app_pid)
        self.assertEqual(len(helpers), 1, helpers)
        os.kill(helpers[0], signal.SIGKILL)
        # WebDriver's session ends with the web process: the screen and the
        # program's output tell the rest.
        wait_until(shield_shown, "the login screen again")
        self.assertIn("TavinDB: the page's web process ended (crashed); loading the page again.\n",
                      s.output())
        s.family.update(descendants(s.app_pid))
        expect_window_gone(lambda: xdotool("mousemove", x + close[0], y + close[1], "click", 1))
        wait_until(s.app_ended, "the program to end")

    def test_page_restarted_after_its_web_process_ended_says_so_once(self):
        s = self.start()
        self.assertEqual(s.invoke("initialize_root_account_command",
                                  {"username": "root", "password": "window-pass"})[0], "ok")
        helpers = webkit_helpers(s.app_pid)
        self.assertEqual(len(helpers), 1, helpers)
        os.kill(helpers[0], signal.SIGKILL)
        # The first session ends with the web process.
        d = s.reattach()

        def login_line():
            return d.execute_script("""
                const line = document.getElementById('login-error-msg');
                return [document.getElementById('login-screen').hidden, line.hidden,
                        line.textContent];""")
        # The start-up check decides a moment after the load.
        wait_until(lambda: not login_line()[1], "the line on the login screen")
        self.assertEqual(login_line(), [False, False, "The page was restarted after its web "
                                                      "process ended; sign in again."])
        self.assertEqual(d.current_url, START_URL)
        # Once: the page loaded again says nothing. Its start-up check is due
        # 200 ms after the load, and its question goes before this one.
        d.refresh()
        wait_until(lambda: d.execute_script(
            "return document.readyState === 'complete' && performance.now() > 1000"),
            "the page's start-up check")
        self.assertEqual(d.execute_async_script("""
            const done = arguments[0];
            window.__TAVINDB__.invoke('check_if_system_is_empty_command').then(done, done);"""),
            False)
        self.assertEqual(login_line(), [False, True, ""])

    def test_page_ending_twice_at_once_says_so_and_closes(self):
        s = self.start()
        window, geometry_now = self.shown_window(s)

        def red_share():
            return pixel_share(screen_channels(*geometry_now),
                               lambda r, g, b: r > 200 and g < 60 and b < 60, step=7)
        # A frame the page's next start would not draw.
        s.driver.execute_script("""
            const veil = document.createElement('div');
            veil.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#f00';
            document.body.appendChild(veil);""")
        wait_until(lambda: red_share() > 0.9, "the red frame")
        first = webkit_helpers(s.app_pid)
        self.assertEqual(len(first), 1, first)
        os.kill(first[0], signal.SIGKILL)
        # A web process killed before it has sent its pid takes the program
        # down inside WebKit; one whose page has drawn is well past that.
        wait_until(lambda: red_share() < 0.1, "the page drawn anew")
        again = [pid for pid in webkit_helpers(s.app_pid) if pid not in first]
        self.assertEqual(len(again), 1, again)
        s.family.update(again)
        os.kill(again[0], signal.SIGKILL)
        message = wait_until(lambda: [w for w in windows_of(s.app_pid) if w != window],
                             "the message that the page cannot be shown")
        self.assertEqual(xdotool("getwindowname", message[0]).strip(), "TavinDB Studio")
        # Its one button has the focus.
        xdotool("windowactivate", "--sync", message[0])
        xdotool("key", "Return")
        wait_until(s.app_ended, "the program to end")
        self.assertIn("TavinDB: the page's web process ended (crashed); loading the page again.\n"
                      "TavinDB: the page's web process ended again (crashed); "
                      "the page cannot be shown.\n", s.output())

    def test_file_chooser_draws_over_the_maximised_window(self):
        # The real chooser: without the queue the test build asks a person.
        del self.profile.env["TAVIN_TEST_DIALOG_ANSWERS"]
        s = self.start()
        self.assertEqual(s.invoke("initialize_root_account_command",
                                  {"username": "root", "password": "window-pass"})[0], "ok")
        window, (_, _, width, _) = self.shown_window(s)
        self.assertEqual(s.invoke("app_maximize_command"), ["ok", None])
        wait_until(lambda: geometry(window)[2] > width, "the maximised window")
        s.driver.execute_script("""
            window.__answer = null;
            window.__TAVINDB__.invoke('browse_and_open_db_command').then(
                v => window.__answer = ['ok', v], e => window.__answer = ['err', e]);""")
        chooser = wait_until(lambda: [w for w in windows_of(s.app_pid) if w != window],
                             "the file chooser")[0]

        def drawn():
            # Read from the screen itself: `xwd -root` shows a window that lies
            # wholly over a larger one of the program's as a black box.
            x, y, w, h = client_rectangle(chooser)
            channels = screen_channels(x + 20, y + 20, w - 40, h - 40)
            commonest = collections.Counter(zip(*channels)).most_common(1)[0][1]
            return commonest < 0.95 * len(channels[0])
        wait_until(drawn, "the file chooser to draw")
        xdotool("windowactivate", "--sync", chooser)
        xdotool("key", "Escape")
        self.assertEqual(wait_until(lambda: s.driver.execute_script("return window.__answer"),
                                    "the chooser's answer"),
                         ["err", "Operation cancelled by user."])

    def test_closed_chooser_leaves_the_screen_and_the_busy_pointer_shows_while_its_work_runs(self):
        # The real chooser, and the work after it held until the test lets
        # it go, as a large workspace's opening would hold it.
        del self.profile.env["TAVIN_TEST_DIALOG_ANSWERS"]
        release = os.path.join(self.profile.root.name, "go-on")
        self.profile.env["TAVIN_TEST_HOLD_AFTER_DIALOG"] = release
        self.record = os.path.join(self.profile.root.name, "host-record")
        self.profile.env["TAVIN_TEST_HOST_RECORD"] = self.record
        s = self.start()
        self.assertEqual(s.invoke("initialize_root_account_command",
                                  {"username": "root", "password": "window-pass"})[0], "ok")
        created = s.invoke("create_new_db_file_command", {"filename": "alpha"})
        self.assertEqual(created[0], "ok", created)
        window, (x, y, width, height) = self.shown_window(s)
        # The pointer over the window, away from where the chooser comes.
        xdotool("mousemove", x + 20, y + height - 20)
        # The busy pointer is the theme's "wait", whose animation's frames
        # have no names.
        busy_images = theme_pointer_images("wait")
        wait_until(lambda: pointer_image() not in busy_images, "the page's pointer")
        s.driver.execute_script("""
            window.__answer = null;
            window.__TAVINDB__.invoke('browse_and_open_db_command').then(
                v => window.__answer = ['ok', v], e => window.__answer = ['err', e]);""")
        chooser = wait_until(lambda: [w for w in windows_of(s.app_pid) if w != window],
                             "the file chooser")[0]
        # Where the chooser lies over the window.
        cx, cy, cw, ch = client_rectangle(chooser)
        left, top = max(cx, x), max(cy, y)
        area = (left, top, min(cx + cw, x + width) - left, min(cy + ch, y + height) - top)
        self.assertTrue(area[2] > 100 and area[3] > 100, area)

        def chooser_drawn():
            channels = screen_channels(*area)
            commonest = collections.Counter(zip(*channels)).most_common(1)[0][1]
            return channels if commonest < 0.95 * len(channels[0]) else None
        chooser_picture = list(zip(*wait_until(chooser_drawn, "the file chooser to draw")))
        # The usual pointer while the chooser is open.
        self.assertNotIn(pointer_image(), busy_images)
        xdotool("windowactivate", "--sync", chooser)
        xdotool("key", "ctrl+l")
        xdotool("type", "--delay", "20", created[1]["current_db"])

        def accepted():
            # Open takes the path once the chooser has checked it.
            xdotool("key", "Return")
            try:
                return wait_until(lambda: "held after the dialog" in self.recorded(),
                                  "the chooser to take the path", 1)
            except AssertionError:
                return False
        wait_until(accepted, "the work after the chooser")
        try:
            # While the work holds the main thread: the chooser is off the
            # screen, the window drawn again where it was, the pointer busy.
            self.assertNotIn(chooser, windows_of(s.app_pid))
            now = list(zip(*screen_channels(*area)))
            same = sum(a == b for a, b in zip(now, chooser_picture)) / len(now)
            self.assertLess(same, 0.5, "the chooser's picture is still on the screen")
            self.assertIn(pointer_image(), busy_images)
        finally:
            open(release, "w").close()
        opened = wait_until(lambda: s.driver.execute_script("return window.__answer"),
                            "the open's answer")
        self.assertEqual(opened[0], "ok", opened)
        self.assertNotIn(pointer_image(), busy_images)

    def test_busy_pointer_shows_while_a_password_is_checked(self):
        release = os.path.join(self.profile.root.name, "go-on")
        self.record = os.path.join(self.profile.root.name, "host-record")
        self.profile.env["TAVIN_TEST_HOST_RECORD"] = self.record
        first = self.start()
        self.assertEqual(first.invoke("initialize_root_account_command",
                                      {"username": "root", "password": "window-pass"})[0], "ok")
        first.close()
        open(self.record, "w").close()
        busy_images = theme_pointer_images("wait")
        # Now a long command waits for the test where its work starts.
        self.profile.env["TAVIN_TEST_HOLD_LONG_COMMAND"] = release
        s = self.start()
        d = s.driver
        _, (x, y, _, _) = self.shown_window(s)
        # The login screen stands from the page's load on, before the
        # start-up check: the click waits until the check has reached the
        # host, so that the page has started and the login is the one
        # command the hold meets.
        wait_until(lambda: any('"cmd":"check_if_system_is_empty_command"' in line for line in self.recorded()),
                   "the start-up check")
        wait_until(lambda: d.execute_script(
            "return !document.getElementById('login-screen').hidden"), "the login screen")
        # Signed in by a real click: a WebDriver call would wait for the
        # held command.
        button = d.execute_script("""
            document.getElementById('login-user').value = 'root';
            document.getElementById('login-pass').value = 'window-pass';
            const r = document.getElementById('login-submit').getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round);""")
        xdotool("mousemove", x + button[0], y + button[1])
        wait_until(lambda: pointer_image() not in busy_images, "the page's pointer")
        xdotool("click", 1)
        wait_until(lambda: "held in a long command" in self.recorded(), "the login to start")
        try:
            self.assertIn(pointer_image(), busy_images)
        finally:
            open(release, "w").close()
        wait_until(lambda: d.execute_script(
            "return document.getElementById('login-screen').hidden"), "the signed-in page")
        self.assertNotIn(pointer_image(), busy_images)

    def test_open_dialog_commands_run_in_the_window(self):
        s = self.start()
        self.assertEqual(s.invoke("initialize_root_account_command",
                                  {"username": "root", "password": "window-pass"})[0], "ok")
        created = s.invoke("create_new_db_file_command", {"filename": "alpha"})
        self.assertEqual(created[0], "ok", created)
        path = created[1]["current_db"]
        self.assertEqual(s.invoke("select_db_command", {"filename": ""})[0], "err")
        refused = s.invoke_with_kind("select_db_command", {"filename": ""})
        self.assertEqual((refused[0], refused[2]), ("err", "invalid"), refused)
        with open(self.profile.dialog_queue, "w") as f:
            f.write("\n\n" + path + "\n")
        self.assertEqual(s.invoke("browse_and_open_db_command"),
                         ["err", "Operation cancelled by user."])
        # The host's rejection brings the kind beside the same text.
        self.assertEqual(s.invoke_with_kind("browse_and_open_db_command"),
                         ["err", "Operation cancelled by user.", "cancelled"])
        self.assertEqual(s.invoke_with_kind("no_such_command"),
                         ["err", "Command no_such_command not found", "not_found"])
        opened = s.invoke("browse_and_open_db_command")
        self.assertEqual(opened[0], "ok", opened)
        self.assertEqual(opened[1]["current_db"], path)


class ProgramTest(unittest.TestCase):
    """The shipped program's start-up failures."""

    def setUp(self):
        self.profile = Profile()
        self.addCleanup(self.profile.cleanup)

    def run_app(self, env):
        process = subprocess.Popen([APP], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True,
                                   preexec_fn=ends_with_the_test)
        try:
            out, err = process.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
        return process.returncode, err.decode()

    def test_without_a_display_says_so(self):
        env = {k: v for k, v in self.profile.env.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        code, err = self.run_app(env)
        self.assertEqual(code, 101)
        self.assertEqual(err, "error while running tavindb application: cannot open display\n")

    def test_setup_failure_closes_the_window(self):
        # The data folder's name is taken by a plain file.
        with open(os.path.join(self.profile.dirs["data"], "ambervalesoft.tavindb"), "w"):
            pass
        code, err = self.run_app(self.profile.env)
        self.assertEqual(code, 101)
        self.assertEqual(err, "Failed to setup app: error encountered during setup hook: "
                              "Not a directory (os error 20)\n")

    def test_window_is_dark_from_its_first_frame(self):
        # Until the page paints (seconds on a busy machine) the window shows
        # its own background: the page's near-black, not the theme's grey.
        # The screen is read after every change the X server makes to it,
        # from before the program starts, so that no light frame passes
        # between two looks. Nothing else draws meanwhile, so what is light
        # now and was not before the program is the program's.
        changes = ScreenChanges()
        self.addCleanup(changes.close)
        light = bytes.maketrans(bytes(range(256)), bytes(0x40 * [0] + 0xC0 * [1]))

        def light_pixels(data):
            # Pixels with a channel of at least 0x40, counted per channel.
            return max(data[i::4].translate(light).count(1) for i in (0, 1, 2))

        before = light_pixels(changes.read())
        process = subprocess.Popen([APP], env=self.profile.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=ends_with_the_test)
        try:
            counts = []
            deadline = time.monotonic() + WAIT
            while not counts or counts[-1] == 0:
                frame = changes.frame(max(0.0, deadline - time.monotonic()))
                self.assertIsNotNone(frame, "gave up waiting for the page to draw")
                counts.append(max(0, light_pixels(frame) - before))
            # The page is mostly dark with some light text; a frame mostly
            # light is the flash this test is about.
            _, _, width, height = client_rectangle(window_of(process.pid))
            shares = [round(count / (width * height), 3) for count in counts]
            self.assertLess(max(shares), 0.1, f"a light frame before the page: shares of light pixels "
                                              f"in each of the {len(shares)} frames {shares}")
        finally:
            # Its WebKit helpers too, before the profile's folders go.
            family = descendants(process.pid)
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            for pid in family:
                try:
                    wait_until(lambda: not pid_alive(pid), "the program's helpers to end", 10)
                except AssertionError:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def test_shipped_window_opens_without_inspector_and_closes(self):
        env = dict(self.profile.env)
        port = free_port()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{port}"
        process = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=ends_with_the_test)
        # Its WebKit processes outlive it for a moment, still writing to the
        # profile's cache folder, which the test removes after them.
        family = []
        try:
            window = window_of(process.pid)
            self.assertTrue(VERSION, "TAVIN_VERSION names the build's version (ctest sets it)")
            self.assertEqual(xdotool("getwindowname", window).strip(), f"TavinDB Studio v{VERSION}")
            wait_until(lambda: geometry(window)[2:] == (1000, 700), "the first size")
            # The page's processes started without the inspector variables.
            helpers = wait_until(lambda: webkit_helpers(process.pid), "the web process")
            family = descendants(process.pid)
            for pid in helpers:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    names = [item.split(b"=", 1)[0] for item in f.read().split(b"\0")]
                self.assertNotIn(b"WEBKIT_INSPECTOR_SERVER", names)
                self.assertNotIn(b"WEBKIT_INSPECTOR_HTTP_SERVER", names)
            with socket.socket() as sock:
                self.assertNotEqual(sock.connect_ex(("127.0.0.1", port)), 0)
            # The page's close button ends the program normally; clicks
            # before the page has loaded do nothing, so click until it ends.
            x, y, width, _ = geometry(window)

            def closed():
                xdotool("mousemove", x + width - 23, y + 16, "click", 1)
                try:
                    process.wait(0.2)
                    return True
                except subprocess.TimeoutExpired:
                    return False
            wait_until(closed, "the program to end")
            self.assertEqual(process.returncode, 0)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            for pid in family:
                try:
                    wait_until(lambda: not pid_alive(pid), "the program's helpers to end", 10)
                except AssertionError:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
