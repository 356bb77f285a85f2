#!/usr/bin/env python3
"""Development member service for the RZ Quillmoth launcher.

An HTTPS service on 127.0.0.1 that answers the launcher's requests (pc-start, pc-check, pc-signout,
pc-package, pc-package-file, pc-integrity) and serves the sign-in page "/desktop-login". It refuses
every request that the launcher would not send exactly so, and logs each request as one JSON line.
State (devices, pairings, nonces) lives in memory; a restart forgets every pairing, unless --devices
names a file that keeps the paired devices (by the SHA-256 of their secrets) from run to run.

Run it with no arguments for the demo; see README.md beside this file for the options.
"""

import argparse
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import dev_certs  # noqa: E402  (beside this file)

REPO_ROOT = Path(__file__).resolve().parents[2]
DEFAULT_STATE_DIR = REPO_ROOT / "build" / "dev-service"

ENDPOINTS = ("pc-start", "pc-check", "pc-signout", "pc-package", "pc-package-file", "pc-integrity")
MAX_BODY = 64 * 1024
PAIR_TTL_SECONDS = 600
CHUNK = 65536
HANDSHAKE_TIMEOUT = 10
CONNECTION_TIMEOUT = 120

SECRET_RE = re.compile(r"[0-9a-f]{64}\Z")
NONCE_RE = re.compile(r"[0-9a-f]{32}\Z")
PAIR_CODE_RE = re.compile(r"[0-9A-F]{12}\Z")
SHA256_RE = re.compile(r"[0-9a-f]{64}\Z")
FAILURE_CODE_RE = re.compile(r"[a-z0-9]+(-[a-z0-9]+)*\Z")
VERSION_PART = r"(0|[1-9][0-9]{0,4})"
VERSION_RE = re.compile(r"%s\.%s\.%s\Z" % (VERSION_PART, VERSION_PART, VERSION_PART))
PAIR_VALUE_RE = re.compile(r"([0-9A-Fa-f]{12})\.([0-9A-Fa-f]{32})\Z")
RANGE_RE = re.compile(r"bytes=(0|[1-9][0-9]*)-(0|[1-9][0-9]*)?\Z")
MANIFEST_SUFFIX = ".manifest.json"
# The sign-in page's Thai text needs a font with Thai letters, which a fresh machine may lack; the
# Kanit font that scripts/setup installs for the status page is served with it when present.
FONT_FILE = REPO_ROOT / "node_modules" / "@expo-google-fonts" / "kanit" / "400Regular" / "Kanit_400Regular.ttf"
FONT_PATH = "/desktop-login/kanit.ttf"


# ----------------------------------------------------------------------------------------------------
# Request checks


class ProtocolError(Exception):
    """A request that breaks the launcher's protocol; answered 400 with the message as the reason."""


class Forbidden(Exception):
    """A sign-in page decision from outside the page or without the member's session; answered 403."""


def parse_version(text):
    m = VERSION_RE.match(text) if isinstance(text, str) else None
    return tuple(int(g) for g in m.groups()) if m else None


def _string(pattern, what):
    def check(value):
        if not isinstance(value, str):
            return "%s is not a string" % what
        if pattern is not None and not pattern.match(value):
            return "%s has the wrong form" % what
        return None
    return check


def _exact(expected):
    def check(value):
        if type(value) is not type(expected) or value != expected:
            return "must be %s" % json.dumps(expected)
        return None
    return check


def _nonempty(value):
    if not isinstance(value, str):
        return "is not a string"
    if not value or len(value) > 200:
        return "must be 1 to 200 characters"
    return None


def _version(value):
    return None if parse_version(value) else "is not a version of three numbers"


def _current(value):
    if value is None:
        return None
    if not isinstance(value, dict):
        return "must be an object or null"
    if set(value) != {"edition", "version"}:
        return "must have exactly the members edition and version"
    if _nonempty(value["edition"]):
        return "edition " + _nonempty(value["edition"])
    if _version(value["version"]):
        return "version " + _version(value["version"])
    return None


def _release(value):
    # A version name: edition, "-", version.
    if not isinstance(value, str) or "-" not in value:
        return "is not a version name"
    edition, _, version = value.rpartition("-")
    if not edition or not parse_version(version):
        return "is not a version name"
    return None


_SECRET = _string(SECRET_RE, "64 lower-case hex digits")
_NONCE = _string(NONCE_RE, "32 lower-case hex digits")

