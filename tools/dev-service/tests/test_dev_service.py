"""The development member service as the launcher and the member's browser meet it."""

import hashlib
import http.client
import json
import os
import socket
import ssl
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_support import (Service, new_nonce, new_secret, normalized,  # noqa: E402
                             pair_and_approve, session_cookie)

ARCHIVE_SIZE = 200_000  # more than three 64 KiB chunks


def write_package(folder, edition, version, archive, note=""):
    digest = hashlib.sha256(archive).hexdigest()
    name = "%s-%s" % (edition, version)
    manifest = json.dumps({"v": 1, "product": "quillmoth", "edition": edition, "version": version,
                           "note": note, "archive": {"bytes": len(archive), "sha256": digest}},
                          ensure_ascii=False, indent=1) + "\n"
    (folder / (name + ".manifest.json")).write_bytes(manifest.encode("utf-8"))
    (folder / (name + ".manifest.sig")).write_text("c2lnbmF0dXJlIG9mICVz" + name + "==\n")
    (folder / (name + ".zip")).write_bytes(archive)
    return digest


class PackagesFixture:
    """A packages folder: two versions of one edition where only numeric order picks the newest, one
    package of another edition, and one unreadable manifest that would otherwise be the newest."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="rz-dev-packages-")
        self.folder = Path(self.tmp.name)
        self.archive = os.urandom(ARCHIVE_SIZE)
        write_package(self.folder, "workspace", "1.9.0", os.urandom(1000))
        self.digest = write_package(self.folder, "workspace", "1.10.0", self.archive, note="ทดสอบ é")
        write_package(self.folder, "other", "9.0.0", os.urandom(10))
        (self.folder / "workspace-2.0.0.manifest.json").write_bytes(b"{not json")
        (self.folder / "workspace-2.0.0.manifest.sig").write_text("x")
        (self.folder / "workspace-2.0.0.zip").write_bytes(b"x")


def setUpModule():
    global FIXTURE, SERVICE
    FIXTURE = PackagesFixture()
    SERVICE = Service("--packages", str(FIXTURE.folder)).__enter__()


def tearDownModule():
    SERVICE.__exit__(None, None, None)
    FIXTURE.tmp.cleanup()


class StartTest(unittest.TestCase):
    def test_prints_origin_and_a_ca_that_vouches_for_both_host_names(self):
        self.assertRegex(SERVICE.origin, r"^https://127\.0\.0\.1:[0-9]+$")
        self.assertNotEqual(SERVICE.port, 0)
        self.assertTrue(Path(SERVICE.ca_file).is_file())
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                with socket.create_connection(("127.0.0.1", SERVICE.port), timeout=10) as raw:
                    with SERVICE.context.wrap_socket(raw, server_hostname=host) as tls:
                        self.assertTrue(tls.getpeercert())
        with socket.create_connection(("127.0.0.1", SERVICE.port), timeout=10) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ssl.create_default_context().wrap_socket(raw, server_hostname="127.0.0.1")


class PairingTest(unittest.TestCase):
    def test_start_answer_shape(self):
        answer = SERVICE.start(new_secret())
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.header("Content-Type"), "application/json")
        start = answer.json()
        self.assertEqual(set(start), {"code", "until", "autoProof"})
        self.assertRegex(start["code"], r"^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$")
        self.assertIsInstance(start["until"], int)
        self.assertGreater(start["until"], time.time())
        self.assertRegex(start["autoProof"], r"^[0-9a-f]{32}$")

    def test_approve_through_the_page_with_the_header(self):
        secret = new_secret()
        self.assertEqual(SERVICE.check(secret).json(), {"status": "unlinked"})
        start = SERVICE.start(secret).json()
        code = normalized(start["code"])
        value = code + "." + start["autoProof"]

        page = SERVICE.login_page(value)
        self.assertEqual(page.status, 200)
        text = page.text()
        self.assertIn(start["code"].upper(), text)
        self.assertIn("Approve", text)
        self.assertIn("อนุมัติ", text)
        self.assertIn("Deny", text)
        self.assertIn("ปฏิเสธ", text)
        cookie, attributes = session_cookie(page)
        self.assertIsNotNone(cookie)
        self.assertIn("Path=/api/session", attributes)
        self.assertIn("Secure", attributes)

        # Before the member decides, the device is still not paired.
        self.assertEqual(SERVICE.check(secret, code).json()["status"], "unlinked")
        decided = SERVICE.decide({"pair": value, "decision": "approve"}, cookie)
        self.assertEqual(decided.status, 200, decided)
        self.assertEqual(SERVICE.check(secret, code).json(), {"status": "active"})
        self.assertEqual(SERVICE.check(secret).json(), {"status": "active"})

        # The page now says the code is used; a second decision is refused.
        self.assertIn('id="decided"', SERVICE.login_page(value).text())
        self.assertEqual(SERVICE.decide({"pair": value, "decision": "deny"}, cookie).status, 409)

        signout = SERVICE.post("pc-signout", {"secret": secret, "nonce": new_nonce()})
        self.assertEqual(signout.json(), {"status": "signed_out"})
        self.assertEqual(SERVICE.check(secret).json(), {"status": "signed_out"})

    def test_deny_makes_the_pairing_check_answer_pair_denied(self):
        secret = new_secret()
        start = SERVICE.start(secret).json()
        code = normalized(start["code"])
        value = code + "." + start["autoProof"]
        cookie, _ = session_cookie(SERVICE.login_page(value))
        self.assertEqual(SERVICE.decide({"pair": value, "decision": "deny"}, cookie).status, 200)
        self.assertEqual(SERVICE.check(secret, code).json(), {"status": "pair-denied"})
        self.assertEqual(SERVICE.check(secret).json(), {"status": "unlinked"})

    def test_page_without_the_header_takes_a_typed_code(self):
        secret = new_secret()
        start = SERVICE.start(secret).json()
        page = SERVICE.login_page()
        self.assertEqual(page.status, 200)
        self.assertIn('name="code"', page.text())
        self.assertNotIn('name="pair"', page.text())
        cookie, _ = session_cookie(page)
        # Typed as shown by the launcher: lower case, with hyphens.
        decided = SERVICE.decide({"code": start["code"], "decision": "approve"}, cookie)
        self.assertEqual(decided.status, 200, decided)
        self.assertEqual(SERVICE.check(secret, normalized(start["code"])).json(), {"status": "active"})

    def test_bad_pairing_values_on_the_page(self):
        start = SERVICE.start(new_secret()).json()
        code = normalized(start["code"])
        wrong_proof = code + "." + ("0" * 32 if start["autoProof"] != "0" * 32 else "1" * 32)
        unknown = SERVICE.login_page(wrong_proof)
        self.assertEqual(unknown.status, 200)
        self.assertIn("unknown or has expired", unknown.text())
        self.assertNotIn(code[:4], unknown.text())
        for malformed in (code + start["autoProof"], code[:11] + "." + start["autoProof"], code + ".xyz"):
            with self.subTest(value=malformed):
                self.assertEqual(SERVICE.login_page(malformed).status, 400)

    def test_decision_needs_the_session_the_origin_and_the_proof(self):
        secret = new_secret()
        start = SERVICE.start(secret).json()
        code = normalized(start["code"])
        value = code + "." + start["autoProof"]
        cookie, _ = session_cookie(SERVICE.login_page(value))
        cases = [
            ("no cookie", {"pair": value, "decision": "approve"}, None, None, 403),
            ("made-up cookie", {"pair": value, "decision": "approve"}, "rz_member=" + "0" * 32, None, 403),
            ("other origin", {"pair": value, "decision": "approve"}, cookie, "https://example.invalid", 403),
            ("wrong proof", {"pair": code + "." + "f" * 32, "decision": "approve"}, cookie, None, 404),
            ("no decision", {"pair": value}, cookie, None, 400),
        ]
        for name, form, c, origin, status in cases:
            with self.subTest(name):
                self.assertEqual(SERVICE.decide(form, c, origin).status, status)
        self.assertEqual(SERVICE.check(secret, code).json()["status"], "unlinked")

    def test_a_new_start_replaces_the_devices_code(self):
        secret = new_secret()
        first = normalized(SERVICE.start(secret).json()["code"])
        SERVICE.start(secret)
        self.assertEqual(SERVICE.check(secret, first).json(), {"status": "unlinked", "reason": "pair-unknown"})

    def test_signout_of_an_unpaired_device(self):
        answer = SERVICE.post("pc-signout", {"secret": new_secret(), "nonce": new_nonce()})
        self.assertEqual(answer.json(), {"status": "unlinked"})


class StrictRequestTest(unittest.TestCase):
    def test_protocol_breaks_are_refused_with_the_reason(self):
        secret = new_secret()
        good_origin = [("Origin", SERVICE.origin), ("Content-Type", "application/json")]
        check = lambda **extra: dict({"secret": secret, "nonce": new_nonce()}, **extra)  # noqa: E731
        cases = [
            # name, endpoint, body (dict or bytes), headers or None, extra headers, reason part
            ("wrong origin", "pc-check", check(), [("Origin", "https://127.0.0.1:1"),
                                                  ("Content-Type", "application/json")], [], "Origin is not"),
            ("origin with a slash", "pc-check", check(), [("Origin", SERVICE.origin + "/"),
                                                         ("Content-Type", "application/json")], [], "Origin is not"),
            ("no origin", "pc-check", check(), [("Content-Type", "application/json")], [], "Origin header is missing"),
            ("two origins", "pc-check", check(), [("Origin", SERVICE.origin)] + good_origin, [], "more than once"),
            ("content type with charset", "pc-check", check(),
             [("Origin", SERVICE.origin), ("Content-Type", "application/json; charset=utf-8")], [], "Content-Type"),
            ("no content type", "pc-check", check(), [("Origin", SERVICE.origin)], [], "Content-Type header is missing"),
            ("headers swapped", "pc-check", check(), list(reversed(good_origin)), [], "before Content-Type"),
            ("a cookie", "pc-check", check(), None, [("Cookie", "a=b")], "no cookie header"),
            ("authorization", "pc-check", check(), None, [("Authorization", "Bearer x")], "no authorization"),
            ("range elsewhere", "pc-check", check(), None, [("Range", "bytes=1-")], "only sent with pc-package-file"),
            ("missing member", "pc-check", {"secret": secret}, None, [], "member nonce is missing"),
            ("extra member", "pc-check", check(extra="x"), None, [], 'member "extra" is not expected'),
            ("pair code in sign-out", "pc-signout", check(pairCode="0" * 12), None, [], "not expected"),
            ("secret in upper case", "pc-check", {"secret": secret.upper(), "nonce": new_nonce()}, None, [],
             "member secret"),
            ("secret too short", "pc-check", {"secret": secret[:63], "nonce": new_nonce()}, None, [],
             "member secret"),
            ("nonce of 31", "pc-check", {"secret": secret, "nonce": new_nonce()[:31]}, None, [], "member nonce"),
            ("pair code with hyphens", "pc-check", check(pairCode="ABCD-EF01-2345"), None, [], "member pairCode"),
            ("pair code lower case", "pc-check", check(pairCode="abcdef012345"), None, [], "member pairCode"),
            ("desktopAuto as text", "pc-start",
             {"secret": secret, "label": "Windows PC", "os": "Windows", "desktopAuto": "true"}, None, [],
             "member desktopAuto"),
            ("other label", "pc-start",
             {"secret": secret, "label": "PC", "os": "Windows", "desktopAuto": True}, None, [], "member label"),
            ("nonce in pc-start", "pc-start",
             {"secret": secret, "nonce": new_nonce(), "label": "Windows PC", "os": "Windows", "desktopAuto": True},
             None, [], "not expected"),
            ("current missing", "pc-package", {"secret": secret, "nonce": new_nonce(), "launcher": "1.0.10"},
             None, [], "member current is missing"),
            ("current half", "pc-package",
             {"secret": secret, "nonce": new_nonce(), "launcher": "1.0.10", "current": {"edition": "workspace"}},
             None, [], "member current"),
            ("bad launcher version", "pc-package",
             {"secret": secret, "nonce": new_nonce(), "launcher": "1.0", "current": None}, None, [],
             "member launcher"),
            ("nonce in package file", "pc-package-file",
             {"secret": secret, "nonce": new_nonce(), "edition": "workspace", "version": "1.0.0", "sha256": "0" * 64},
             None, [], "not expected"),
            ("release not a version name", "pc-integrity",
             {"secret": secret, "nonce": new_nonce(), "code": "installed-files", "release": "1.0.0"}, None, [],
             "member release"),
            ("spaces in the body", "pc-check",
             ('{"secret": "%s", "nonce": "%s"}' % (secret, new_nonce())).encode(), None, [], "not compact"),
            ("trailing newline", "pc-check",
             ('{"secret":"%s","nonce":"%s"}\n' % (secret, new_nonce())).encode(), None, [], "not compact"),
            ("repeated member", "pc-check",
             ('{"secret":"%s","secret":"%s","nonce":"%s"}' % (secret, secret, new_nonce())).encode(), None, [],
             "appears twice"),
            ("not JSON", "pc-check", b"secret=x", None, [], "not JSON"),
            ("an array", "pc-check", b"[]", None, [], "not a JSON object"),
            ("not UTF-8", "pc-check", b'{"secret":"\xff"}', None, [], "not UTF-8"),
        ]
        for name, endpoint, body, headers, extra, reason in cases:
            with self.subTest(name):
                answer = SERVICE.post(endpoint, body, headers, extra)
                self.assertEqual(answer.status, 400, answer)
                self.assertIn(reason, answer.json()["error"])

    def test_a_nonce_is_good_once_across_endpoints(self):
        secret = new_secret()
        nonce = new_nonce()
        self.assertEqual(SERVICE.post("pc-check", {"secret": secret, "nonce": nonce}).status, 200)
        for endpoint in ("pc-check", "pc-signout"):
            with self.subTest(endpoint):
                answer = SERVICE.post(endpoint, {"secret": secret, "nonce": nonce})
                self.assertEqual(answer.status, 400)
                self.assertIn("nonce was used before", answer.json()["error"])

    def test_wrong_method_path_and_query(self):
        self.assertEqual(SERVICE.request("GET", "/api/pc-check").status, 405)
        body = json.dumps({"secret": new_secret(), "nonce": new_nonce()}, separators=(",", ":")).encode()
        headers = [("Origin", SERVICE.origin), ("Content-Type", "application/json")]
        self.assertEqual(SERVICE.request("POST", "/api/pc-nothing", headers, body).status, 404)
        query = SERVICE.request("POST", "/api/pc-check?x=1", headers, body)
        self.assertEqual(query.status, 400)
        self.assertIn("query string", query.json()["error"])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.secret = new_secret()
        pair_and_approve(SERVICE, cls.secret)

    def offer_request(self, secret=None, current=None):
        return SERVICE.post("pc-package", {"secret": secret or self.secret, "nonce": new_nonce(),
                                           "launcher": "1.0.10", "current": current})

    def file_request(self, range_value=None, secret=None, version="1.10.0", digest=None):
        extra = [] if range_value is None else [("Range", range_value)]
        return SERVICE.post("pc-package-file", {"secret": secret or self.secret, "edition": "workspace",
                                                "version": version, "sha256": digest or FIXTURE.digest},
                            extra_headers=extra)

    def file_lines(self):
        return [line for line in SERVICE.log_lines() if line.get("endpoint") == "pc-package-file"]

    def next_file_line(self, seen):
        """The package-file log line after the first `seen`; it is written once the body is sent,
        which may be just after the client has read it."""
        deadline = time.monotonic() + 5
        while True:
            lines = self.file_lines()
            if len(lines) > seen or time.monotonic() > deadline:
                self.assertGreater(len(lines), seen)
                return lines[seen]
            time.sleep(0.01)

    def test_unpaired_devices_get_nothing(self):
        self.assertEqual(self.offer_request(secret=new_secret()).status, 403)
        self.assertEqual(self.file_request(secret=new_secret()).status, 403)

    def test_offer_is_the_newest_package_of_the_edition_as_written(self):
        for current in (None, {"edition": "workspace", "version": "1.9.0"}):
            with self.subTest(current=current):
                answer = self.offer_request(current=current)
                self.assertEqual(answer.status, 200)
                offer = answer.json()["package"]
                self.assertEqual(set(offer), {"edition", "version", "manifest", "signature"})
                self.assertEqual((offer["edition"], offer["version"]), ("workspace", "1.10.0"))
                # The manifest member's UTF-8 bytes are exactly the file's bytes.
                manifest_file = FIXTURE.folder / "workspace-1.10.0.manifest.json"
                self.assertEqual(offer["manifest"].encode("utf-8"), manifest_file.read_bytes())
                sig_file = FIXTURE.folder / "workspace-1.10.0.manifest.sig"
                self.assertEqual(offer["signature"], sig_file.read_text())
        skipped = [line for line in SERVICE.log_lines() if line.get("event") == "package-skipped"]
        self.assertIn("workspace-2.0.0.manifest.json", {line["file"] for line in skipped})

    def test_package_file_answers_byte_for_byte(self):
        size = ARCHIVE_SIZE
        data = FIXTURE.archive
        cases = [
            # Range, status, first, last
            (None, 200, 0, size - 1),
            ("bytes=1-", 206, 1, size - 1),
            ("bytes=65537-", 206, 65537, size - 1),
            ("bytes=%d-" % (size - 1), 206, size - 1, size - 1),
            ("bytes=0-0", 206, 0, 0),
            ("bytes=10-10", 206, 10, 10),
            ("bytes=100-70000", 206, 100, 70000),
            ("bytes=%d-%d" % (size - 5, size + 100), 206, size - 5, size - 1),
        ]
        for range_value, status, first, last in cases:
            with self.subTest(range=range_value):
                served = len(self.file_lines())
                answer = self.file_request(range_value)
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.body, data[first:last + 1])
                # The log counts the body bytes it served (the e2e tests weigh a repair by them).
                self.assertEqual(self.next_file_line(served).get("sent"), last - first + 1)
                self.assertEqual(answer.header("Content-Length"), str(last - first + 1))
                self.assertEqual(answer.header("Content-Type"), "application/zip")
                if status == 206:
                    self.assertEqual(answer.header("Content-Range"), "bytes %d-%d/%d" % (first, last, size))
                else:
                    self.assertIsNone(answer.header("Content-Range"))

    def test_package_file_refusals(self):
        size = ARCHIVE_SIZE
        cases = [
            # Range or other change, status
            ({"range_value": "bytes=%d-" % size}, 416),
            ({"range_value": "bytes=%d-%d" % (size, size + 5)}, 416),
            ({"range_value": "bytes=0-"}, 400),
            ({"range_value": "bytes=10-9"}, 400),
            ({"range_value": "bytes=-5"}, 400),
            ({"range_value": "bytes=0-1,5-6"}, 400),
            ({"range_value": "bytes=01-"}, 400),
            ({"range_value": "items=1-"}, 400),
            ({"digest": "0" * 64}, 404),
            ({"version": "1.9.9"}, 404),
        ]
        for change, status in cases:
            with self.subTest(**change):
                answer = self.file_request(**change)
                self.assertEqual(answer.status, status, answer)
                if status == 416:
                    self.assertEqual(answer.header("Content-Range"), "bytes */%d" % size)

    def test_integrity_report_is_recorded(self):
        answer = SERVICE.post("pc-integrity", {"secret": self.secret, "nonce": new_nonce(),
                                               "code": "installed-files", "release": "workspace-1.10.0"})
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.json(), {"ok": True})
        reports = [line for line in SERVICE.log_lines() if line.get("event") == "integrity-report"]
        self.assertTrue(any(r["body"]["code"] == "installed-files" and r["body"]["release"] == "workspace-1.10.0"
                            for r in reports))


class LogTest(unittest.TestCase):
    def test_one_json_line_per_request_without_secrets_or_pairing_values(self):
        secret = new_secret()
        start = SERVICE.start(secret).json()
        code = normalized(start["code"])
        page = SERVICE.login_page(code + "." + start["autoProof"])
        cookie, _ = session_cookie(page)
        SERVICE.decide({"pair": code + "." + start["autoProof"], "decision": "approve"}, cookie)
        SERVICE.check(secret, code)
        SERVICE.post("pc-check", {"secret": secret, "nonce": "bad", "extra": secret})  # refused, still logged

        text = SERVICE.log_path.read_text(encoding="utf-8")
        lines = [json.loads(line) for line in text.splitlines()]  # every line is one JSON value
        for secret_like in (secret, start["autoProof"], code, start["code"], cookie.split("=", 1)[1]):
            self.assertNotIn(secret_like, text)
            self.assertNotIn(secret_like.upper(), text)
        digest = hashlib.sha256(secret.encode()).hexdigest()
        mine = [line for line in lines if line.get("body", {}).get("secret_sha256") == digest]
        self.assertEqual([line["endpoint"] for line in mine], ["pc-start", "pc-check"])
        # The page visit, the decision and the pairing check name the same pairing by the same tag.
        check_tag = mine[1]["body"]["pair_tag"]
        page_tags = [line.get("pair_tag") for line in lines if line["path"] in ("/desktop-login",
                                                                                 "/api/session/desktop-pair")]
        self.assertGreaterEqual(page_tags.count(check_tag), 2)
        refused = [line for line in lines if line["status"] == 400 and line.get("endpoint") == "pc-check"]
        self.assertTrue(refused and all("reason" in line for line in refused))


class ApproveOnSignInPageTest(unittest.TestCase):
    """--approve-on-sign-in-page: only the sign-in page served with the pairing's own header approves."""

    def test_approved_once_the_page_has_its_header(self):
        with Service("--approve-on-sign-in-page") as s:
            secret = new_secret()
            start = s.start(secret).json()
            code = normalized(start["code"])
            self.assertEqual(s.check(secret, code).json(), {"status": "unlinked"})
            for other in (None, code + "." + ("0" * 32 if start["autoProof"] != "0" * 32 else "1" * 32)):
                self.assertEqual(s.login_page(other).status, 200)
                self.assertEqual(s.check(secret, code).json(), {"status": "unlinked"})
            self.assertEqual(s.login_page(code + "." + start["autoProof"]).status, 200)
            self.assertEqual(s.check(secret, code).json(), {"status": "active"})


