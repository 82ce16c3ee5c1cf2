#!/usr/bin/python3
"""The main road in the real window: first run, login, a workspace, a table
with a column, a row added and edited in the grid, the title bar dragged and
the window closed. Screenshots of the grid and of an imported dump are left in
TAVIN_ARTEFACT_DIR for people to look at; nothing asserts on its pixels.

Run inside `xvfb-run -a -s "-screen 0 1280x1024x24"` or with TAVIN_X_SESSION,
like window_test.py; the helpers are in window_session.py.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import window_session  # noqa: E402
from window_session import (Profile, Session, drag_from, expect_window_gone,  # noqa: E402
                            wait_until, window_of)

ARTEFACTS = os.environ.get("TAVIN_ARTEFACT_DIR", "")
DUMP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "import", "fixtures", "mysqldump-default.sql")


def setUpModule():
    window_session.set_up_module()


def tearDownModule():
    window_session.tear_down_module()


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

        # Asked in the page: a redraw can replace an element under a
        # WebDriver handle between finding it and reading it.
        def count(selector):
            return d.execute_script("return document.querySelectorAll(arguments[0]).length;", selector)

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
        wait_until(lambda: count("#col-name") == 1, "the structure builder")
        type_into("col-name", "name")
        click_text("#main-workspace button", "⚡ Save Column")
        wait_until(lambda: count("table.data-table") == 1, "the grid")

        # A row added, then edited in place.
        click_text("#main-workspace button", "➕ Add Row")
        wait_until(lambda: "✅ Row #1 inserted successfully!" in notices(), "the insert notice")
        wait_until(lambda: count("table.data-table tbody tr") == 1
                   and text_of("table.data-table tbody tr td") != "", "the new row")
        click_text("table.data-table tbody button", "✏️ Edit")
        wait_until(lambda: count("tr.row-editing-active input") > 0, "the row editor")
        d.find_element("css selector", "tr.row-editing-active input").send_keys("Ada Lovelace")
        click_text("tr.row-editing-active button", "💾 Spara")
        wait_until(lambda: "Ada Lovelace" in (text_of("table.data-table tbody") or ""), "the saved row")
        self.assertIn("✅ Row updated successfully!", notices())
        self.assertEqual(text_of("#current-table-title"), "Table: people")

        if ARTEFACTS:
            os.makedirs(ARTEFACTS, exist_ok=True)
            d.get_screenshot_as_file(os.path.join(ARTEFACTS, "main_road_grid.png"))

        # The title bar moves the window.
        drag_from(window_of(s.app_pid), 400, 14)

        # The page's close button ends the program.
        expect_window_gone(lambda: click("#titlebar-close"))
        wait_until(s.app_ended, "the program to end")

    def test_the_workspace_created_on_the_first_run_is_open_after_a_restart(self):
        def shown(d, element_id):
            return d.execute_script(
                "const e = document.getElementById(arguments[0]);"
                "return !!e && !e.hidden && e.getClientRects().length > 0;", element_id)

        def text_of(d, selector):
            return d.execute_script(
                "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                selector)

        def type_into(d, element_id, text):
            field = d.find_element("id", element_id)
            field.clear()
            field.send_keys(text)

        def click_text(d, selector, text):
            for element in d.find_elements("css selector", selector):
                if element.text.strip() == text:
                    element.click()
                    return
            raise AssertionError(f"no {selector} reading {text!r}")

        first = Session(self.profile)
        self.addCleanup(first.close)
        d = first.driver
        wait_until(lambda: shown(d, "setup-wizard-screen"), "the first-run screen")
        type_into(d, "setup-admin-username", "root")
        type_into(d, "setup-admin-password", "window-pass")
        type_into(d, "setup-admin-confirm", "window-pass")
        d.find_element("css selector", "#setup-submit").click()
        wait_until(lambda: text_of(d, "#titlebar-user-display") == "👤 root (admin)", "the badge")
        d.find_element("css selector", "#sidebar-add-db").click()
        wait_until(lambda: shown(d, "create-db-modal"), "the create-workspace dialog")
        type_into(d, "new-db-filename", "alpha")
        click_text(d, "#create-db-modal button", "⚡ Create Database")
        wait_until(lambda: text_of(d, "#sidebar-tables .tree-root") == "📁alpha", "the new workspace open")
        expect_window_gone(lambda: d.find_element("css selector", "#titlebar-close").click())
        wait_until(first.app_ended, "the program to end")
        first.close()

        second = Session(self.profile)
        self.addCleanup(second.close)
        d = second.driver
        wait_until(lambda: shown(d, "login-screen"), "the login screen")
        type_into(d, "login-user", "root")
        type_into(d, "login-pass", "window-pass")
        d.find_element("css selector", "#login-submit").click()
        wait_until(lambda: d.execute_script("return window.currentActiveDatabase") == "alpha"
                   and text_of(d, "#sidebar-tables") == "📁alphaNo tables created in this engine node.",
                   "alpha open again")
        # Open natively too: a table can be made in it. (Clicked in the page:
        # the welcome notice can still lie over the button.)
        d.execute_script("document.getElementById('sidebar-add-table').click();")
        wait_until(lambda: shown(d, "create-table-modal"), "the create-table dialog")
        type_into(d, "new-table-name", "people")
        d.execute_script("document.querySelector('#create-table-modal .btn-primary').click();")
        wait_until(lambda: text_of(d, "#sidebar-tables .tree-table-item") is not None
                   and "people" in text_of(d, "#sidebar-tables .tree-table-item"), "the new table in the tree")
        self.assertEqual(text_of(d, "#db-matrix-list .active .db-list-name"), "alpha")

    def test_open_import_and_export_through_the_menus(self):
        s = Session(self.profile)
        self.addCleanup(s.close)
        d = s.driver

        def notices():
            return d.execute_script(
                "return [...document.querySelectorAll('.toast-card')].map(c => c.textContent);")

        def menu_entry(menu, label):
            # The title opens its menu; submenu entries show only under the
            # pointer, so the entry is clicked as the page receives it.
            d.find_element("css selector", f"#system-menu-bar-container .app-menu-item:has(> #{menu})").click()
            d.execute_script(
                "const entry = [...document.querySelectorAll('#' + arguments[0] + ' .app-dropdown-entry')]"
                "  .find(e => e.firstChild.textContent === arguments[1]); entry.click();", menu, label)

        def queue_dialog(path):
            with open(self.profile.dialog_queue, "w") as f:
                f.write(path + "\n")

        wait_until(lambda: d.execute_script(
            "return !document.getElementById('setup-wizard-screen').hidden"), "the first-run screen")
        for field, text in (("setup-admin-username", "root"), ("setup-admin-password", "window-pass"),
                            ("setup-admin-confirm", "window-pass")):
            d.find_element("id", field).send_keys(text)
        d.find_element("id", "setup-submit").click()
        wait_until(lambda: d.execute_script("return currentUserRole") == "admin", "the administrator")

        # A workspace file made and left; another one open in its place.
        first = s.invoke("create_new_db_file_command", {"filename": "ledger"})
        self.assertEqual(first[0], "ok", first)
        self.assertEqual(s.invoke("create_table_command", {"tableName": "entries"})[0], "ok")
        self.assertEqual(s.invoke("create_new_db_file_command", {"filename": "scratch"})[0], "ok")
        ledger = first[1]["current_db"]

        # Opened again through the open-file dialog.
        queue_dialog(ledger)
        menu_entry("menu-file", "📂 Open Database...")
        wait_until(lambda: "✅ Database decrypted and loaded successfully!" in notices(), "the open notice")
        wait_until(lambda: "📄entries" in d.execute_script(
            "return document.getElementById('sidebar-tables').textContent.replace(/\\s/g, '')"),
            "the opened workspace's table in the tree")

        # A dump imported into it; its table is selected and shown.
        queue_dialog(os.path.abspath(DUMP))
        menu_entry("menu-file", "📐 MySQL Script (.sql)")
        wait_until(lambda: "✅ Migration successful! Data structures populated." in notices(), "the import notice")
        wait_until(lambda: d.execute_script(
            "return document.querySelectorAll('table.data-table tbody tr td').length > 1"), "the imported rows")
        table = d.execute_script("return selectedTable")
        self.assertTrue(table)
        if ARTEFACTS:
            os.makedirs(ARTEFACTS, exist_ok=True)
            d.get_screenshot_as_file(os.path.join(ARTEFACTS, "imported_dump_grid.png"))

        # The grid on screen exported into the download folder.
        menu_entry("menu-tools", "📊 Export Active Table (.CSV)")
        target = os.path.join(self.profile.downloads, table + "_export.csv")
        wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 3, "the CSV in the download folder")
        with open(target, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), data[:20])
        self.assertNotIn(b"\r", data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
