#!/usr/bin/env python3
"""HTTPS servers on the build machine for the Windows HTTP client tests, which run under Wine and
cannot host the in-process OpenSSL test server. Standard library and the openssl command only.

  https_test_service.py start DIR   makes a test PKI in DIR, starts the servers in the background,
                                    writes DIR/service.json and returns once they listen
  https_test_service.py stop DIR    stops them

Servers, all on localhost (Wine's WinHTTP matches DNS names only, not IP addresses):
  main        certificate for DNS:localhost from ca.pem
  other_ca    certificate for DNS:localhost from another CA (other-ca.pem)
  wrong_name  certificate for DNS:service.invalid from ca.pem
  mute        a TCP listener that never speaks TLS

Paths of main:
  /echo        200, the request as JSON (method, path, headers in order, body, client port) and a
               Set-Cookie header
  /redirect    302 to /echo
  /slow        the /echo answer after 3 s
  /silent      reads the request and answers nothing for 3 s
  /cut         announces 100 bytes of body, sends 10 and closes
  /bodies      200, JSON: the bodies received so far by other_ca and wrong_name
  /case/HEX/…  the answer that the hex-encoded JSON object HEX describes: "status" (200),
               "headers" ([[name, value], …]), "body" (text) or "size" (a status answer of that many
               bytes), "endless" (a chunked body that never ends), "delay_ms" (before the answer)
Every request is served over HTTP/1.1 keep-alive.
"""
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
FOREIGN_BODIES = []  # bodies that reached a server the client must not trust


def make_pki(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def ca(name):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def server(name, ca_name, dns):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % dns)
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + dns)
        run("x509", "-req", "-in", name + ".csr", "-CA", ca_name + ".pem", "-CAkey", ca_name + ".key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "1", "-extfile", name + ".ext")

    ca("ca")
    ca("other-ca")
    server("main", "ca", "localhost")
    server("other", "other-ca", "localhost")
    server("wrong-name", "ca", "service.invalid")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    foreign = False

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body, headers=()):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.read_body()
        if self.foreign:
            with LOCK:
                FOREIGN_BODIES.append(body.decode("latin-1"))
            self.answer(200, b"{}")
            return
        echo = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "port": self.client_address[1],
        }).encode()
        if self.path.startswith("/case/"):
            self.scripted(json.loads(bytes.fromhex(self.path.split("/")[2]).decode()))
        elif self.path == "/echo":
            self.answer(200, echo, [("Set-Cookie", "session=s1; Path=/")])
        elif self.path == "/redirect":
            self.answer(302, b"", [("Location", "/echo")])
        elif self.path == "/slow":
            time.sleep(3)
            self.answer(200, echo)
        elif self.path == "/silent":
            time.sleep(3)
            self.close_connection = True
        elif self.path == "/cut":
            self.send_response_only(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/bodies":
            with LOCK:
                self.answer(200, json.dumps(FOREIGN_BODIES).encode())
        else:
            self.answer(404, b"")


    def scripted(self, plan):
        time.sleep(plan.get("delay_ms", 0) / 1000)
        headers = [tuple(h) for h in plan.get("headers", [])]
        if plan.get("endless"):
            self.send_response_only(plan.get("status", 200))
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b'{"status":"x",' + b" " * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except OSError:
                self.close_connection = True
            return
        if "size" in plan:
            head, tail = '{"status":"unlinked","pad":"', '"}'
            body = (head + "a" * (plan["size"] - len(head) - len(tail)) + tail).encode()
        else:
            body = plan.get("body", "").encode()
        self.answer(plan.get("status", 200), body, headers)


class ForeignHandler(Handler):
    foreign = True


def tls_server(handler, cert, key):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve(folder):
    make_pki(folder)
    f = lambda name: os.path.join(folder, name)
    ports = {
        "main": tls_server(Handler, f("main.pem"), f("main.key")),
        "other_ca": tls_server(ForeignHandler, f("other.pem"), f("other.key")),
        "wrong_name": tls_server(ForeignHandler, f("wrong-name.pem"), f("wrong-name.key")),
    }
    mute = socket.socket()
    mute.bind(("127.0.0.1", 0))
    mute.listen(16)
    ports["mute"] = mute.getsockname()[1]
    state = dict(ports, ca_file=f("ca.pem"), pid=os.getpid())
    with open(f("service.json.tmp"), "w") as out:
        json.dump(state, out)
    os.replace(f("service.json.tmp"), f("service.json"))
    # Ends by itself after an hour, should the stop step never run.
    time.sleep(3600)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        sys.exit(__doc__)
    command, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    state = os.path.join(folder, "service.json")
    if command == "serve":
        serve(folder)
        return
    if command == "stop":
        try:
            with open(state) as f:
                os.kill(json.load(f)["pid"], signal.SIGTERM)
        except (OSError, ValueError, KeyError):
            pass
        return
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(state):
        os.remove(state)
    log = open(os.path.join(folder, "service.log"), "w")
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", folder], stdin=subprocess.DEVNULL,
                     stdout=log, stderr=log, start_new_session=True)
    for _ in range(200):
        if os.path.exists(state):
            return
        time.sleep(0.05)
    sys.exit("the HTTPS test service did not start; see " + log.name)


if __name__ == "__main__":
    main()
