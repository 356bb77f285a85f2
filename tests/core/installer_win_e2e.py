#!/usr/bin/env python3
"""The per-user installer under Wine, on the X display of the run (a virtual one of its own when there
is none): install, run from the installed place, uninstall while it runs.

usage: installer_win_e2e.py INSTALLER_EXE LAUNCHER_EXE NOTICES_TXT PLANTED_DLL PREFIX_DIR PICTURE_PNG [LOADER_DLL]

In a Wine prefix of its own (made on first use), as an ordinary user:
  - "INSTALLER /S" puts rz-quillmoth.exe (the built one, byte for byte), THIRD-PARTY-NOTICES.txt
    (NOTICES_TXT, with each expected licence under its heading) and the uninstaller under
    %LOCALAPPDATA%\\Programs\\RZ Quillmoth (WebView2Loader.dll beside it exactly when the build
    was given LOADER_DLL), a Start-menu shortcut and an uninstall entry in HKCU;
  - the launcher started from there (its shortcut, through the shell) runs (its log and message box appear), with no console window
    (PICTURE_PNG: the whole screen, for a person to look at), and with libraries planted beside it as
    winhttp.dll, bcrypt.dll and crypt32.dll (Wine told to prefer them) never loaded, while the system
    one of bcrypt is: the search is limited before the delay-loaded libraries load;
  - "uninstall.exe /S" while the launcher runs ends the launcher and removes the program's files,
    shortcut and entry once its copy in the temporary folder has ended, and keeps the user's data
    folder.
Prints one line per check and a closing count; exits non-zero when any check fails.
"""
import filecmp
import getpass
import os
import shutil
import signal
import subprocess
import sys
import time

from wine_walk_support import eventually

PRODUCT = "RZ Quillmoth"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\RZQuillmoth"
PLANTED = ("winhttp.dll", "bcrypt.dll", "crypt32.dll")
NOTICES = "THIRD-PARTY-NOTICES.txt"
# Each licence the notices must hold: its heading, and words of its own text found under it.
LICENCES = (
    ("simdjson (Apache License 2.0)", "Apache License"),
    ("libsodium (ISC License)", "ISC License"),
    ("zlib (zlib License)", "Jean-loup Gailly and Mark Adler"),
    ("JSON for Modern C++ (MIT License)", "Permission is hereby granted"),
    ("expected (CC0 1.0)", "CC0-1.0"),
    ("MinGW-w64 runtime and winpthreads (ZPL 2.1, MIT and others)", "mingw-w64-libraries/winpthreads"),
    ("Kanit font (SIL Open Font License 1.1)", "SIL OPEN FONT LICENSE Version 1.1"),
)
RULE = "=" * 80


