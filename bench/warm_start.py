#!/usr/bin/env python3
"""Warm start: the launcher with its version installed and the same offer, from its start to
"running", side by side with the app's own start to its first healthy answer.

    bench/warm_start.py setup WORK [--build build/dev]   development service, virtual X server, one
                                                         first start (pairs and installs)
    bench/warm_start.py launcher WORK                    one warm start to "running", then the stop
    bench/warm_start.py app WORK                         the installed app alone to healthy, then stop
    bench/warm_start.py run WORK [-n 9]                  both in turn, medians and their difference
    bench/warm_start.py teardown WORK

`launcher` and `app` are whole processes of the same shape (start, wait, stop), so an outside timer can
pair them; each also prints its own figure in milliseconds. The difference of the medians is the
launcher's part of a warm start: start-up, the device check and offer, the installed-files check, the
runner and the window. Needs a dev build (it reads the RZ_DEV_* settings) and Xvfb.
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
APP_PORT = 47791
POLL = 0.01


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def settings(work):
    return json.loads((work / "settings.json").read_text())


def launcher_env(work, s):
    env = dict(os.environ, HOME=str(work / "home"), DISPLAY=s["display"], RZ_DEV_SERVICE_ORIGIN=s["origin"],
               RZ_DEV_SERVICE_CA_FILE=s["ca"], RZ_DEV_PACKAGE_PUBLIC_KEY=s["key"],
               RZ_DEV_STATUS_URL_FILE=str(work / "status-url"))
    for name in ("LOCALAPPDATA", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
        env.pop(name, None)
    if os.geteuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"  # the web engine's sandbox cannot run as root
    return env


def state_of(url):
    host, _, rest = url[len("http://"):].partition("/")
    token = url.split("token=", 1)[1].strip()
    try:
        c = http.client.HTTPConnection(host, timeout=2)
        c.request("GET", "/state", headers={"X-Launcher-Token": token})
        r = c.getresponse()
        body = r.read()
        c.close()
        return json.loads(body).get("state") if r.status == 200 else None
    except (OSError, ValueError):
        return None


def warm_start(work, s, limit=60):
    """Seconds from the launcher's start to "running"; the launcher is stopped afterwards."""
    url_file = work / "status-url"
    if url_file.exists():
        url_file.unlink()
    env = launcher_env(work, s)
    start = time.monotonic()
    proc = subprocess.Popen([s["launcher"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = None
    try:
        while time.monotonic() - start < limit:
            if url_file.exists() and url_file.stat().st_size > 0:
                if state_of(url_file.read_text()) == "running":
                    took = time.monotonic() - start
                    break
            if proc.poll() is not None:
                break
            time.sleep(POLL)
    finally:
        subprocess.run([s["launcher"], "--stop-for-uninstall"], env=env, timeout=20)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
    if took is None:
        raise SystemExit("warm_start: the launcher did not reach running")
    return took


def app_alone(work, s, limit=60):
    """Seconds from the installed app's start to its first healthy answer, started as the runner does."""
    version_dir = work / "home/.local/share/RZQuillmoth/versions/workspace-1.0.0"
    env = dict(os.environ, RZ_APP_DATA_DIR=str(work / "app-data"), RZ_APP_PORT=str(APP_PORT),
               PYTHONDONTWRITEBYTECODE="1")
    start = time.monotonic()
    # Its input a pipe held open, as the runner does: the end of its input stops the app.
    proc = subprocess.Popen([sys.executable, "app.py"], cwd=version_dir, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = None
    try:
        while time.monotonic() - start < limit and proc.poll() is None:
            try:
                c = http.client.HTTPConnection("127.0.0.1", APP_PORT, timeout=2)
                c.request("GET", "/health")
                if 200 <= c.getresponse().status < 300:
                    took = time.monotonic() - start
                    break
            except OSError:
                pass
            time.sleep(POLL)
    finally:
        proc.stdin.close()
        proc.terminate()
        proc.wait(timeout=10)
    if took is None:
        raise SystemExit("warm_start: the app did not answer healthy")
    return took


def setup(work, build):
    build = build.resolve()
    pack = build / "tools/pack/quillmoth-pack"
    launcher = build / "src/rz-quillmoth"
    for needed in (pack, launcher):
        if not needed.is_file():
            raise SystemExit("warm_start: %s is missing; build first" % needed)
    if work.exists():
        shutil.rmtree(work)
    (work / "home").mkdir(parents=True)
    subprocess.run([sys.executable, str(REPO / "tools/dev-service/dev_certs.py"), str(work / "certs")], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, str(REPO / "scripts/make-sample-package"), "--pack", str(pack), "--key",
                    str(work / "keys/package.key"), "--port", str(APP_PORT), "--out", str(work / "packages")],
                   check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    service = subprocess.Popen([sys.executable, "-B", str(REPO / "tools/dev-service/dev_service.py"), "--port",
                                str(port), "--state-dir", str(work / "certs"), "--packages", str(work / "packages"),
                                "--auto-approve", "--log", str(work / "service.log")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    display = ":%d" % (300 + os.getpid() % 600)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1320x880x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    (work / "pids").write_text("%d %d\n" % (service.pid, xvfb.pid))
    s = {"origin": "https://127.0.0.1:%d" % port, "ca": str(work / "certs/ca.pem"),
         "key": (work / "keys/package.pub").read_text().strip(), "display": display, "launcher": str(launcher)}
    (work / "settings.json").write_text(json.dumps(s))
    time.sleep(1.5)  # the service and the X server come up
    first = warm_start(work, s, limit=120)
    print("setup: first start (pairing, download, install) %.0f ms" % (first * 1000))
    print("compare:  python3 %s launcher %s" % (Path(__file__), work))
    print("    with: python3 %s app %s" % (Path(__file__), work))


def teardown(work):
    pids = (work / "pids").read_text().split() if (work / "pids").exists() else []
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGTERM)
        except OSError:
            pass


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("mode", choices=["setup", "launcher", "app", "run", "teardown"])
    p.add_argument("work", type=Path)
    p.add_argument("--build", type=Path, default=REPO / "build/dev")
    p.add_argument("-n", type=int, default=9)
    args = p.parse_args(argv)
    work = args.work.resolve()
    if args.mode == "setup":
        setup(work, args.build)
    elif args.mode == "teardown":
        teardown(work)
    elif args.mode == "launcher":
        print("launcher-to-running-ms %.0f" % (warm_start(work, settings(work)) * 1000))
    elif args.mode == "app":
        print("app-to-healthy-ms %.0f" % (app_alone(work, settings(work)) * 1000))
    else:
        s = settings(work)
        launcher, app = [], []
        for _ in range(args.n):
            launcher.append(warm_start(work, s))
            app.append(app_alone(work, s))
        a, b = statistics.median(launcher), statistics.median(app)
        print("launcher to running: median %.0f ms (min %.0f, max %.0f)" % (a * 1000, min(launcher) * 1000,
                                                                          max(launcher) * 1000))
        print("app to healthy:      median %.0f ms (min %.0f, max %.0f)" % (b * 1000, min(app) * 1000, max(app) * 1000))
        print("launcher's part:     %.0f ms (target at most 1000)" % ((a - b) * 1000))
    return 0


if __name__ == "__main__":
    sys.exit(main())