# For each endpoint: the required members, then the optional ones, each with its check.
MEMBERS = {
    "pc-start": ({"secret": _SECRET, "label": _exact("Windows PC"), "os": _exact("Windows"),
                  "desktopAuto": _exact(True)}, {}),
    "pc-check": ({"secret": _SECRET, "nonce": _NONCE},
                 {"pairCode": _string(PAIR_CODE_RE, "12 upper-case hex digits")}),
    "pc-signout": ({"secret": _SECRET, "nonce": _NONCE}, {}),
    "pc-package": ({"secret": _SECRET, "nonce": _NONCE, "launcher": _version, "current": _current}, {}),
    "pc-package-file": ({"secret": _SECRET, "edition": _nonempty, "version": _version,
                         "sha256": _string(SHA256_RE, "64 lower-case hex digits")}, {}),
    "pc-integrity": ({"secret": _SECRET, "nonce": _NONCE,
                      "code": _string(FAILURE_CODE_RE, "a failure code"), "release": _release}, {}),
}


def _no_duplicates(pairs):
    obj = {}
    for key, value in pairs:
        if key in obj:
            raise ProtocolError("member %s appears twice" % json.dumps(key))
        obj[key] = value
    return obj


def _no_constant(name):
    raise ProtocolError("body holds %s, which is not JSON" % name)


def parse_body(endpoint, raw):
    """Checks a request body and returns it as a dict, or raises ProtocolError."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ProtocolError("body is not UTF-8") from None
    try:
        body = json.loads(text, object_pairs_hook=_no_duplicates, parse_constant=_no_constant)
    except json.JSONDecodeError as e:
        raise ProtocolError("body is not JSON (%s)" % e.msg) from None
    if not isinstance(body, dict):
        raise ProtocolError("body is not a JSON object")
    if json.dumps(body, separators=(",", ":"), ensure_ascii=False) != text:
        raise ProtocolError("body is not compact JSON")
    required, optional = MEMBERS[endpoint]
    for name in required:
        if name not in body:
            raise ProtocolError("member %s is missing" % name)
    for name in body:
        if name not in required and name not in optional:
            raise ProtocolError("member %s is not expected" % json.dumps(name))
    for name, value in body.items():
        problem = (required.get(name) or optional.get(name))(value)
        if problem:
            raise ProtocolError("member %s %s" % (name, problem))
    return body


def sha256_text(text):
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()


# A pairing code has only 48 bits, so its plain SHA-256 could be reversed by trying them all. The log
# names pairing values by a keyed digest of the normalized code instead: lines about the same pairing
# carry the same tag within one run, and nothing in the log leads back to the code.
_TAG_KEY = secrets.token_bytes(32)


def pairing_tag(value):
    code = value.split(".", 1)[0] if isinstance(value, str) else ""
    code = re.sub(r"[\s-]", "", code).upper()
    return hmac.new(_TAG_KEY, code.encode("utf-8", "surrogatepass"), hashlib.sha256).hexdigest()[:32]


SAFE_MEMBERS = {"nonce", "label", "os", "desktopAuto", "launcher", "current", "edition", "version",
                "sha256", "code", "release"}


def loggable_body(body):
    """The body as it may be logged: the secret only as its SHA-256, the pairing code as its tag."""
    out = {}
    for name, value in body.items():
        if name == "secret" and isinstance(value, str):
            out["secret_sha256"] = sha256_text(value)
        elif name == "pairCode":
            out["pair_tag"] = pairing_tag(value)
        elif name in SAFE_MEMBERS:
            out[name] = value
        else:
            out[name] = "(omitted)"
    return out


# ----------------------------------------------------------------------------------------------------
# Packages


class PackageFolder:
    """The packages that `quillmoth-pack pack` wrote into one folder, read afresh on each request so
    that a package dropped in while the service runs is offered at once."""

    def __init__(self, folder, edition):
        self.folder = Path(folder) if folder else None
        self.edition = edition

    def packages(self, log):
        if self.folder is None or not self.folder.is_dir():
            return []
        found = []
        for manifest_path in sorted(self.folder.glob("*" + MANIFEST_SUFFIX)):
            name = manifest_path.name[: -len(MANIFEST_SUFFIX)]
            sig_path = self.folder / (name + ".manifest.sig")
            zip_path = self.folder / (name + ".zip")
            try:
                manifest_bytes = manifest_path.read_bytes()
                manifest_text = manifest_bytes.decode("utf-8")
                manifest = json.loads(manifest_text)
                edition, version = manifest["edition"], manifest["version"]
                digest = manifest["archive"]["sha256"]
                signature = sig_path.read_bytes().decode("utf-8")
                if not zip_path.is_file():
                    raise ValueError("archive %s is missing" % zip_path.name)
            except (OSError, ValueError, KeyError, TypeError) as e:
                log({"event": "package-skipped", "file": manifest_path.name, "reason": str(e)})
                continue
            key = parse_version(version)
            if key is None or name != "%s-%s" % (edition, version):
                log({"event": "package-skipped", "file": manifest_path.name,
                     "reason": "name does not match the manifest's edition and version"})
                continue
            found.append({"edition": edition, "version": version, "key": key, "manifest": manifest_text,
                          "signature": signature, "sha256": digest, "zip": zip_path})
        return found

    def newest(self, log):
        candidates = [p for p in self.packages(log) if p["edition"] == self.edition]
        return max(candidates, key=lambda p: p["key"]) if candidates else None

    def find(self, edition, version, log):
        for p in self.packages(log):
            if p["edition"] == edition and p["version"] == version:
                return p
        return None


# ----------------------------------------------------------------------------------------------------
# Service state


class Faults:
    """Faults chosen on the command line, for tests of the launcher's error handling."""

    def __init__(self, delays=None, unavailable=None, cut=None, rate=None):
        self.delays = dict(delays or {})            # endpoint -> seconds
        self.unavailable = dict(unavailable or {})  # endpoint -> [remaining count, retry-after text]
        self.cut = cut                              # [bytes, remaining count or None for always]
        self.rate = rate                            # bytes per second for package files
        self.lock = threading.Lock()

    def delay_for(self, endpoint):
        return self.delays.get(endpoint, self.delays.get("all", 0.0))

    def take_unavailable(self, endpoint):
        with self.lock:
            for key in (endpoint, "all"):
                entry = self.unavailable.get(key)
                if entry and entry[0] > 0:
                    entry[0] -= 1
                    return entry[1]
        return None

    def take_cut(self):
        with self.lock:
            if self.cut is None:
                return None
            limit, remaining = self.cut
            if remaining is None:
                return limit
            if remaining > 0:
                self.cut[1] = remaining - 1
                return limit
        return None


