#!/usr/bin/env python3
"""The Windows launcher end to end under Wine, on the X display of the run (a virtual one of its own
when there is none).

usage: launcher_win_e2e.py LAUNCHER_EXE PREFIX_DIR

In a Wine prefix of its own (made on first use), with an empty data folder, rz-quillmoth.exe:
  - starts, finds no WebView2 runtime (Wine has none), logs "webview-missing" and shows its message
    box (caption "RZ Quillmoth") while the status server answers a raw HTTP request as on Linux;
  - holds the single-instance mutex: a second start only signals the first and ends at once;
  - ends when "rz-quillmoth.exe --stop-for-uninstall", a second Windows process, asks it to.
Prints one line per check and a closing count; exits non-zero when any check fails.
"""
import getpass
import os
import re
import socket
import subprocess
import sys

from wine_walk_support import eventually

CAPTION = "RZ Quillmoth"
LOG_WORD = "webview-missing"


def raw_request(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(text.encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data.decode("latin-1")
            data += chunk


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, prefix = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.environ.get("DISPLAY"):
        # The message box needs a display: a virtual one for this run alone.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    results = []

    def check(name, ok, detail=""):
        results.append(ok)
        print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)

    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Thai text in the message box, as on Windows, rather than empty boxes.
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    subprocess.run([os.path.join(repo, "scripts", "wine-thai-font")], env=env, check=True, stdin=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    data_dir = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "RZQuillmoth")
    subprocess.run(["rm", "-rf", data_dir], check=True)
    log_file = os.path.join(data_dir, "launcher.log")

    def run(*args):
        return subprocess.Popen(["wine", exe, *args], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def our_wineserver():
        # Wine's sockets belong to the prefix's wineserver process, which only this run uses.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if not f.read().startswith("wineserver"):
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                        return int(pid)
            except OSError:
                continue
        return None

    def status_port():
        server = our_wineserver()
        if server is None:
            return None
        listing = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            match = re.search(r"127\.0\.0\.1:(\d+)\s", line)
            if match and "pid=%d," % server in line:
                return int(match.group(1))
        return None

    def log_has_word():
        try:
            with open(log_file) as f:
                return LOG_WORD in f.read().split()
        except OSError:
            return False

    def message_box():
        found = subprocess.run(["xdotool", "search", "--name", "^%s$" % CAPTION], env=env,
                               capture_output=True, text=True).stdout.split()
        return found

    first = run()
    try:
        check("no web engine: the launcher log says " + LOG_WORD, eventually(log_has_word, 90))
        boxes = eventually(message_box, 30)
        check("the message box is shown", bool(boxes))
        if boxes:
            # Its picture, for a person to read the Thai text (the check cannot read glyphs).
            shot = os.path.join(os.path.dirname(prefix), "launcher-win-message-box.png")
            subprocess.run(["import", "-window", boxes[0], shot], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        port = eventually(status_port, 30)
        check("the status server listens on loopback", port is not None)
        if port is not None:
            answer = raw_request(port, "GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            check("a request without the token is refused as on Linux",
                  answer.startswith("HTTP/1.1 403 Forbidden\r\n") and answer.endswith("\r\n\r\ntoken"), repr(answer[:200]))
            answer = raw_request(port, "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n")
            check("a foreign Host is refused as on Linux",
                  answer.startswith("HTTP/1.1 403 Forbidden\r\n") and answer.endswith("\r\n\r\nhost"), repr(answer[:200]))

        second = run()
        try:
            code = second.wait(30)
        except subprocess.TimeoutExpired:
            second.kill()
            code = None
        check("the mutex is held: a second start ends at once", code == 0 and first.poll() is None,
              "second %s, first %s" % (code, first.poll()))

        stop = run("--stop-for-uninstall")
        try:
            stop_code = stop.wait(30)
        except subprocess.TimeoutExpired:
            stop.kill()
            stop_code = None
        try:
            first_code = first.wait(15)
        except subprocess.TimeoutExpired:
            first_code = None
        check("--stop-for-uninstall ends the running launcher", stop_code == 0 and first_code == 0,
              "stop %s, launcher %s" % (stop_code, first_code))
    finally:
        if first.poll() is None:
            first.kill()
        subprocess.run(["wineserver", "-k"], env=env)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
