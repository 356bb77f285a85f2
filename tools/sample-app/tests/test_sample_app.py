"""The sample workspace as the launcher's runner and window meet it."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
from pathlib import Path

APP = Path(__file__).resolve().parents[1] / "package" / "app.py"


class App:
    def __init__(self, *args, data_dir=None, env_data_dir=None):
        self.args = list(args)
        self.data_dir = data_dir
        self.env_data_dir = env_data_dir

    def __enter__(self):
        env = {k: v for k, v in os.environ.items() if k not in ("RZ_APP_DATA_DIR", "PYTHONDONTWRITEBYTECODE")}
        if self.env_data_dir is not None:
            env["RZ_APP_DATA_DIR"] = str(self.env_data_dir)
        args = [sys.executable, str(APP), "--port", "0", *self.args]
        if self.data_dir is not None:
            args += ["--data-dir", str(self.data_dir)]
        # Standard input stays open, as the launcher keeps it: its end asks the app to end.
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        timer = threading.Timer(30, self.proc.kill)
        timer.start()
        try:
            line = self.proc.stdout.readline()
        finally:
            timer.cancel()
        if not line.startswith("listening: "):
            self.proc.wait(10)
            raise RuntimeError("app did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = urllib.parse.urlsplit(line.split(": ", 1)[1].strip()).port
        return self

    def __exit__(self, *exc):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def busy(self):
        status, headers, body = self.request("GET", "/api/rz/jobs/busy")
        assert status == 200 and headers["Content-Type"] == "application/json", (status, headers)
        return json.loads(body)

    def set_busy(self, value, origin=None):
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if origin:
            headers["Origin"] = origin
        return self.request("POST", "/set-busy", urllib.parse.urlencode({"busy": value}), headers)


class SampleAppTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="rz-sample-app-")
        self.data = Path(self.tmp.name) / "data"

    def tearDown(self):
        self.tmp.cleanup()

    def test_health_page_and_data_folder_from_the_environment(self):
        with App(env_data_dir=self.data) as app:
            status, headers, body = app.request("GET", "/health")
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body), {"ok": True, "version": "dev"})
            status, _, page = app.request("GET", "/")
            self.assertEqual(status, 200)
            self.assertIn('id="version">dev<', page.decode())
            self.assertIn(str(self.data), page.decode())
        state = json.loads((self.data / "workspace-state.json").read_text())
        self.assertEqual(state["starts"], 1)
        with App(data_dir=self.data):  # --data-dir wins; the count goes on
            pass
        self.assertEqual(json.loads((self.data / "workspace-state.json").read_text())["starts"], 2)

    def test_busy_count_is_set_from_the_page(self):
        with App("--busy", "2", data_dir=self.data) as app:
            self.assertEqual(app.busy(), {"busy": 2})
            status, headers, _ = app.set_busy("5", origin="http://127.0.0.1:%d" % app.port)
            self.assertEqual((status, headers.get("Location")), (303, "/"))
            self.assertEqual(app.busy(), {"busy": 5})
            self.assertEqual(app.set_busy("0")[0], 303)
            self.assertEqual(app.busy(), {"busy": 0})
            for bad in ("-1", "x", "10000", ""):
                with self.subTest(value=bad):
                    self.assertEqual(app.set_busy(bad)[0], 400)
            self.assertEqual(app.set_busy("7", origin="https://example.invalid")[0], 403)
            self.assertEqual(app.busy(), {"busy": 0})

    def test_other_host_names_are_refused(self):
        with App(data_dir=self.data) as app:
            status, _, _ = app.request("GET", "/api/rz/jobs/busy", headers={"Host": "attacker.example:%d" % app.port})
            self.assertEqual(status, 421)
            status, _, _ = app.request("GET", "/health", headers={"Host": "localhost:%d" % app.port})
            self.assertEqual(status, 200)

    def test_no_data_folder_is_an_error(self):
        done = subprocess.run([sys.executable, str(APP), "--port", "0"], capture_output=True, text=True,
                              env={k: v for k, v in os.environ.items() if k != "RZ_APP_DATA_DIR"}, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("RZ_APP_DATA_DIR", done.stderr)

    def test_the_end_of_input_or_sigterm_ends_it_with_0_well_within_the_grace(self):
        # The launcher's grace is 5 s before it kills the app.
        for how in ("end of input", "SIGTERM"):
            with self.subTest(how=how), App(data_dir=self.data) as app:
                self.assertEqual(app.request("GET", "/health")[0], 200)
                if how == "SIGTERM":
                    if os.name != "posix":
                        continue
                    app.proc.terminate()
                else:
                    app.proc.stdin.close()
                self.assertEqual(app.proc.wait(2.5), 0)
                self.assertIn("stopping: %s" % how, app.proc.stdout.read())

    def test_nothing_is_written_beside_the_app(self):
        package = APP.parent
        before = sorted(p.relative_to(package) for p in package.rglob("*"))
        with App(data_dir=self.data) as app:
            app.busy()
        self.assertEqual(sorted(p.relative_to(package) for p in package.rglob("*")), before)


if __name__ == "__main__":
    unittest.main()
