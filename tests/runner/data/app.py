"""A web app for the runner tests; what it does is chosen by its arguments.

  --exit N          end at once with exit code N
  --signal N        end at once by signal N
  --no-health       never listen on the port
  --serve           answer GET /health with 200 on RZ_APP_PORT (the default)
  --exit-on-file N  once serving, end with code N when data/exit-now appears
  --grandchild      start a child that sleeps; its pid goes to data/grandchild.pid
  --stubborn        this process and its child ignore SIGTERM
  --spam BYTES      write BYTES of output (half to stdout, half to stderr) before serving
The app writes its pid to data/app.pid and its environment and arguments to data/seen.txt.
"""
import http.server
import os
import signal
import subprocess
import sys
import threading
import time

import helper

args = sys.argv[1:]
data = os.environ["RZ_APP_DATA_DIR"]


def option(name):
    return args[args.index(name) + 1] if name in args else None


helper.write(os.path.join(data, "app.pid"), str(os.getpid()))
helper.write(
    os.path.join(data, "seen.txt"),
    "\n".join(
        [
            "cwd=" + os.getcwd(),
            "args=" + " ".join(args),
        ]
        + [
            k + "=" + os.environ.get(k, "<unset>")
            for k in (
                "RZ_APP_DATA_DIR",
                "RZ_APP_PORT",
                "RZ_LAUNCHER_VERSION",
                "PYTHONDONTWRITEBYTECODE",
                "RZ_TEST_INHERITED",
            )
        ]
    ),
)

if "--stubborn" in args:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:

    def on_term(signum, frame):
        print("asked-to-end", flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, on_term)

if option("--exit") is not None:
    sys.exit(int(option("--exit")))
if option("--signal") is not None:
    if int(option("--signal")) != signal.SIGKILL:
        signal.signal(int(option("--signal")), signal.SIG_DFL)
    os.kill(os.getpid(), int(option("--signal")))

if "--grandchild" in args:
    # SIGTERM's disposition (ignored or default) is inherited by the child.
    child = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(60)"])
    helper.write(os.path.join(data, "grandchild.pid"), str(child.pid))

if option("--spam") is not None:
    total = int(option("--spam"))
    line = ("x" * 1023 + "\n").encode()
    for i in range(total // 2048):
        sys.stdout.buffer.write(line)
        sys.stderr.buffer.write(line)
    sys.stdout.buffer.write(b"spam-out-done\n")
    sys.stdout.flush()
    sys.stderr.buffer.write(b"spam-err-done\n")
    sys.stderr.flush()

if "--no-health" in args:
    while True:
        time.sleep(60)


class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200 if self.path == "/health" else 404)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *unused):
        pass


server = http.server.HTTPServer(("127.0.0.1", int(os.environ["RZ_APP_PORT"])), Health)
threading.Thread(target=server.serve_forever, daemon=True).start()

exit_code = option("--exit-on-file")
while True:
    if exit_code is not None and os.path.exists(os.path.join(data, "exit-now")):
        os._exit(int(exit_code))
    time.sleep(0.02)
