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
  old_tls     the main certificate and paths, but TLS 1.0 and 1.1 only (a client's floor refuses it)
  control     plain HTTP on 127.0.0.1, for TLS fronts before the tests' own plain servers:
                POST /front {"backend": P, "certificate": "main"|"other_ca"|"wrong_name"} opens a TLS
                  listener on 127.0.0.1 that presents that certificate and answers {"port": Q}; each
                  connection to Q is handshaken, then relayed to and from 127.0.0.1:P
                POST /front/close {"port": Q} stops accepting on Q (relays under way go on)
              A relay mirrors how the backend ends: its end of stream becomes a TLS close_notify and
              then a close, a reset (an abortive close) becomes a close without close_notify, so the
              client sees a cut connection; the client's end of stream ends the backend's input.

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
import select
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


def tls_server(handler, cert, key, context=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.socket = (context or context_of(cert, key)).wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def relay(client, context, backend_port):
    """Serves one accepted connection of a front: TLS with the client, plain TCP with the backend.

    One thread drives both sockets through memory BIOs, so that the TLS object is never used by two
    threads at once and the ending of each side can be passed on exactly."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    # A client that stops reading must not hold the thread for ever.
    client.settimeout(30)
    backend = None

    def flush():
        data = outgoing.read()
        if data:
            client.sendall(data)

    try:
        while True:
            try:
                tls.do_handshake()
                flush()
                break
            except ssl.SSLWantReadError:
                flush()
                data = client.recv(65536)
                if not data:
                    return
                incoming.write(data)
        backend = socket.create_connection(("127.0.0.1", backend_port))
        client_open = True
        while True:
            watched = [backend] + ([client] if client_open else [])
            readable, _, _ = select.select(watched, [], [])
            if client in readable:
                data = client.recv(65536)
                if data:
                    incoming.write(data)
                else:
                    incoming.write_eof()
                while client_open:
                    try:
                        plain = tls.read(65536)
                    except ssl.SSLWantReadError:
                        break
                    except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                        plain = b""
                    if plain:
                        backend.sendall(plain)
                    else:
                        client_open = False
                        backend.shutdown(socket.SHUT_WR)
                if not data and client_open:
                    client_open = False
                    backend.shutdown(socket.SHUT_WR)
                flush()
            if backend in readable:
                try:
                    data = backend.recv(65536)
                except ConnectionError:
                    return  # cut: the client's socket is closed below without close_notify
                if not data:
                    try:
                        tls.unwrap()
                    except ssl.SSLError:
                        pass  # close_notify is written; the client's is not waited for
                    flush()
                    return
                tls.write(data)
                flush()
    except (OSError, ssl.SSLError):
        pass
    finally:
        client.close()
        if backend is not None:
            backend.close()


class Front:
    def __init__(self, context, backend_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.context = context
        self.backend_port = backend_port
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            threading.Thread(target=relay, args=(client, self.context, self.backend_port), daemon=True).start()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()


FRONTS = {}
CONTEXTS = {}


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        try:
            request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            if self.path == "/front":
                front = Front(CONTEXTS[request["certificate"]], int(request["backend"]))
                with LOCK:
                    FRONTS[front.port] = front
                self.answer(200, {"port": front.port})
            elif self.path == "/front/close":
                with LOCK:
                    front = FRONTS.pop(int(request["port"]), None)
                if front is not None:
                    front.close()
                self.answer(200 if front is not None else 404, {})
            else:
                self.answer(404, {})
        except (ValueError, KeyError, TypeError, OSError) as error:
            self.answer(400, {"error": str(error)})


def context_of(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(folder):
    make_pki(folder)
    f = lambda name: os.path.join(folder, name)
    CONTEXTS["main"] = context_of(f("main.pem"), f("main.key"))
    CONTEXTS["other_ca"] = context_of(f("other.pem"), f("other.key"))
    CONTEXTS["wrong_name"] = context_of(f("wrong-name.pem"), f("wrong-name.key"))
    ports = {
        "main": tls_server(Handler, f("main.pem"), f("main.key")),
        "other_ca": tls_server(ForeignHandler, f("other.pem"), f("other.key")),
        "wrong_name": tls_server(ForeignHandler, f("wrong-name.pem"), f("wrong-name.key")),
    }
    old = context_of(f("main.pem"), f("main.key"))
    # OpenSSL's default security level forbids these versions even to a server that asks for them.
    old.set_ciphers("DEFAULT:@SECLEVEL=0")
    old.minimum_version = ssl.TLSVersion.TLSv1
    old.maximum_version = ssl.TLSVersion.TLSv1_1
    ports["old_tls"] = tls_server(Handler, None, None, old)
    mute = socket.socket()
    mute.bind(("127.0.0.1", 0))
    mute.listen(16)
    ports["mute"] = mute.getsockname()[1]
    control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    control.daemon_threads = True
    threading.Thread(target=control.serve_forever, daemon=True).start()
    ports["control"] = control.server_address[1]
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
