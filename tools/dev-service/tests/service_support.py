"""Starts the development service as its own process and talks to it as the launcher does."""

import http.client
import json
import os
import secrets
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from pathlib import Path

SERVICE_DIR = Path(__file__).resolve().parents[1]
SERVICE = SERVICE_DIR / "dev_service.py"

_cert_dir = None
_cert_lock = threading.Lock()


def shared_cert_dir():
    """One certificate folder per test process, so every service started by the tests reuses it."""
    global _cert_dir
    with _cert_lock:
        if _cert_dir is None:
            _cert_dir = tempfile.TemporaryDirectory(prefix="rz-dev-service-test-")
        return Path(_cert_dir.name) / "state"


def new_secret():
    return secrets.token_hex(32)


def new_nonce():
    return secrets.token_hex(16)


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers   # list of (name, value) in order
        self.body = body

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def headers_named(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return "Answer(%d, %r)" % (self.status, self.body[:300])


class Service:
    """A running dev_service.py on 127.0.0.1 port 0; use as a context manager."""

    def __init__(self, *args):
        self.args = list(args)
        self.tmp = tempfile.TemporaryDirectory(prefix="rz-dev-service-run-")
        self.log_path = Path(self.tmp.name) / "requests.log"

    def __enter__(self):
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        self.proc = subprocess.Popen(
            [sys.executable, str(SERVICE), "--port", "0", "--state-dir", str(shared_cert_dir()),
             "--log", str(self.log_path), *self.args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        lines = {}
        timer = threading.Timer(30, self.proc.kill)
        timer.start()
        try:
            for _ in range(2):
                line = self.proc.stdout.readline()
                name, _, value = line.strip().partition(": ")
                lines[name] = value
        finally:
            timer.cancel()
        if "origin" not in lines or "ca-file" not in lines:
            self.proc.kill()
            raise RuntimeError("service did not start: %r %s" % (lines, self.proc.stderr.read()))
        self.origin = lines["origin"]
        self.ca_file = lines["ca-file"]
        self.port = urllib.parse.urlsplit(self.origin).port
        self.context = ssl.create_default_context(cafile=self.ca_file)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()

    # -- requests

    def request(self, method, path, headers=(), body=None, host="127.0.0.1", timeout=30):
        """Sends exactly the given headers (plus Host and, with a body, Content-Length) in order."""
        conn = http.client.HTTPSConnection(host, self.port, context=self.context, timeout=timeout)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            for name, value in headers:
                conn.putheader(name, value)
            if body is not None:
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body)
            resp = conn.getresponse()
            data = resp.read()
            return Answer(resp.status, resp.getheaders(), data)
        finally:
            conn.close()

    def post(self, endpoint, body, headers=None, extra_headers=()):
        """A request as the launcher sends it: Origin, Content-Type, then any extra headers."""
        raw = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode("utf-8")
        if headers is None:
            headers = [("Origin", self.origin), ("Content-Type", "application/json")]
        return self.request("POST", "/api/" + endpoint, list(headers) + list(extra_headers), raw)

    def check(self, secret, pair_code=None):
        body = {"secret": secret, "nonce": new_nonce()}
        if pair_code is not None:
            body["pairCode"] = pair_code
        return self.post("pc-check", body)

    def start(self, secret):
        return self.post("pc-start", {"secret": secret, "label": "Windows PC", "os": "Windows", "desktopAuto": True})

    def login_page(self, pairing_value=None):
        headers = [] if pairing_value is None else [("x-rz-desktop-pair", pairing_value)]
        return self.request("GET", "/desktop-login", headers)

    def decide(self, form, cookie, origin=None):
        raw = urllib.parse.urlencode(form).encode("ascii")
        headers = [("Origin", origin or self.origin), ("Content-Type", "application/x-www-form-urlencoded")]
        if cookie:
            headers.append(("Cookie", cookie))
        return self.request("POST", "/api/session/desktop-pair", headers, raw)

    def log_lines(self):
        return [json.loads(line) for line in self.log_path.read_text(encoding="utf-8").splitlines()]


def session_cookie(answer):
    """The rz_member cookie of a sign-in page answer as name=value, checked for its attributes."""
    for value in answer.headers_named("Set-Cookie"):
        parts = [p.strip() for p in value.split(";")]
        if parts[0].startswith("rz_member="):
            return parts[0], parts[1:]
    return None, None


def normalized(code):
    return code.replace("-", "").upper()


def pair_and_approve(service, secret):
    """Runs the whole pairing through the sign-in page; returns the normalized pairing code."""
    start = service.start(secret).json()
    code = normalized(start["code"])
    page = service.login_page(code + "." + start["autoProof"])
    cookie, _ = session_cookie(page)
    answer = service.decide({"pair": code + "." + start["autoProof"], "decision": "approve"}, cookie)
    if answer.status != 200:
        raise AssertionError("approve failed: %r" % answer)
    return code
