#!/usr/bin/python3
"""The main road in the real window: first run, login, a workspace, a table
with a column, a row added and edited in the grid, the title bar dragged and
the window closed. A screenshot of the grid is left in TAVIN_ARTEFACT_DIR for
people to look at; nothing asserts on its pixels.

Run inside `xvfb-run -a -s "-screen 0 1280x1024x24"`, like window_test.py,
whose helpers it uses.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import window_test  # noqa: E402  (the shared window-test helpers)
from window_test import (Profile, Session, expect_window_gone, geometry,  # noqa: E402
                         wait_until, window_of, xdotool)

ARTEFACTS = os.environ.get("TAVIN_ARTEFACT_DIR", "")


def setUpModule():
    window_test.setUpModule()


def tearDownModule():
    window_test.tearDownModule()


class MainRoadTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()
        self.addCleanup(self.profile.cleanup)

    def test_first_run_to_an_edited_row(self):
        s = Session(self.profile)
        self.addCleanup(s.close)
        d = s.driver

        def shown(element_id):
            return d.execute_script(
                "const e = document.getElementById(arguments[0]);"
                "return !!e && !e.hidden && e.getClientRects().length > 0;", element_id)

        def text_of(selector):
            return d.execute_script(
                "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                selector)

        def click(selector):
            d.find_element("css selector", selector).click()

        def click_text(selector, text):
            for element in d.find_elements("css selector", selector):
                if element.text.strip() == text:
                    element.click()
                    return
            raise AssertionError(f"no {selector} reading {text!r}")

        def type_into(element_id, text):
            field = d.find_element("id", element_id)
            field.clear()
            field.send_keys(text)

        def notices():
            return d.execute_script(
                "return [...document.querySelectorAll('.toast-card')].map(c => c.textContent);")

        # First run: the set-up screen creates the administrator.
        wait_until(lambda: shown("setup-wizard-screen"), "the first-run screen")
        type_into("setup-admin-username", "root")
        type_into("setup-admin-password", "window-pass")
        type_into("setup-admin-confirm", "window-pass")
        click("#setup-submit")
        wait_until(lambda: text_of("#titlebar-user-display") == "👤 root (admin)", "the badge")

        # Out and in again through the login screen.
        click("#titlebar-logout")
        wait_until(lambda: shown("login-screen"), "the login screen")
        type_into("login-user", "root")
        type_into("login-pass", "window-pass")
        click("#login-submit")
        wait_until(lambda: "✅ Welcome back, root! Login successful." in notices(), "the welcome notice")
        self.assertFalse(shown("login-screen"))

        # A workspace and a table through their dialogs.
        click("#sidebar-add-db")
        wait_until(lambda: shown("create-db-modal"), "the create-workspace dialog")
        type_into("new-db-filename", "demo")
        click_text("#create-db-modal button", "⚡ Create Database")
        wait_until(lambda: text_of("#db-matrix-list .active") is not None
                   and "demo" in text_of("#db-matrix-list .active"), "the new workspace in the list")
        click("#sidebar-add-table")
        wait_until(lambda: shown("create-table-modal"), "the create-table dialog")
        type_into("new-table-name", "people")
        click_text("#create-table-modal button", "⚡ Create Table")

        # A table without columns shows the structure builder.
        wait_until(lambda: d.find_elements("id", "col-name"), "the structure builder")
        type_into("col-name", "name")
        click_text("#main-workspace button", "⚡ Save Column")
        wait_until(lambda: d.find_elements("css selector", "table.data-table"), "the grid")

        # A row added, then edited in place.
        click_text("#main-workspace button", "➕ Add Row")
        wait_until(lambda: "✅ Row #1 inserted successfully!" in notices(), "the insert notice")
        wait_until(lambda: len(d.find_elements("css selector", "table.data-table tbody tr")) == 1
                   and text_of("table.data-table tbody tr td") != "", "the new row")
        click_text("table.data-table tbody button", "✏️ Edit")
        editor = wait_until(lambda: d.find_elements("css selector", "tr.row-editing-active input"),
                            "the row editor")
        editor[0].send_keys("Ada Lovelace")
        click_text("tr.row-editing-active button", "💾 Spara")
        wait_until(lambda: "Ada Lovelace" in (text_of("table.data-table tbody") or ""), "the saved row")
        self.assertIn("✅ Row updated successfully!", notices())
        self.assertEqual(text_of("#current-table-title"), "Table: people")

        if ARTEFACTS:
            os.makedirs(ARTEFACTS, exist_ok=True)
            d.get_screenshot_as_file(os.path.join(ARTEFACTS, "main_road_grid.png"))

        # The title bar moves the window.
        window = window_of(s.app_pid)
        x, y, width, _ = geometry(window)
        xdotool("mousemove", x + 400, y + 14)
        xdotool("mousedown", 1)
        try:
            step = [0]

            def moved():
                step[0] += 10
                xdotool("mousemove", x + 400 + step[0], y + 14 + step[0])
                return geometry(window)[0] != x
            wait_until(moved, "the window to follow the pointer")
        finally:
            xdotool("mouseup", 1)

        # The page's close button ends the program.
        expect_window_gone(lambda: click("#titlebar-close"))
        wait_until(s.app_ended, "the program to end")


if __name__ == "__main__":
    unittest.main(verbosity=2)
