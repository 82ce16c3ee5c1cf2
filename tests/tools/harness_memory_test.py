#!/usr/bin/python3
"""The command harness under an address-space limit: a reply that fits in
memory once is answered in full, a request it cannot hold the memory to
answer gets an error line, so does a request line it cannot even hold, and
the harness goes on serving. Every line it writes is a whole progress line
or a whole answer, never both.

  harness_memory_test.py HARNESS

The limit is set on the running harness (prlimit), a little above what it
maps once the workspace is loaded, so it is the same on any machine. The
replies are larger than glibc's largest mmap threshold (32 MiB), so their
buffers are given back to the system when freed and each step starts from
what was mapped before it.
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import unittest

HARNESS = ""
ROWS = 1000
CELL = 50_000  # 1000 cells of 50 kB: a reply of about 48 MiB
REQUEST = 40 << 20  # the text of a row too large to take in under the limit
LONG_LINE = 100 << 20  # a request line too long to hold ...
LINE_HEADROOM = 150 << 20  # ... under this much room to map more
WIDE = 3_000_000  # values in one argument of a request


class HarnessMemoryTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavin-harness-memory-")
        self.addCleanup(self.root.cleanup)
        base = self.root.name
        env = {"PATH": "/usr/bin:/bin", "TAVIN_ENCRYPTION_KEY": "harness-memory-test-key"}
        for name, variable in (("home", "HOME"), ("data", "XDG_DATA_HOME"),
                               ("config", "XDG_CONFIG_HOME"), ("cache", "XDG_CACHE_HOME")):
            os.makedirs(os.path.join(base, name))
            env[variable] = os.path.join(base, name)
        self.dump = os.path.join(base, "big.sql")
        with open(self.dump, "w") as f:
            f.write("CREATE TABLE big (\n  id INT PRIMARY KEY,\n  note TEXT\n);\n")
            cell = "n" * CELL
            for first in range(0, ROWS, 100):
                f.write("INSERT INTO big (id, note) VALUES " +
                        ",".join(f"({i},'{cell}')" for i in range(first, first + 100)) + ";\n")
        self.stderr = open(os.path.join(base, "stderr"), "w+")
        self.addCleanup(self.stderr.close)
        self.harness = subprocess.Popen([HARNESS], env=env, cwd=base, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr)
        self.addCleanup(self.stop)

    def stop(self):
        if self.harness.poll() is None:
            self.harness.kill()
        self.harness.wait()
        self.harness.stdin.close()
        self.harness.stdout.close()

    def ask(self, request):
        """The answer line (bytes) to one request line, or fails when the
        harness ends without one."""
        line = request if isinstance(request, str) else json.dumps(request)
        self.harness.stdin.write(line.encode() + b"\n")
        self.harness.stdin.flush()
        while True:
            answer = self.harness.stdout.readline()
            if not answer:
                self.harness.wait()
                self.stderr.seek(0)
                self.fail(f"the harness ended (status {self.harness.returncode}) "
                          f"without answering: {self.stderr.read()}")
            if answer.startswith(b"{"):  # the rest are progress lines
                return answer
            # A progress line is one of its own: an answer never follows
            # one on its line.
            self.assertTrue(answer.startswith(b"TavinDB: "), answer[:200])
            self.assertNotIn(b'{"ok":', answer, answer[:200])
            self.assertNotIn(b'{"err":', answer, answer[:200])

    def command(self, name, **args):
        return self.ask({"cmd": name, "args": args})

    def tables(self, reply):
        """The tables of a workspace reply (the rest says how long it took)."""
        self.assertTrue(reply.startswith(b'{"ok":{'), reply[:200])
        return json.loads(reply)["ok"]["tables_json"]

    def mapped(self):
        with open(f"/proc/{self.harness.pid}/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmSize")

    def limit(self, extra):
        """Lets the harness map `extra` bytes more than it has now; None
        lifts the limit. Only the soft limit moves, so it can go back up."""
        soft = resource.RLIM_INFINITY if extra is None else self.mapped() + extra
        resource.prlimit(self.harness.pid, resource.RLIMIT_AS, (soft, resource.RLIM_INFINITY))

    def test_large_reply_under_a_memory_limit(self):
        self.assertTrue(json.loads(self.command("initialize_root_account_command",
                                                username="root", password="memory-pass")).get("ok"))
        self.assertIn("ok", json.loads(self.command("create_new_db_file_command", filename="big")))
        self.assertEqual(self.ask({"dialog": [self.dump]}), b'{"ok":null}\n')
        imported = self.command("import_mysql_command", activeTable="")
        self.assertTrue(imported.startswith(b'{"ok":{'), imported[:200])
        reply = self.command("get_ui_data_command")
        tables = self.tables(reply)
        self.assertGreater(len(reply), ROWS * CELL)

        # Room for the reply twice over: enough to build it and write it
        # out, not enough for the two more copies a joined line would take.
        self.limit(2 * len(reply))
        limited = self.command("get_ui_data_command")
        self.limit(None)
        self.assertEqual(self.tables(limited), tables)

        # A row too large to parse under the limit (reading its line still
        # fits): the request is refused, nothing else.
        self.limit(REQUEST * 7 // 2)
        refused = self.ask(json.dumps({"cmd": "insert_row_command",
                                       "args": {"table": "big", "data": "r" * REQUEST}}))
        self.limit(None)
        self.assertEqual(json.loads(refused),
                         {"err": "harness: out of memory while answering the request"})

        # Still serving, with the workspace as it was.
        self.assertIn("ok", json.loads(self.ask({"commands": None})))
        self.assertEqual(self.tables(self.command("get_ui_data_command")), tables)
        self.harness.stdin.close()
        self.assertEqual(self.harness.wait(), 0)

    def test_a_request_line_too_long_to_hold(self):
        self.assertIn("ok", json.loads(self.ask({"commands": None})))
        # Reading the line would take more than the limit leaves: it is
        # refused as it is read, and its rest is skipped.
        self.limit(LINE_HEADROOM)
        refused = self.ask('{"cmd":"get_ui_data_command","args":{"note":"' + "r" * LONG_LINE + '"}}')
        self.limit(None)
        self.assertEqual(json.loads(refused), {
            "err": "harness: the request line is too long for the memory available; it was dropped"})
        # The next line is read from its start and answered.
        self.assertIn("ok", json.loads(self.ask({"commands": None})))
        self.harness.stdin.close()
        self.assertEqual(self.harness.wait(), 0)

    def test_a_wide_request_under_a_limit(self):
        # A request of three million values in one argument. Read into a
        # JSON tree, the tree would need as much memory again to be
        # destroyed (its values are moved onto a stack first), and a
        # destructor that finds no memory ends the process.
        line = '{"cmd":"get_ui_data_command","args":{"wide":[' + ",".join(["0"] * WIDE) + "]}}"
        self.limit(LINE_HEADROOM)
        answer = self.ask(line)
        self.limit(None)
        self.assertEqual(json.loads(answer), {"err": "AUTH_REQUIRED: Please log in first."})
        self.assertIn("ok", json.loads(self.ask({"commands": None})))
        self.harness.stdin.close()
        self.assertEqual(self.harness.wait(), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write("usage: harness_memory_test.py HARNESS [unittest options]\n")
        sys.exit(2)
    HARNESS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