class ServiceState:
    def __init__(self, origin, packages, auto_approve=False, faults=None, pair_ttl=PAIR_TTL_SECONDS,
                 log_stream=None, devices_file=None, approve_on_page=False):
        self.origin = origin
        self.packages = packages
        self.auto_approve = auto_approve
        self.approve_on_page = approve_on_page
        self.faults = faults or Faults()
        self.pair_ttl = pair_ttl
        self.lock = threading.Lock()
        self.devices = {}    # SHA-256 of the secret -> "active" | "signed_out"
        self.devices_file = devices_file
        if devices_file is not None and devices_file.is_file():
            kept = json.loads(devices_file.read_text(encoding="utf-8"))
            self.devices = {k: v for k, v in kept.items()
                            if re.fullmatch(r"[0-9a-f]{64}", k) and v in ("active", "signed_out")}
        self.pairings = {}   # normalized code -> pairing record
        self.nonces = set()
        self.sessions = set()
        self.integrity_reports = []
        self.log_stream = log_stream or sys.stdout
        self.log_lock = threading.Lock()

    def log(self, record):
        line = {"time": datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")}
        line.update(record)
        text = json.dumps(line, ensure_ascii=False, separators=(",", ":"))
        with self.log_lock:
            self.log_stream.write(text + "\n")
            self.log_stream.flush()

    def _devices_changed(self):
        """Keeps the devices in --devices, replaced whole so that a stop midway never tears it; called
        with the lock held."""
        if self.devices_file is None:
            return
        temp = self.devices_file.with_name(self.devices_file.name + ".tmp")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            json.dump(self.devices, out, indent=1, sort_keys=True)
        os.replace(temp, self.devices_file)

    def use_nonce(self, nonce):
        with self.lock:
            if nonce in self.nonces:
                raise ProtocolError("nonce was used before")
            self.nonces.add(nonce)

    def device_status(self, secret_hash):
        return self.devices.get(secret_hash, "unlinked")

    # pc-start
    def start_pairing(self, secret_hash):
        proof = secrets.token_hex(16)
        until = int(time.time()) + self.pair_ttl
        with self.lock:
            for key in [k for k, p in self.pairings.items() if p["device"] == secret_hash]:
                del self.pairings[key]  # a new attempt replaces the device's older codes
            code = secrets.token_hex(6)
            while code.upper() in self.pairings:
                code = secrets.token_hex(6)
            self.pairings[code.upper()] = {"device": secret_hash, "proof": proof, "until": until,
                                           "decision": None}
            if self.auto_approve:
                self.pairings[code.upper()]["decision"] = "approved"
                self.devices[secret_hash] = "active"
                self._devices_changed()
        return {"code": "-".join(code[i:i + 4] for i in range(0, 12, 4)), "until": until, "autoProof": proof}

    # pc-check
    def check(self, secret_hash, pair_code):
        with self.lock:
            status = self.devices.get(secret_hash, "unlinked")
            if pair_code is None:
                return {"status": status}
            pairing = self.pairings.get(pair_code)
            if pairing is None or pairing["device"] != secret_hash:
                return {"status": status, "reason": "pair-unknown"} if status != "active" else {"status": status}
            if pairing["decision"] == "denied":
                return {"status": "pair-denied"}
            if pairing["decision"] is None and time.time() > pairing["until"]:
                return {"status": status, "reason": "pair-expired"}
            return {"status": status}

    # pc-signout
    def sign_out(self, secret_hash):
        with self.lock:
            status = self.devices.get(secret_hash, "unlinked")
            if status == "active":
                self.devices[secret_hash] = "signed_out"
                self._devices_changed()
                status = "signed_out"
            return {"status": status}

    # The sign-in page
    def pairing_for_value(self, value):
        """The pending-or-decided pairing named by a pairing value CODE.PROOF, or None."""
        m = PAIR_VALUE_RE.match(value)
        if not m:
            return None, None
        code, proof = m.group(1).upper(), m.group(2)
        with self.lock:
            pairing = self.pairings.get(code)
            if pairing is None or not hmac.compare_digest(pairing["proof"].encode(), proof.encode()):
                return None, None
            return code, dict(pairing)

    def pairing_for_code(self, typed):
        code = re.sub(r"[\s-]", "", typed).upper()
        if not PAIR_CODE_RE.match(code):
            return None, None
        with self.lock:
            pairing = self.pairings.get(code)
            return (code, dict(pairing)) if pairing else (None, None)

    def decide(self, code, approve):
        """Records the member's decision; returns None or why it cannot be recorded."""
        with self.lock:
            pairing = self.pairings.get(code)
            if pairing is None:
                return "unknown"
            if pairing["decision"] is not None:
                return "decided"
            if time.time() > pairing["until"]:
                return "expired"
            pairing["decision"] = "approved" if approve else "denied"
            if approve:
                self.devices[pairing["device"]] = "active"
                self._devices_changed()
        return None

    def new_session(self):
        token = secrets.token_hex(16)
        with self.lock:
            self.sessions.add(token)
        return token

    def has_session(self, token):
        with self.lock:
            return token in self.sessions


# ----------------------------------------------------------------------------------------------------
# The sign-in page

PAGE_STYLE = "\n@font-face{font-family:Kanit;src:url(%s) format(\"truetype\")}" % FONT_PATH + """
body{font-family:Kanit,sans-serif;max-width:34em;margin:3em auto;padding:0 1em;color:#222}
h1{font-size:1.4em} .code{font:bold 2em monospace;letter-spacing:.1em;margin:.6em 0}
.en{color:#555} button,input{font-family:inherit} button{font-size:1.1em;padding:.5em 1.2em;margin-right:.6em}
.notice{background:#fff3cd;padding:.6em;border-radius:4px} input[type=text]{font:1.2em monospace}
"""


def render_page(title_th, title_en, body_html):
    return ("<!DOCTYPE html>\n<html lang=\"th\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%s / %s</title><style>%s</style></head><body>"
            "<h1>%s <span class=\"en\">/ %s</span></h1>%s</body></html>\n"
            % (html.escape(title_th), html.escape(title_en), PAGE_STYLE,
               html.escape(title_th), html.escape(title_en), body_html))


DECISION_FORM = """<form method="post" action="/api/session/desktop-pair">%s
<button type="submit" name="decision" value="approve" id="approve">อนุมัติ / Approve</button>
<button type="submit" name="decision" value="deny" id="deny">ปฏิเสธ / Deny</button>
</form>"""

MANUAL_FIELD = """<p><label for="code">ใส่รหัสจับคู่ที่แสดงในโปรแกรม <span class="en">/ Enter the pairing code
shown by the launcher</span></label></p>
<p><input type="text" id="code" name="code" autocomplete="off" maxlength="20" required></p>"""


def grouped(code):
    return "-".join(code[i:i + 4] for i in range(0, 12, 4))


def login_page(code, pairing, notice=None):
    parts = []
    if notice:
        parts.append('<p class="notice">%s</p>' % notice)
    if pairing is not None and pairing["decision"] is None:
        parts.append("<p>อนุญาตให้คอมพิวเตอร์เครื่องนี้เข้าใช้บัญชีของคุณหรือไม่ <span class=\"en\">/ Allow this "
                     "computer to use your account?</span></p>")
        parts.append('<p>รหัสจับคู่ <span class="en">/ Pairing code</span></p><div class="code" id="pair-code">%s</div>'
                     % html.escape(grouped(code)))
        hidden = '<input type="hidden" name="pair" value="%s.%s">' % (html.escape(code), html.escape(pairing["proof"]))
        parts.append(DECISION_FORM % hidden)
    elif pairing is not None:
        done = pairing["decision"] == "approved"
        parts.append('<p id="decided">%s</p>' % (
            "อุปกรณ์นี้ได้รับอนุมัติแล้ว <span class=\"en\">/ This device is already approved.</span>" if done else
            "การจับคู่นี้ถูกปฏิเสธแล้ว <span class=\"en\">/ This pairing was denied.</span>"))
    else:
        parts.append(DECISION_FORM % MANUAL_FIELD)
    return render_page("เข้าสู่ระบบด้วยคอมพิวเตอร์", "Sign in this computer", "\n".join(parts))


def result_page(title_th, title_en, text_th, text_en):
    return render_page(title_th, title_en, '<p id="result">%s <span class="en">/ %s</span></p>'
                       % (html.escape(text_th), html.escape(text_en)))


# ----------------------------------------------------------------------------------------------------
# HTTP


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "rz-dev-service"

    def version_string(self):
        return self.server_version

    @property
    def state(self):
        return self.server.state

    def log_message(self, format, *args):  # noqa: A002  the request log is our own JSON lines
        pass

    # -- answers

    def _send(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_json(self, status, obj, headers=()):
        body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self._send(status, body, "application/json", headers)

    def _send_page(self, status, page, headers=()):
        self._send(status, page.encode("utf-8"), "text/html; charset=utf-8",
                   (("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; "
                     "form-action 'self'; frame-ancestors 'none'"),
                    ("X-Content-Type-Options", "nosniff")) + tuple(headers))

    def _log(self, status, **fields):
        record = {"method": self.command, "path": self.path.split("?", 1)[0], "status": status}
        record.update(fields)
        self.state.log(record)

    def _read_body(self, limit):
        """Reads the whole request body. Whatever goes wrong here leaves the connection unusable,
        so it is closed after the answer."""
        if self.headers.get("Transfer-Encoding") is not None:
            self.close_connection = True
            raise ProtocolError("chunked bodies are not accepted; send Content-Length")
        lengths = self.headers.get_all("Content-Length") or []
        if not lengths and self.command == "GET":
            return b""
        if len(lengths) != 1 or not lengths[0].isdigit():
            self.close_connection = True
            raise ProtocolError("Content-Length is missing or invalid")
        length = int(lengths[0])
        if length > limit:
            self.close_connection = True
            raise ProtocolError("body is larger than %d bytes" % limit)
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            raise ProtocolError("body ended early")
        return body

    def _discard_body(self):
        # A refused request's body is still read, so that closing or reusing the connection does not
        # reset it before the client has read the answer.
        try:
            self._read_body(MAX_BODY)
        except ProtocolError:
            pass

    # -- routing

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/desktop-login":
            return self._desktop_login()
        if path == FONT_PATH:
            return self._font()
        if path.startswith("/api/"):
            return self._wrong_method()
        self._send_json(404, {"error": "not found"})
        self._log(404)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/api/") and path[5:] in ENDPOINTS:
            return self._api(path[5:])
        if path == "/api/session/desktop-pair":
            return self._decide()
        self._discard_body()
        self._send_json(404, {"error": "no such endpoint"})
        self._log(404)

    def _font(self):
        try:
            data = FONT_FILE.read_bytes()
        except OSError:
            self._send_json(404, {"error": "font not installed (scripts/setup installs it)"})
            return self._log(404)
        self.send_response(200)
        self.send_header("Content-Type", "font/ttf")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "max-age=86400")
        self.end_headers()
        self.wfile.write(data)
        self._log(200)

    def _wrong_method(self):
        self._discard_body()
        self._send_json(405, {"error": "method must be POST"}, (("Allow", "POST"),))
        self._log(405, reason="method must be POST")

    do_PUT = do_DELETE = do_PATCH = lambda self: self._wrong_method()  # noqa: E731

    # -- the launcher's endpoints

    def _check_headers(self, endpoint):
        if "?" in self.path:
            raise ProtocolError("the URL has a query string")
        names = [n.lower() for n in self.headers.keys()]
        for name in ("origin", "content-type", "range"):
            if names.count(name) > 1:
                raise ProtocolError("header %s appears more than once" % name)
        if "origin" not in names:
            raise ProtocolError("Origin header is missing")
        if self.headers["Origin"] != self.state.origin:
            raise ProtocolError("Origin is not %s" % self.state.origin)
        if "content-type" not in names:
            raise ProtocolError("Content-Type header is missing")
        if self.headers["Content-Type"] != "application/json":
            raise ProtocolError("Content-Type is not application/json")
        if names.index("origin") > names.index("content-type"):
            raise ProtocolError("Origin must come before Content-Type")
        for name in ("cookie", "authorization"):
            if name in names:
                raise ProtocolError("the launcher sends no %s header" % name)
        if "range" in names:
            if endpoint != "pc-package-file":
                raise ProtocolError("Range is only sent with pc-package-file")
            if names.index("range") < names.index("content-type"):
                raise ProtocolError("Range must come after Content-Type")

    def _api(self, endpoint):
        fields = {"endpoint": endpoint}
        try:
            raw = self._read_body(MAX_BODY)
            self._check_headers(endpoint)
            body = parse_body(endpoint, raw)
        except ProtocolError as e:
            self._send_json(400, {"error": str(e)})
            return self._log(400, reason=str(e), **fields)
        fields["body"] = loggable_body(body)
        try:
            if "nonce" in body:
                self.state.use_nonce(body["nonce"])
        except ProtocolError as e:
            self._send_json(400, {"error": str(e)})
            return self._log(400, reason=str(e), **fields)

        delay = self.state.faults.delay_for(endpoint)
        if delay:
            time.sleep(delay)
        retry_after = self.state.faults.take_unavailable(endpoint)
        if retry_after is not None:
            self._send_json(503, {"error": "unavailable (fault chosen by option)"}, (("Retry-After", retry_after),))
            return self._log(503, fault="unavailable", **fields)

        secret_hash = sha256_text(body["secret"])
        if endpoint == "pc-start":
            answer = self.state.start_pairing(secret_hash)
            self._send_json(200, answer)
            return self._log(200, **fields)
        if endpoint == "pc-check":
            answer = self.state.check(secret_hash, body.get("pairCode"))
            self._send_json(200, answer)
            return self._log(200, answer=answer, **fields)
        if endpoint == "pc-signout":
            answer = self.state.sign_out(secret_hash)
            self._send_json(200, answer)
            return self._log(200, answer=answer, **fields)

        if self.state.device_status(secret_hash) != "active":
            self._send_json(403, {"error": "device is not signed in"})
            return self._log(403, reason="device is not signed in", **fields)
        if endpoint == "pc-package":
            return self._offer(fields)
        if endpoint == "pc-package-file":
            return self._package_file(body, fields)
        # pc-integrity
        report = {"secret_sha256": secret_hash, "code": body["code"], "release": body["release"]}
        with self.state.lock:
            self.state.integrity_reports.append(report)
        self._send_json(200, {"ok": True})
        self._log(200, event="integrity-report", **fields)

    def _offer(self, fields):
        package = self.state.packages.newest(self.state.log)
        offer = None
        if package is not None:
            offer = {k: package[k] for k in ("edition", "version", "manifest", "signature")}
        self._send_json(200, {"package": offer})
        self._log(200, answer=None if offer is None else "%s-%s" % (offer["edition"], offer["version"]), **fields)

    def _package_file(self, body, fields):
        package = self.state.packages.find(body["edition"], body["version"], self.state.log)
        if package is None or package["sha256"] != body["sha256"]:
            self._send_json(404, {"error": "no package with this edition, version and digest"})
            return self._log(404, reason="no such package", **fields)
        path = package["zip"]
        try:
            f = open(path, "rb")
        except OSError as e:
            self._send_json(500, {"error": "archive cannot be read"})
            return self._log(500, reason=str(e), **fields)
        with f:
            size = os.fstat(f.fileno()).st_size
            range_header = self.headers.get("Range")
            status, first, last = 200, 0, size - 1
            if range_header is not None:
                fields["range"] = range_header
                m = RANGE_RE.match(range_header)
                if not m:
                    reason = "Range must be bytes=N- or bytes=A-B"
                    self._send_json(400, {"error": reason})
                    return self._log(400, reason=reason, **fields)
                first = int(m.group(1))
                if m.group(2) is None and first == 0:
                    reason = "a download from the start sends no Range"
                    self._send_json(400, {"error": reason})
                    return self._log(400, reason=reason, **fields)
                if m.group(2) is not None:
                    if int(m.group(2)) < first:
                        reason = "Range ends before it starts"
                        self._send_json(400, {"error": reason})
                        return self._log(400, reason=reason, **fields)
                    last = min(int(m.group(2)), size - 1)
                if first >= size:
                    self._send_json(416, {"error": "range starts past the end"},
                                    (("Content-Range", "bytes */%d" % size),))
                    return self._log(416, **fields)
                status = 206
            length = last - first + 1
            self.send_response(status)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(length))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Cache-Control", "no-store")
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
            self.end_headers()
            cut = self.state.faults.take_cut()
            sent = self._stream(f, first, length, cut)
        fields["sent"] = sent
        if sent < length:
            fields["fault"] = "cut"
        self._log(status, **fields)

    def _stream(self, f, first, length, cut):
        f.seek(first)
        remaining = length if cut is None else min(length, cut)
        rate = self.state.faults.rate
        started = time.monotonic()
        sent = 0
        while remaining > 0:
            chunk = f.read(min(CHUNK, remaining, rate or CHUNK))
            if not chunk:
                break
            try:
                self.wfile.write(chunk)
            except OSError:
                break
            sent += len(chunk)
            remaining -= len(chunk)
            if rate:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
        if sent < length:
            self.close_connection = True
            self.wfile.flush()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return sent

    # -- the sign-in page

    def _desktop_login(self):
        delay = self.state.faults.delay_for("desktop-login")
        if delay:
            time.sleep(delay)
        values = self.headers.get_all("x-rz-desktop-pair") or []
        if len(values) > 1:
            page = result_page("คำขอไม่ถูกต้อง", "Bad request", "ส่วนหัวการจับคู่ซ้ำกัน",
                               "x-rz-desktop-pair was sent more than once")
            self._send_page(400, page)
            return self._log(400, reason="x-rz-desktop-pair repeated")
        # Visiting the page signs the development member in: the cookie is the session that the
        # Approve and Deny buttons need.
        cookie = ("Set-Cookie", "rz_member=%s; Path=/api/session; Secure; HttpOnly; SameSite=Strict"
                  % self.state.new_session())
        if not values:
            self._send_page(200, login_page(None, None), (cookie,))
            return self._log(200, pairing="none")
        value = values[0]
        fields = {"pair_tag": pairing_tag(value)}
        if not PAIR_VALUE_RE.match(value):
            page = result_page("คำขอไม่ถูกต้อง", "Bad request", "ค่าการจับคู่ผิดรูปแบบ",
                               "x-rz-desktop-pair is not CODE.PROOF")
            self._send_page(400, page)
            return self._log(400, reason="x-rz-desktop-pair has the wrong form", **fields)
        code, pairing = self.state.pairing_for_value(value)
        if pairing is not None and pairing["decision"] is None and time.time() > pairing["until"]:
            pairing = None
        if pairing is None:
            notice = ("รหัสนี้ไม่ถูกต้องหรือหมดอายุแล้ว <span class=\"en\">/ This pairing code is unknown or "
                      "has expired.</span>")
            self._send_page(200, login_page(None, None, notice), (cookie,))
            return self._log(200, pairing="unknown", **fields)
        self._send_page(200, login_page(code, pairing), (cookie,))
        self._log(200, pairing=pairing["decision"] or "pending", **fields)
        if self.state.approve_on_page and pairing["decision"] is None:
            # As a member would press Approve on the page the launcher's window has just received.
            self.state.decide(code, True)

    def _decide(self):
        try:
            raw = self._read_body(4096)
            if self.headers.get("Origin") != self.state.origin:
                raise Forbidden("Origin is not %s" % self.state.origin)
            ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
            if ctype != "application/x-www-form-urlencoded":
                raise ProtocolError("Content-Type is not a form")
            session = None
            for part in (self.headers.get_all("Cookie") or []):
                for item in part.split(";"):
                    name, _, value = item.strip().partition("=")
                    if name == "rz_member":
                        session = value
            if not session or not self.state.has_session(session):
                raise Forbidden("not signed in (no rz_member cookie)")
            try:
                form = urllib.parse.parse_qs(raw.decode("ascii"), strict_parsing=True)
            except (UnicodeDecodeError, ValueError):
                raise ProtocolError("the form cannot be read") from None
        except ProtocolError as e:
            self._send_page(400, result_page("คำขอไม่ถูกต้อง", "Bad request", "ส่งแบบฟอร์มไม่ถูกต้อง", str(e)))
            return self._log(400, reason=str(e))
        except Forbidden as e:
            self._send_page(403, result_page("ไม่ได้รับอนุญาต", "Not allowed", "กรุณาเปิดหน้าเข้าสู่ระบบอีกครั้ง", str(e)))
            return self._log(403, reason=str(e))

        decision = form.get("decision", [""])
        if len(decision) != 1 or decision[0] not in ("approve", "deny"):
            self._send_page(400, result_page("คำขอไม่ถูกต้อง", "Bad request", "ไม่ได้เลือก", "decision is missing"))
            return self._log(400, reason="decision is missing")
        approve = decision[0] == "approve"
        fields = {"decision": decision[0]}
        if "pair" in form:
            fields["pair_tag"] = pairing_tag(form["pair"][0])
            code, pairing = self.state.pairing_for_value(form["pair"][0])
        else:
            typed = form.get("code", [""])[0]
            fields["pair_tag"] = pairing_tag(typed)
            code, pairing = self.state.pairing_for_code(typed)
        problem = "unknown" if pairing is None else self.state.decide(code, approve)
        if problem is None:
            if approve:
                page = result_page("อนุมัติแล้ว", "Approved", "กลับไปที่โปรแกรมได้เลย",
                                   "This computer is signed in. You can go back to the launcher.")
            else:
                page = result_page("ปฏิเสธแล้ว", "Denied", "ไม่ได้อนุญาตให้คอมพิวเตอร์เครื่องนี้เข้าใช้",
                                   "This computer was not allowed to sign in.")
            self._send_page(200, page)
            return self._log(200, **fields)
        status = {"unknown": 404, "decided": 409, "expired": 410}[problem]
        texts = {"unknown": ("ไม่พบรหัสจับคู่นี้", "This pairing code is unknown."),
                 "decided": ("รหัสนี้ถูกใช้ไปแล้ว", "This pairing code was already used."),
                 "expired": ("รหัสนี้หมดอายุแล้ว", "This pairing code has expired.")}[problem]
        self._send_page(status, result_page("จับคู่ไม่สำเร็จ", "Pairing failed", *texts))
        self._log(status, reason="pairing " + problem, **fields)


class DevServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, ssl_context):
        self.state = state
        self.ssl_context = ssl_context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a slow client holds up no one else.
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tls.settimeout(CONNECTION_TIMEOUT)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout)):
            return
        self.state.log({"event": "internal-error", "error": repr(exc)})


# ----------------------------------------------------------------------------------------------------
# Command line


def _endpoint_name(name):
    if name not in ENDPOINTS and name not in ("desktop-login", "all"):
        raise argparse.ArgumentTypeError("unknown endpoint %s" % name)
    return name


def _delay_option(text):
    name, sep, seconds = text.partition("=")
    try:
        value = float(seconds)
    except ValueError:
        value = -1
    if not sep or value < 0:
        raise argparse.ArgumentTypeError("expected ENDPOINT=SECONDS")
    return _endpoint_name(name), value


def _unavailable_option(text):
    name, sep, rest = text.partition("=")
    count, _, retry = rest.partition(":")
    if not sep or not count.isdigit():
        raise argparse.ArgumentTypeError("expected ENDPOINT=COUNT[:RETRY_AFTER]")
    return _endpoint_name(name), [int(count), retry or "1"]


def _cut_option(text):
    size, _, count = text.partition(":")
    if not size.isdigit() or (count and not count.isdigit()):
        raise argparse.ArgumentTypeError("expected BYTES[:COUNT]")
    return [int(size), int(count) if count else None]