class OptionsTest(unittest.TestCase):
    """Auto-approve and the fault options, on a service of their own."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--auto-approve", "--packages", str(FIXTURE.folder), "--edition", "none",
                              "--unavailable", "pc-check=1:7", "--delay", "pc-signout=0.5",
                              "--cut-download", "70000:1", "--download-rate", "1000000").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)

    def test_auto_approve_and_the_unavailable_fault(self):
        s = self.service
        secret = new_secret()
        code = normalized(s.start(secret).json()["code"])
        first = s.check(secret, code)
        self.assertEqual(first.status, 503)
        self.assertEqual(first.header("Retry-After"), "7")
        self.assertEqual(s.check(secret, code).json(), {"status": "active"})
        # No package of the chosen edition: the offer is null.
        offer = s.post("pc-package", {"secret": secret, "nonce": new_nonce(), "launcher": "1.0.10", "current": None})
        self.assertEqual(offer.json(), {"package": None})

    def test_delay_fault(self):
        began = time.monotonic()
        answer = self.service.post("pc-signout", {"secret": new_secret(), "nonce": new_nonce()})
        self.assertEqual(answer.status, 200)
        self.assertGreaterEqual(time.monotonic() - began, 0.45)

    def test_cut_download_fault_closes_once(self):
        s = self.service
        secret = new_secret()
        s.start(secret)  # approved at once
        body = {"secret": secret, "edition": "workspace", "version": "1.10.0", "sha256": FIXTURE.digest}
        with self.assertRaises(http.client.IncompleteRead) as cut:
            s.post("pc-package-file", body)
        self.assertEqual(len(cut.exception.partial), 70000)
        self.assertEqual(cut.exception.partial, FIXTURE.archive[:70000])
        began = time.monotonic()
        self.assertEqual(s.post("pc-package-file", body).body, FIXTURE.archive)
        # --download-rate 1000000: 200,000 bytes take about 0.2 s instead of a few milliseconds.
        self.assertGreaterEqual(time.monotonic() - began, 0.15)
        self.assertTrue(any(line.get("fault") == "cut" for line in s.log_lines()))



class ExpiryTest(unittest.TestCase):
    def test_an_expired_code_can_no_longer_be_approved(self):
        with Service("--pair-ttl", "0") as s:
            secret = new_secret()
            start = s.start(secret).json()
            code = normalized(start["code"])
            time.sleep(1.1)  # "until" is in whole seconds
            self.assertEqual(s.check(secret, code).json(), {"status": "unlinked", "reason": "pair-expired"})
            value = code + "." + start["autoProof"]
            page = s.login_page(value)
            self.assertIn("unknown or has expired", page.text())
            cookie, _ = session_cookie(page)
            self.assertEqual(s.decide({"pair": value, "decision": "approve"}, cookie).status, 410)
            self.assertEqual(s.check(secret).json(), {"status": "unlinked"})


class DevicesFileTest(unittest.TestCase):
    def test_paired_and_signed_out_devices_outlive_a_restart(self):
        with tempfile.TemporaryDirectory(prefix="rz-dev-devices-") as tmp:
            devices = Path(tmp) / "devices.json"
            approved, signed_out, stranger = new_secret(), new_secret(), new_secret()
            with Service("--devices", str(devices)) as s:
                pair_and_approve(s, approved)
                pair_and_approve(s, signed_out)
                s.post("pc-signout", {"secret": signed_out, "nonce": new_nonce()})
            self.assertEqual(devices.stat().st_mode & 0o777, 0o600)
            self.assertNotIn(approved, devices.read_text())  # only digests of the secrets
            with Service("--devices", str(devices)) as s:
                for secret, status in ((approved, "active"), (signed_out, "signed_out"), (stranger, "unlinked")):
                    self.assertEqual(s.check(secret).json(), {"status": status})
            # Without the file, a restart forgets them.
            with Service() as s:
                self.assertEqual(s.check(approved).json(), {"status": "unlinked"})


if __name__ == "__main__":
    unittest.main()
