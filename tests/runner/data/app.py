"""A Python web app for the runner's Python-entry test: it answers GET /health with 200 on
RZ_APP_PORT and writes its directory, arguments and port to data/seen.txt; it ends at the end of its
standard input."""
import http.server
import os
import sys
import threading

import helper

data = os.environ["RZ_APP_DATA_DIR"]
helper.write(
    os.path.join(data, "seen.txt"),
    "cwd=" + os.getcwd() + "\nargs=" + " ".join(sys.argv[1:]) + "\nRZ_APP_PORT=" + os.environ["RZ_APP_PORT"] + "\n",
)


class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200 if self.path == "/health" else 404)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *unused):
        pass


server = http.server.HTTPServer(("127.0.0.1", int(os.environ["RZ_APP_PORT"])), Health)


def end_with_input():
    # The end of standard input is the launcher's request to end.
    while os.read(0, 4096):
        pass
    server.shutdown()


threading.Thread(target=end_with_input, daemon=True).start()
server.serve_forever()
