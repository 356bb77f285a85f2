#!/usr/bin/env python3
"""The whole Windows launcher under Wine with the tests' fake web engine, from first start to the app
shown, against the development service.

usage: launcher_win_walk_e2e.py LAUNCHER_EXE FAKE_LOADER APP_EXE PREFIX_DIR WORK_DIR

rz-quillmoth.exe runs from a folder of its own with the fake WebView2Loader.dll beside it, an empty
data folder and the development service (tools/dev-service) on https://localhost:PORT.
The fake connects to this script's control port, so the walk is read from its call log and from the
service's request log:
  - the window shows the status page: the fake fetched it from the launcher's status server;
  - the sign-in page is asked for with the pairing header, on that one request only (the service
    logs the header's tag on it), after the development certificate was allowed; the member then
    approves on the service (this script, with a sign-in of its own, as the page's button does);
  - the package is downloaded and installed, the app (APP_EXE, a small Windows web app) started and
    shown: the fake navigated to the app's address and the app answered;
  - WM_CLOSE to the window ends the launcher with exit code 0.
The package is made with the build machine's quillmoth-pack (build/dev, built when missing).
Prints one line per check and a closing count; exits non-zero when any check fails.
"""
import getpass
import http.client
import json
import re
import ssl
import urllib.parse
import os
import shutil
import socket
import subprocess
import sys
import threading

from wine_walk_support import eventually

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLASS_OF_WINDOW = "RzQuillmothWebWindow"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def host_pack():
    for candidate in [os.path.join(REPO, "build", "dev", "tools", "pack", "quillmoth-pack")]:
        if os.access(candidate, os.X_OK):
            return candidate
    # A fresh clone: the build machine's tool, built once (the dev preset's configuration).
    subprocess.run(["cmake", "--preset", "dev"], cwd=REPO, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "dev", "--target", "quillmoth-pack"], cwd=REPO, check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(REPO, "build", "dev", "tools", "pack", "quillmoth-pack")


def approve(origin, work, pair):
    """The Approve button of the sign-in page: a sign-in of the member's own, then the decision."""
    port = int(origin.rsplit(":", 1)[1])
    context = ssl.create_default_context(cafile=os.path.join(work, "certs", "ca.pem"))
    connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=10)
    connection.request("GET", "/desktop-login")
    page = connection.getresponse()
    page.read()
    cookie = (page.getheader("Set-Cookie") or "").split(";")[0]
    body = urllib.parse.urlencode({"pair": pair, "decision": "approve"})
    connection.request("POST", "/api/session/desktop-pair", body=body,
                       headers={"Origin": origin, "Cookie": cookie,
                                "Content-Type": "application/x-www-form-urlencoded"})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.status == 200


