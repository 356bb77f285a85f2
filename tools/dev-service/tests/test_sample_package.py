"""The sample package made by scripts/make-sample-package, offered by the service and checked as the
launcher checks an offer: the manifest member's UTF-8 bytes and the signature text, verified by the
package tool against the archive fetched through pc-package-file."""

import hashlib
import http.client
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_support import Service, new_nonce, new_secret  # noqa: E402

REPO = Path(__file__).resolve().parents[3]
MAKE = REPO / "scripts" / "make-sample-package"
PACK = os.environ.get("QUILLMOTH_PACK")
EDITION = os.environ.get("RZ_EDITION", "workspace")
EDITIONS = os.environ.get("RZ_EDITIONS", EDITION)


@unittest.skipUnless(PACK, "QUILLMOTH_PACK (the package tool of the build) is not set")
class SamplePackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="rz-sample-package-")
        cls.root = Path(cls.tmp.name)
        cls.out = cls.root / "packages"
        cls.key = cls.root / "keys" / "package.key"
        made = subprocess.run([sys.executable, str(MAKE), "--pack", PACK, "--key", str(cls.key), "--out",
                               str(cls.out), "--edition", EDITION, "--version", "1.2.3"],
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            raise AssertionError("make-sample-package failed: %s %s" % (made.stdout, made.stderr))
        cls.made = made.stdout
        cls.public_key = (cls.root / "keys" / "package.pub").read_text().strip()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def verify(self, manifest, signature, archive):
        files = self.root / "check"
        files.mkdir(exist_ok=True)
        (files / "m.json").write_bytes(manifest)
        (files / "m.sig").write_bytes(signature)
        (files / "a.zip").write_bytes(archive)
        return subprocess.run([PACK, "verify", "--public-key", self.public_key, "--editions", EDITIONS,
                               str(files / "m.json"), str(files / "m.sig"), str(files / "a.zip")],
                              capture_output=True, text=True, timeout=60)

    def check_archive_against_manifest(self, archive, manifest):
        self.assertEqual(len(archive), manifest["archive"]["bytes"])
        self.assertEqual(hashlib.sha256(archive).hexdigest(), manifest["archive"]["sha256"])
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            entries = {i.filename: z.read(i) for i in z.infolist()}
        listed = {f["path"]: (f["bytes"], f["sha256"]) for f in manifest["files"]}
        self.assertEqual(set(entries), set(listed))
        for path, data in entries.items():
            self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), listed[path], path)
        app_files = {"app.py", "sample-app.json", "workspace/__init__.py", "workspace/server.py"}
        font_files = {"workspace/static/Kanit-Regular.ttf", "workspace/static/Kanit-OFL.txt"}
        self.assertLessEqual(app_files, set(listed))
        self.assertIn(set(listed) - app_files, (set(), font_files))

    def test_offered_package_verifies_as_the_launcher_reads_it(self):
        self.assertRegex(self.public_key, r"^[0-9a-f]{64}$")
        self.assertIn("public-key: " + self.public_key, self.made)
        with Service("--packages", str(self.out), "--auto-approve", "--edition", EDITION) as service:
            secret = new_secret()
            service.start(secret)
            offer = service.post("pc-package", {"secret": secret, "nonce": new_nonce(), "launcher": "1.0.10",
                                                "current": None}).json()["package"]
            self.assertEqual((offer["edition"], offer["version"]), (EDITION, "1.2.3"))
            manifest_bytes = offer["manifest"].encode("utf-8")
            manifest = json.loads(manifest_bytes)
            file_body = {"secret": secret, "edition": EDITION, "version": "1.2.3",
                         "sha256": manifest["archive"]["sha256"]}
            whole = service.post("pc-package-file", file_body).body
            half = len(whole) // 2
            head = service.post("pc-package-file", file_body, extra_headers=[("Range", "bytes=0-%d" % (half - 1))])
            tail = service.post("pc-package-file", file_body, extra_headers=[("Range", "bytes=%d-" % half)])
        self.assertEqual(head.status, 206)
        self.assertEqual(head.body + tail.body, whole)
        self.assertEqual(whole, (self.out / ("%s-1.2.3.zip" % EDITION)).read_bytes())

        signature = offer["signature"].encode("utf-8")
        checked = self.verify(manifest_bytes, signature, whole)
        self.assertEqual((checked.returncode, checked.stdout.strip()), (0, "ok"), checked.stderr)
        # The same check refuses a manifest or an archive changed by one byte, so "ok" means something.
        changed = self.verify(manifest_bytes + b" ", signature, whole)
        self.assertEqual((changed.returncode, changed.stdout.strip()), (1, "bad-signature"))
        damaged = whole[:-1] + bytes([whole[-1] ^ 1])
        self.assertEqual(self.verify(manifest_bytes, signature, damaged).stdout.strip(), "zip-hash")
        self.check_archive_against_manifest(whole, manifest)

        self.assertEqual(manifest["entry"]["file"], "app.py")
        self.assertEqual(manifest["health"]["path"], "/health")
        self.check_unpacked_app_reports_its_version(whole, manifest)

    def check_unpacked_app_reports_its_version(self, archive, manifest):
        unpacked = self.root / "unpacked"
        (self.root / "a.zip").write_bytes(archive)
        with zipfile.ZipFile(self.root / "a.zip") as z:
            self.assertFalse([n for n in z.namelist() if "tests" in n or "__pycache__" in n])
            z.extractall(unpacked)
        config = json.loads((unpacked / "sample-app.json").read_text())
        self.assertEqual(config["port"], manifest["health"]["port"])
        env = {k: v for k, v in os.environ.items() if k != "RZ_APP_DATA_DIR"}
        app = subprocess.Popen([sys.executable, str(unpacked / manifest["entry"]["file"]), "--port", "0",
                                "--data-dir", str(self.root / "data")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)  # its input open, as the launcher keeps it: its end stops the app
        try:
            line = app.stdout.readline()
            if not line.startswith("listening: "):
                app.wait(10)
                self.fail("the unpacked app did not start: %r %s" % (line, app.stderr.read()))
            port = urllib.parse.urlsplit(line.split(": ", 1)[1].strip()).port
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", manifest["health"]["path"])
            health = conn.getresponse()
            self.assertEqual((health.status, json.loads(health.read())), (200, {"ok": True, "version": "1.2.3"}))
            conn.close()
        finally:
            app.stdin.close()
            app.wait(10)
            app.stdout.close()
            app.stderr.close()

if __name__ == "__main__":
    unittest.main()
