#!/usr/bin/python3
"""The update check of the real program, signed the way a maker signs a release (the openssl
command line of the README): an update host (Python's http.server on 127.0.0.1 of the station's
namespace) offers version 1.8.9 of a stand-in installer that records that it ran.

- `lumacast --headless` has nobody to ask: it prints the offer with the release notes' first
  line, ends the check with 7 and leaves the verified installer in ./update, not run.
- `lumacast` with its window asks in a message box; SIGTERM while it is open ends the program with
  0 and runs nothing; the answer Yes (Return, sent with xdotool) runs the installer and the
  program ends with exit code 2.

  test_station_update.py LUMACAST WEBROOT WORK_DIR
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from lumacast_test import StationEnv, StationProgram, fail, wait_until

UPDATE_PORT = 8093
VERSION = "1.8.9"
NOTES = "修复了投屏卡顿\r\n第二行\r\n"
TITLE = "Lumacast-发现新版本"


def openssl(*args, **kw):
    return subprocess.run(["openssl"] + list(args), check=True, capture_output=True, **kw).stdout


def make_release(folder, marker, key):
    """The files of the update host, signed with key; the public key as the updateKey line."""
    os.makedirs(folder)
    installer = ("#!/bin/sh\necho \"ran $#\" >> '%s'\n" % marker).encode()
    with open(os.path.join(folder, "lumacast_setup.exe"), "wb") as f:
        f.write(installer)
    with open(os.path.join(folder, "lumacastwindowsversion.ini"), "w") as f:
        f.write(VERSION + "\r\n")
    with open(os.path.join(folder, "lumacastwindowsupdateinfo.txt"), "w", encoding="utf-8") as f:
        f.write(NOTES)
    message = os.path.join(folder, "..", "message.bin")
    with open(message, "wb") as f:
        f.write(VERSION.encode() + b"\n" + installer)
    openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message, "-out",
            os.path.join(folder, "lumacast_setup.exe.sig"))
    with open(message, "wb") as f:
        f.write(b"release notes " + VERSION.encode() + b"\n" + NOTES.encode())
    openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message, "-out",
            os.path.join(folder, "lumacastwindowsupdateinfo.txt.sig"))
    pem = openssl("pkey", "-in", key, "-pubout").decode()
    return "".join(line for line in pem.splitlines() if not line.startswith("-----"))


def start_update_host(env, root):
    host = env.start(env.in_station("/usr/bin/python3", "-m", "http.server", str(UPDATE_PORT), "--bind", "127.0.0.1",
                                    "--directory", root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d/lumacast/lumacastwindowsversion.ini" % UPDATE_PORT
    if not wait_until(lambda: subprocess.run(env.in_station("curl", "-s", "-o", "/dev/null", "--max-time", "2",
                                                            url)).returncode == 0, 10, interval=0.2):
        fail("the update host did not start")
    return host


def check_headless(env, station, ini, marker):
    print("== headless: the offer is printed, nobody is asked", flush=True)
    station.start(ini=ini)
    if not station.wait_for(r"softwareUpdate\.ret=(\d+)", 40):
        fail("no update result; output:\n" + station.output()[-3000:])
    out = station.output()
    if "softwareUpdate.ret=7" not in out:
        fail("headless: expected result 7:\n" + out[-3000:])
    if "update: version %s is available: 修复了投屏卡顿\n" % VERSION not in out:
        fail("headless: the offer with the notes' first line is not printed:\n" + out[-3000:])
    installer = os.path.join(station.run_dir, "update", "lumacast_setup.exe")
    if not os.path.exists(installer) or stat.S_IMODE(os.stat(installer).st_mode) != 0o700:
        fail("headless: the verified installer is not kept owner-executable in ./update")
    if station.stop() != 0:
        fail("headless: the program did not end with 0 on SIGTERM")
    if os.path.exists(marker):
        fail("headless: the installer ran")
    print("   ok: result 7, installer kept in ./update, not run", flush=True)


def wait_for_question(env, station, marker):
    """The question's window id, once the window program shows it."""
    xenv = dict(os.environ, DISPLAY=env.display)
    box = ""
    deadline = time.time() + 40
    while not box and time.time() < deadline and station.proc.poll() is None:
        box = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], env=xenv,
                             capture_output=True, text=True).stdout.split()
        box = box[0] if box else ""
        time.sleep(0.3)
    if not box:
        fail("window: no question appeared; output:\n" + station.output()[-3000:])
    if os.path.exists(marker):
        fail("window: the installer ran before the answer")
    return box


def check_window_stop(env, station, ini, marker):
    print("== window: SIGTERM while the question is open", flush=True)
    station.start(ini=ini, headless=False)
    wait_for_question(env, station, marker)
    code = station.stop()  # fails the test when the program does not end within 20 s
    if code != 0:
        fail("window: expected exit code 0 on SIGTERM with the question open, got %s:\n%s"
             % (code, station.output()[-3000:]))
    if os.path.exists(marker):
        fail("window: the installer ran though the question was never answered Yes")
    print("   ok: the program ended with 0, installer not run", flush=True)


def check_window(env, station, ini, marker):
    print("== window: the question is answered Yes", flush=True)
    station.start(ini=ini, headless=False)
    box = wait_for_question(env, station, marker)
    xenv = dict(os.environ, DISPLAY=env.display)
    # No window manager: the box gets the keyboard focus explicitly, then a real key press.
    subprocess.run(["xdotool", "windowfocus", "--sync", box], env=xenv, check=True)
    subprocess.run(["xdotool", "key", "Return"], env=xenv, check=True)
    try:
        code = station.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        fail("window: the program did not end after the answer Yes:\n" + station.output()[-3000:])
    out = station.output()
    if code != 2 or "softwareUpdate.ret=0" not in out:
        fail("window: expected exit code 2 and result 0, got %s:\n%s" % (code, out[-3000:]))
    wait_until(lambda: os.path.exists(marker), 5)
    with open(marker) as f:
        if f.read() != "ran 0\n":
            fail("window: the installer did not run once without arguments")
    print("   ok: exit code 2, installer ran", flush=True)


def main():
    binary, webroot, work = sys.argv[1:4]
    private = tempfile.mkdtemp(prefix="station-update-")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(private, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(private, "runtime")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(name, None)
    try:
        key = os.path.join(private, "signing.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", key)
        marker = os.path.join(private, "installer-ran")
        public = make_release(os.path.join(private, "host", "lumacast"), marker, key)
        ini = "[settings]\nupdateHost=127.0.0.1:%d\nupdateKey=%s\n" % (UPDATE_PORT, public)
        with StationEnv(private, tag="u") as env:
            start_update_host(env, os.path.join(private, "host"))
            station = StationProgram(env, binary, webroot)
            check_headless(env, station, ini, marker)
            env.start_desktop(geometry="1280x800x24", moving=False)
            check_window_stop(env, station, ini, marker)
            check_window(env, station, ini, marker)
    finally:
        shutil.rmtree(private, ignore_errors=True)
    print("all checks passed")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