def licence_sections(text):
    """The notices' licences by heading: each heading stands between two rules, its text after."""
    parts = text.replace("\r\n", "\n").split("\n" + RULE + "\n")
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def main():
    if len(sys.argv) not in (7, 8):
        sys.exit(__doc__)
    installer, launcher, notices, planted, prefix, picture = (os.path.abspath(a) for a in sys.argv[1:7])
    loader = os.path.abspath(sys.argv[7]) if len(sys.argv) == 8 and sys.argv[7] else None
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("WINEDLLOVERRIDES", None)
    results = []

    def check(name, ok, detail=""):
        results.append(bool(ok))
        print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + str(detail)), flush=True)

    def wine(*args, **kwargs):
        return subprocess.run(["wine", *args], env=kwargs.pop("env", env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", **kwargs)

    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Thai text in the message box, as on Windows, for the picture.
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    subprocess.run([os.path.join(repo, "scripts", "wine-thai-font")], env=env, check=True, stdin=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    user = os.path.join(prefix, "drive_c", "users", getpass.getuser())
    install_dir = os.path.join(user, "AppData", "Local", "Programs", PRODUCT)
    data_dir = os.path.join(user, "AppData", "Local", "RZQuillmoth")
    shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            PRODUCT + ".lnk")
    # What an earlier run left.
    for path in (install_dir, data_dir):
        shutil.rmtree(path, ignore_errors=True)
    if os.path.exists(shortcut):
        os.remove(shortcut)
    wine("reg", "delete", UNINSTALL_KEY, "/f")

    installed = wine(installer, "/S", timeout=120)
    check("the silent install ends with 0", installed.returncode == 0, installed.returncode)
    exe = os.path.join(install_dir, "rz-quillmoth.exe")
    check("rz-quillmoth.exe under %LOCALAPPDATA%\\Programs\\RZ Quillmoth, as built",
          os.path.isfile(exe) and filecmp.cmp(exe, launcher, shallow=False))
    installed_loader = os.path.join(install_dir, "WebView2Loader.dll")
    if loader:
        check("the WebView2 loader beside it, as given",
              os.path.isfile(installed_loader) and filecmp.cmp(installed_loader, loader, shallow=False))
    else:
        check("no WebView2 loader when the build has none", not os.path.exists(installed_loader))
    installed_notices = os.path.join(install_dir, NOTICES)
    check("the third-party notices beside it, as built",
          os.path.isfile(installed_notices) and filecmp.cmp(installed_notices, notices, shallow=False))
    try:
        with open(installed_notices, encoding="utf-8") as f:
            sections = licence_sections(f.read())
    except OSError:
        sections = {}
    missing = [heading for heading, words in LICENCES if words not in sections.get(heading, "")]
    check("each licence under its heading in the notices", not missing, missing)
    check("its uninstaller beside it", os.path.isfile(os.path.join(install_dir, "uninstall.exe")))
    check("a Start-menu shortcut for this user", os.path.isfile(shortcut))
    entry = wine("reg", "query", UNINSTALL_KEY).stdout
    check("an uninstall entry for this user",
          "DisplayName" in entry and PRODUCT in entry and "uninstall.exe" in entry and "1." in entry, entry)

    # Libraries planted beside the installed exe (a folder the user can write), preferred by Wine
    # over its own whenever a search finds them.
    for name in PLANTED:
        shutil.copyfile(planted, os.path.join(install_dir, name))
    run_env = dict(env, WINEDEBUG="+loaddll", WINEDLLOVERRIDES="winhttp,bcrypt,crypt32=n,b")
    # Started as a user starts it: the Start-menu shortcut, opened through the shell (which gives a
    # console program a console window of its own).
    windows_shortcut = ("C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\%s.lnk"
                        % (getpass.getuser(), PRODUCT))
    loads = os.path.join(os.path.dirname(prefix), "installer-e2e-loaddll.txt")
    with open(loads, "w") as trace:
        subprocess.run(["wine", "start", windows_shortcut], env=run_env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=trace, timeout=60)

    def running(matches):
        # The ids of Wine's processes of this prefix whose command line matches.
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().decode("utf-8", "replace")
                with open("/proc/%s/environ" % pid, "rb") as f:
                    ours = ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0")
            except OSError:
                continue
            if ours and matches(command):
                found.append(int(pid))
        return found

    def launcher_running():
        return bool(running(lambda command: "rz-quillmoth.exe" in command.lower()
                            and "--stop-for-uninstall" not in command))

    def uninstaller_running():
        # uninstall.exe goes on from a copy of itself in the temporary folder, given the install
        # folder as "_?=FOLDER".
        return bool(running(lambda command: "_?=" in command))

    def holders():
        # An uninstaller run from the program folder itself, as "_?=" makes it.
        own = (PRODUCT + "\\uninstall.exe").lower()
        return running(lambda command: "_?=" in command and own in command.lower())

    try:
        log_file = os.path.join(data_dir, "launcher.log")

        def logged():
            try:
                with open(log_file) as f:
                    return "webview-missing" in f.read().split()
            except OSError:
                return False

        check("the installed launcher runs (its log says webview-missing)",
              eventually(logged, 90) and launcher_running())

        def windows():
            # The visible windows of this prefix's processes only: the display is shared with the other
            # Windows tests, whose windows have the product's name too.
            ours = set(running(lambda command: True))
            # A window that goes away while the search walks the display ends it with an X error
            # (BadWindow) and a partial list: such a search is made again.
            for _ in range(20):
                search = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                                        capture_output=True, text=True)
                if "X Error" not in search.stderr:
                    break
            found = search.stdout.split()
            names = []
            for window in found:
                pid = subprocess.run(["xdotool", "getwindowpid", window], env=env, capture_output=True,
                                     text=True).stdout.strip()
                if not pid.isdigit() or int(pid) not in ours:
                    continue
                name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True,
                                      text=True).stdout.strip()
                names.append(name)
            return names

        shown = eventually(lambda: PRODUCT in windows(), 30)
        names = windows()
        check("its message box is shown", shown, names)
        check("no console window: the message box is the only window", names == [PRODUCT], names)
        subprocess.run(["import", "-window", "root", picture], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        loaded = [n for n in os.listdir(install_dir) if n.endswith(".loaded")]
        check("no planted library was loaded", not loaded, loaded)
        with open(loads, errors="replace") as f:
            trace_text = f.read().lower()
        check("bcrypt.dll was loaded from the system folder", "c:\\\\windows\\\\system32\\\\bcrypt.dll" in trace_text,
              [l for l in trace_text.splitlines() if "bcrypt" in l][:3])
        for name in PLANTED:
            os.remove(os.path.join(install_dir, name))

        # uninstall.exe hands over to a copy of itself in the temporary folder and exits; on a busy
        # machine the copy comes to delete uninstall.exe while that exit is still under way. A second
        # uninstaller, waiting at its first page, holds uninstall.exe the same way, until the copy
        # has removed the launcher.
        windows_dir = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (getpass.getuser(), PRODUCT)
        with open(os.path.join(prefix, "drive_c", "rz-hold-uninstaller.bat"), "w", newline="\r\n") as f:
            f.write('"%s\\uninstall.exe" _?=%s\n' % (windows_dir, windows_dir))
        holder = subprocess.Popen(["wine", "cmd", "/c", "C:\\rz-hold-uninstaller.bat"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check("a second uninstaller holds uninstall.exe", eventually(lambda: bool(holders()), 60))
        uninstaller = os.path.join(install_dir, "uninstall.exe")
        started = time.monotonic()
        removing = subprocess.Popen(["wine", uninstaller, "/S"], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        eventually(lambda: not os.path.exists(exe), 120)
        for pid in holders():
            os.kill(pid, signal.SIGTERM)
        holder.wait(60)
        check("the silent uninstall ends with 0", removing.wait(120) == 0, removing.returncode)
        # Its copy in the temporary folder does the work; what it leaves when it ends stays.
        check("the uninstaller ends", eventually(lambda: not uninstaller_running(), 120))
        check("the running launcher has ended", not launcher_running())
        check("the notices are gone", not os.path.exists(os.path.join(install_dir, NOTICES)))
        check("the program's files are gone", not os.path.exists(install_dir),
              os.listdir(install_dir) if os.path.isdir(install_dir) else "")
        check("the shortcut is gone", not os.path.exists(shortcut))
        check("the uninstall entry is gone", wine("reg", "query", UNINSTALL_KEY).returncode != 0)
        check("the user's data folder stays", os.path.isfile(log_file))
        print("uninstall took %.1f s" % (time.monotonic() - started))
    finally:
        subprocess.run(["wineserver", "-k"], env=env)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