class Engine:
    """The fake engine's control connection (tests/support/fake_webview2/README.md)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.pending = b""
        self.lock = threading.Lock()

    def accept(self, seconds):
        self.listener.settimeout(seconds)
        try:
            self.connection, _ = self.listener.accept()
        except socket.timeout:
            return False
        self.connection.settimeout(30)
        return self.line().startswith("hello ")

    def line(self):
        while b"\n" not in self.pending:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise ConnectionError("the fake engine closed its control connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def calls(self):
        with self.lock:
            if self.connection is None:
                return []
            try:
                self.connection.sendall(b"log 0\n")
                head = self.line()
                return [self.line() for _ in range(int(head.split()[1]))]
            except (OSError, ConnectionError, ValueError):
                return self.last if hasattr(self, "last") else []

    def has(self, *needles):
        lines = self.calls()
        self.last = lines
        return any(all(n in line for n in needles) for line in lines)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    exe, loader, app_exe, prefix, work = (os.path.abspath(a) for a in sys.argv[1:])
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    results = []

    class Stop(Exception):
        pass

    def check(name, ok, detail=""):
        results.append(bool(ok))
        print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
        # Each step needs the one before: the walk ends at its first failure.
        if not ok:
            raise Stop()

    shutil.rmtree(work, ignore_errors=True)
    for sub in ("bin", "stage", "packages", "keys"):
        os.makedirs(os.path.join(work, sub))
    # The launcher in a folder of its own, the fake engine beside it as its loader.
    shutil.copy(exe, os.path.join(work, "bin", "rz-quillmoth.exe"))
    shutil.copy(loader, os.path.join(work, "bin", "WebView2Loader.dll"))

    # The package: the Windows test app as its entry, signed by a key of this run.
    pack = host_pack()
    key = os.path.join(work, "keys", "package.key")
    subprocess.run([pack, "keygen", key], check=True, stdout=subprocess.DEVNULL)
    # keygen writes the public key as hex beside the secret one.
    with open(key + ".pub") as f:
        public_key = f.read().strip()
    app_port = free_port()
    shutil.copy(app_exe, os.path.join(work, "stage", "app.exe"))
    subprocess.run([pack, "pack", "--key", key, "--edition", "workspace", "--version", "1.0.0", "--min-launcher",
                    "1.0.0", "--entry", "app.exe", "--health-port", str(app_port), "--health-path", "/health",
                    os.path.join(work, "stage"), os.path.join(work, "packages")],
                   check=True, stdout=subprocess.DEVNULL)

    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The prefix is this test's alone while it runs (a CTest resource lock): whatever an interrupted
    # earlier run left in it (a launcher would take the single-instance mutex) ends now.
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    data_dir = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "RZQuillmoth")
    shutil.rmtree(data_dir, ignore_errors=True)

    # The development service; Wine's WinHTTP matches DNS names, so the origin is on localhost.
    service_port = free_port()
    origin = "https://localhost:%d" % service_port
    service_log = os.path.join(work, "service.log")
    service = subprocess.Popen(
        [sys.executable, "-B", os.path.join(REPO, "tools", "dev-service", "dev_service.py"), "--port",
         str(service_port), "--origin", origin, "--state-dir", os.path.join(work, "certs"), "--packages",
         os.path.join(work, "packages"), "--log", service_log],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def service_listens():
        try:
            socket.create_connection(("127.0.0.1", service_port), timeout=1).close()
            return True
        except OSError:
            return False

    def service_requests(endpoint):
        try:
            with open(service_log) as f:
                records = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [r for r in records if r.get("endpoint") == endpoint or r.get("path", "").startswith("/" + endpoint)]

    engine = Engine()
    status_url_file = os.path.join(work, "status-url")
    launcher_env = dict(env, RZ_DEV_SERVICE_ORIGIN=origin,
                        RZ_DEV_SERVICE_CA_FILE=windows_path(os.path.join(work, "certs", "ca.pem")),
                        RZ_DEV_PACKAGE_PUBLIC_KEY=public_key, RZ_DEV_STATUS_URL_FILE=windows_path(status_url_file),
                        RZ_FAKE_WEBVIEW2_CONTROL="127.0.0.1:%d" % engine.port)
    launcher = None
    try:
        check("the development service listens", eventually(service_listens, 30))
        output = open(os.path.join(work, "launcher-output.txt"), "wb")
        launcher = subprocess.Popen(["wine", os.path.join(work, "bin", "rz-quillmoth.exe")], env=launcher_env,
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        check("the window process loads the fake engine from beside the launcher", engine.accept(120))

        status_url = eventually(lambda: os.path.exists(status_url_file) and open(status_url_file).read().strip(), 30)
        status_origin = "/".join(str(status_url or "none").split("/")[:3])
        check("the status page is fetched from the status server",
              eventually(lambda: engine.has("http GET " + status_origin, "-> 200"), 60), status_origin)

        check("the development certificate is allowed for the service",
              eventually(lambda: engine.has("event ServerCertificateErrorDetected uri=\"" + origin, "action=0"), 60))
        check("the sign-in page is asked for with the pairing header",
              eventually(lambda: engine.has("http GET " + origin + "/desktop-login", "x-rz-desktop-pair: "), 60))
        logins = eventually(lambda: [r for r in service_requests("desktop-login") if "pair_tag" in r], 30) or []
        check("the service logged the pairing header, on that request only",
              len(logins) == 1 and len(service_requests("desktop-login")) == 1,
              json.dumps(service_requests("desktop-login")))
        for record in logins:
            print("  service: " + json.dumps(record), flush=True)
        pair = None
        for line in engine.calls():
            match = re.search(r'Headers="x-rz-desktop-pair: ([0-9A-F]{12}\.[0-9a-f]+)', line)
            if match:
                pair = match.group(1)
        check("the member approves the pairing", pair is not None and approve(origin, work, pair))

        def logged(word):
            try:
                with open(os.path.join(data_dir, "launcher.log")) as f:
                    return any(word in line.split() for line in f)
            except OSError:
                return False

        check("the package is downloaded", eventually(lambda: service_requests("pc-package-file"), 120))
        check("the package is installed", eventually(lambda: logged("installed"), 120))
        app_origin = "http://127.0.0.1:%d" % app_port
        # The launcher may log "running" just after the window has asked for the app: both are waited for.
        check("the app is started and shown",
              eventually(lambda: engine.has("http GET " + app_origin + "/", "-> 200") and logged("running"), 120),
              app_origin)

        closed = subprocess.run(["wine", app_exe, "--close-window"], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        check("WM_CLOSE reaches the launcher's window", closed.returncode == 0, str(closed.returncode))
        try:
            code = launcher.wait(60)
        except subprocess.TimeoutExpired:
            code = None
        check("the launcher ends with exit code 0", code == 0, str(code))
        sent = [line for line in engine.last if line.startswith("http ") and "x-rz-desktop-pair" in line
                and "untrusted certificate" not in line]
        tagged = [r for r in service_requests("desktop-login") if "pair_tag" in r]
        check("no other request of the walk carried the pairing header", len(sent) == 1 and len(tagged) == 1,
              "%d sent, %d logged" % (len(sent), len(tagged)))
    except Stop:
        pass
    finally:
        if False in results:
            # What the engine, the launcher and the service saw, to read the failure.
            for line in engine.last if hasattr(engine, "last") else []:
                print("  fake: " + line)
            try:
                with open(os.path.join(work, "launcher-output.txt"), errors="replace") as f:
                    for line in f.read().splitlines()[-20:]:
                        print("  output: " + line)
            except OSError:
                pass
            print("  launcher: " + ("running" if launcher is not None and launcher.poll() is None
                                    else "ended with %s" % (launcher.poll() if launcher is not None else None)))
            for name in ("launcher.log", "webapp.log"):
                try:
                    with open(os.path.join(data_dir, name), errors="replace") as f:
                        for line in f.read().splitlines()[-40:]:
                            print("  %s: %s" % (name, line))
                except OSError:
                    pass
            try:
                with open(service_log) as f:
                    for line in f.read().splitlines()[-20:]:
                        print("  service: " + line)
            except OSError:
                pass
        if launcher is not None and launcher.poll() is None:
            launcher.kill()
        service.terminate()
        subprocess.run(["wineserver", "-k"], env=env)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