def build_parser():
    p = argparse.ArgumentParser(description="Development member service for the RZ Quillmoth launcher.")
    p.add_argument("--port", type=int, default=8443, help="TCP port on 127.0.0.1 (0: any free port; default 8443)")
    p.add_argument("--origin", help="the origin the launcher was built with (default https://127.0.0.1:PORT)")
    p.add_argument("--state-dir", type=Path, default=DEFAULT_STATE_DIR,
                   help="folder of the CA and server certificate (default build/dev-service)")
    p.add_argument("--packages", type=Path, help="folder of packages written by quillmoth-pack pack")
    p.add_argument("--edition", default="workspace", help="edition whose newest package is offered")
    p.add_argument("--auto-approve", action="store_true", help="approve every pairing as soon as it starts")
    p.add_argument("--approve-on-sign-in-page", action="store_true",
                   help="approve a pairing once its sign-in page has been served with its header")
    p.add_argument("--pair-ttl", type=int, default=PAIR_TTL_SECONDS, help="seconds a pairing code is valid")
    p.add_argument("--log", type=Path, help="append the request log here instead of standard output")
    p.add_argument("--devices", type=Path, metavar="FILE",
                   help="keep the paired devices in FILE, so that a restart does not ask them to sign in again")
    p.add_argument("--delay", type=_delay_option, action="append", default=[], metavar="ENDPOINT=SECONDS",
                   help="answer ENDPOINT (or all) only after SECONDS")
    p.add_argument("--unavailable", type=_unavailable_option, action="append", default=[],
                   metavar="ENDPOINT=COUNT[:RETRY_AFTER]",
                   help="answer the first COUNT requests to ENDPOINT (or all) with 503 and Retry-After")
    p.add_argument("--cut-download", type=_cut_option, metavar="BYTES[:COUNT]",
                   help="close package-file answers after BYTES bytes of body (the first COUNT answers)")
    p.add_argument("--download-rate", type=int, metavar="BYTES_PER_SECOND",
                   help="send package files no faster than this")
    return p


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        certs = dev_certs.ensure_certs(args.state_dir)
    except (dev_certs.CertError, OSError) as e:
        print("dev-service: cannot make the certificates: %s" % e, file=sys.stderr)
        return 1
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certs["cert"], certs["key"])
    context.set_alpn_protocols(["http/1.1"])
    if args.packages is not None and not args.packages.is_dir():
        print("dev-service: warning: %s is not a folder; nothing will be offered" % args.packages, file=sys.stderr)

    log_stream = open(args.log, "a", encoding="utf-8") if args.log else sys.stdout
    faults = Faults(delays=dict(args.delay), unavailable=dict(args.unavailable), cut=args.cut_download,
                    rate=args.download_rate)
    state = ServiceState(None, PackageFolder(args.packages, args.edition), auto_approve=args.auto_approve,
                         faults=faults, pair_ttl=args.pair_ttl, log_stream=log_stream, devices_file=args.devices,
                         approve_on_page=args.approve_on_sign_in_page)
    try:
        server = DevServer(("127.0.0.1", args.port), state, context)
    except OSError as e:
        print("dev-service: cannot listen on 127.0.0.1:%d: %s" % (args.port, e), file=sys.stderr)
        return 1
    port = server.server_address[1]
    state.origin = args.origin or "https://127.0.0.1:%d" % port
    print("origin: %s" % state.origin)
    print("ca-file: %s" % certs["ca"].resolve())
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
