"""The sample workspace's loopback web server."""

import argparse
import html
import json
import os
import signal
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

APP_ROOT = Path(__file__).resolve().parents[1]
DEFAULT_PORT = 47615
DATA_DIR_VARIABLE = "RZ_APP_DATA_DIR"
STATE_FILE = "workspace-state.json"
FONT_FILE = APP_ROOT / "workspace" / "static" / "Kanit-Regular.ttf"  # packed in when available
MAX_BUSY = 9999


def read_config():
    """sample-app.json, stamped into the package when it is made: edition, version and port."""
    try:
        config = json.loads((APP_ROOT / "sample-app.json").read_text(encoding="utf-8"))
        if isinstance(config, dict):
            return config
    except (OSError, ValueError):
        pass
    return {}


def write_json_atomically(path, obj):
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=path.parent)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(obj, f, ensure_ascii=False, indent=1)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


class Workspace:
    def __init__(self, data_dir, version, edition, busy):
        self.data_dir = data_dir
        self.version = version
        self.edition = edition
        self.lock = threading.Lock()
        self.busy = busy
        self.state = self._record_start()

    def _record_start(self):
        """Counts the starts in the data folder, so that one can see the folder survives updates."""
        self.data_dir.mkdir(parents=True, exist_ok=True)
        path = self.data_dir / STATE_FILE
        try:
            state = json.loads(path.read_text(encoding="utf-8"))
            if not isinstance(state, dict):
                state = {}
        except (OSError, ValueError):
            state = {}
        starts = state.get("starts")
        state["starts"] = (starts if isinstance(starts, int) else 0) + 1
        versions = state.get("versions") if isinstance(state.get("versions"), list) else []
        if self.version not in versions:
            versions.append(self.version)
        state["versions"] = versions
        state["last_version"] = self.version
        state["last_start"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        write_json_atomically(path, state)
        return state


PAGE = """<!DOCTYPE html>
<html lang="th"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>RZ Quillmoth workspace {version}</title>
<style>
@font-face{{font-family:Kanit;src:url(/static/kanit.ttf) format("truetype")}}
body{{font-family:Kanit,sans-serif;max-width:40em;margin:3em auto;padding:0 1em;color:#222}}
.en{{color:#555}} code{{background:#f2f2f2;padding:0 .3em}} input{{width:6em;font-size:1.1em}}
button,input{{font-family:inherit}}
</style></head><body>
<h1>RZ Quillmoth workspace <span class="en">(ตัวอย่าง / sample)</span></h1>
<p>เวอร์ชันที่ทำงานอยู่ <span class="en">/ Running version</span>: <strong id="version">{version}</strong>
 <span class="en">({edition})</span></p>
<p>โฟลเดอร์ข้อมูล <span class="en">/ Data folder</span>: <code id="data-dir">{data_dir}</code></p>
<p>เปิดมาแล้ว <span id="starts">{starts}</span> ครั้ง <span class="en">/ started {starts} times</span></p>
<h2>งานที่ทำอยู่ <span class="en">/ Busy jobs</span>: <span id="busy">{busy}</span></h2>
<p class="en">With more than 0 busy jobs, closing the window asks first.</p>
<form method="post" action="/set-busy">
<label for="busy-input">ตั้งจำนวนงาน <span class="en">/ Set the number of jobs</span></label>
<input id="busy-input" name="busy" type="number" min="0" max="{max_busy}" value="{busy}">
<button type="submit">ตั้งค่า / Set</button>
</form>
</body></html>
"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "rz-sample-workspace"

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # noqa: A002
        pass

    @property
    def workspace(self):
        return self.server.workspace

    def _send(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _send_json(self, status, obj):
        self._send(status, json.dumps(obj).encode("utf-8"), "application/json")

    def _own_host(self):
        # Only this machine's loopback names: a page elsewhere cannot reach the app by rebinding a name.
        port = self.server.server_address[1]
        return self.headers.get("Host") in ("127.0.0.1:%d" % port, "localhost:%d" % port)

    def do_GET(self):
        if not self._own_host():
            return self._send_json(421, {"error": "unknown host"})
        path = urllib.parse.urlsplit(self.path).path
        if path == "/health":
            return self._send_json(200, {"ok": True, "version": self.workspace.version})
        if path == "/api/rz/jobs/busy":
            with self.workspace.lock:
                busy = self.workspace.busy
            return self._send_json(200, {"busy": busy})
        if path == "/":
            w = self.workspace
            with w.lock:
                busy = w.busy
            page = PAGE.format(version=html.escape(w.version), edition=html.escape(w.edition),
                               data_dir=html.escape(str(w.data_dir)), starts=w.state["starts"], busy=busy,
                               max_busy=MAX_BUSY)
            # One line per page view in the app's output, which the launcher keeps in webapp.log.
            print("page: %s %s" % (w.edition, w.version), flush=True)
            return self._send(200, page.encode("utf-8"), "text/html; charset=utf-8",
                              (("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                "font-src 'self'; form-action 'self'"),))
        if path == "/static/kanit.ttf":
            try:
                font = FONT_FILE.read_bytes()
            except OSError:
                return self._send_json(404, {"error": "font not packed"})
            return self._send(200, font, "font/ttf")
        self._send_json(404, {"error": "not found"})

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        if not length.isdigit() or int(length) > 4096:
            self.close_connection = True
            return self._send_json(400, {"error": "Content-Length missing or too large"})
        raw = self.rfile.read(int(length))
        if not self._own_host():
            return self._send_json(421, {"error": "unknown host"})
        port = self.server.server_address[1]
        origin = self.headers.get("Origin")
        if origin is not None and origin not in ("http://127.0.0.1:%d" % port, "http://localhost:%d" % port):
            return self._send_json(403, {"error": "other origin"})
        if urllib.parse.urlsplit(self.path).path != "/set-busy":
            return self._send_json(404, {"error": "not found"})
        try:
            form = urllib.parse.parse_qs(raw.decode("ascii"), strict_parsing=True)
            values = form["busy"]
            if len(values) != 1 or not values[0].isdigit() or int(values[0]) > MAX_BUSY:
                raise ValueError
            busy = int(values[0])
        except (UnicodeDecodeError, ValueError, KeyError):
            return self._send_json(400, {"error": "busy must be a whole number from 0 to %d" % MAX_BUSY})
        with self.workspace.lock:
            self.workspace.busy = busy
        self.send_response(303)
        self.send_header("Location", "/")
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, workspace):
        self.workspace = workspace
        super().__init__(address, Handler)


def start_detached_helper(data_dir):
    """A package made to test the launcher's containment: a helper that leaves the app's process group
    and session by a double fork and setsid, ignores SIGTERM and sleeps; its pid goes to
    detached-helper.pid in the data folder."""
    if os.name != "posix":
        return
    first = os.fork()
    if first == 0:
        try:
            if os.fork() != 0:
                os._exit(0)
            os.setsid()
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            (data_dir / "detached-helper.pid").write_text(str(os.getpid()))
            while True:
                time.sleep(3600)
        finally:
            os._exit(0)
    os.waitpid(first, 0)


def stop_when_asked(server):
    """The launcher asks the app to end by closing its standard input (and on Linux also by SIGTERM):
    either stops the server, and main returns 0. Every change is saved as it is made, so nothing is
    left to write then."""

    def stop(why):
        # Not from the signal handler itself: printing there could meet the main thread's own print.
        # shutdown() waits for serve_forever() to return: never from the thread that runs it.
        def run():
            print("stopping: %s" % why, flush=True)
            server.shutdown()

        threading.Thread(target=run, daemon=True).start()

    def watch_input():
        # The descriptor itself: a daemon thread blocked in the buffered stdin would hold its lock
        # while the interpreter shuts down.
        try:
            fd = sys.stdin.fileno()
        except (AttributeError, OSError, ValueError):
            return  # no standard input at all: nothing can close it
        try:
            while os.read(fd, 4096):
                pass
        except OSError:
            pass
        stop("end of input")

    threading.Thread(target=watch_input, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *unused: stop("SIGTERM"))


def main(argv):
    config = read_config()
    # A package made to fail its start (tests of the launcher's fallback): it ends before it listens.
    if isinstance(config.get("exit_at_start"), int):
        print("app.py: exits at start as configured", file=sys.stderr)
        return config["exit_at_start"]
    # A package made for the demo answers its health address only after a while, so that the window
    # shows the "opening" page before the app's.
    if isinstance(config.get("slow_start"), (int, float)):
        time.sleep(config["slow_start"])
    parser = argparse.ArgumentParser(prog="app.py", description="RZ Quillmoth workspace (sample)")
    parser.add_argument("--port", type=int, default=config.get("port", DEFAULT_PORT))
    parser.add_argument("--data-dir", type=Path, help="data folder (default: $%s)" % DATA_DIR_VARIABLE)
    parser.add_argument("--busy", type=int, default=0, help="number of busy jobs at start")
    args = parser.parse_args(argv)

    data_dir = args.data_dir or (Path(os.environ[DATA_DIR_VARIABLE]) if os.environ.get(DATA_DIR_VARIABLE) else None)
    if data_dir is None:
        print("app.py: no data folder: give --data-dir or set %s" % DATA_DIR_VARIABLE, file=sys.stderr)
        return 2
    if not 0 <= args.busy <= MAX_BUSY:
        parser.error("--busy must be 0 to %d" % MAX_BUSY)
    try:
        workspace = Workspace(data_dir, str(config.get("version", "dev")), str(config.get("edition", "workspace")),
                              args.busy)
        server = Server(("127.0.0.1", args.port), workspace)
    except OSError as e:
        print("app.py: %s" % e, file=sys.stderr)
        return 1
    if config.get("detached_helper") is True:
        start_detached_helper(data_dir)
    stop_when_asked(server)
    print("listening: http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0
