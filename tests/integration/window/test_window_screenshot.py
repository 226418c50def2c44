#!/usr/bin/python3
"""The window as a person sees it after a successful start: `lumacast` with its window on an Xvfb
desktop in the station's namespace of a StationEnv (a veth pair to a second namespace gives it a
LAN address). A screenshot of the screen is checked: the page, title bar and control bar colours
at sampled pixels, the desktop around the window, and the QR code on the page, which zbarimg
must read as the live-view URL the program printed. The screenshot stays in WORK_DIR.

Usage: test_window_screenshot.py LUMACAST_BINARY WEBROOT WORK_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from lumacast_test import StationEnv, StationProgram, expect, fail, finish, zbar

WIDTH, HEIGHT = 1280, 800
DESKTOP = (40, 120, 200)  # the root window's colour, so that the window's own pixels stand out
PAGE = TITLE = (33, 34, 40)
CONTROL = (56, 58, 72)


def screenshot(display, path):
    """The whole screen as a PNG file, and its pixels as rows of rgb24 bytes."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "%dx%d" % (WIDTH, HEIGHT),
                    "-i", display, "-frames:v", "1", path], check=True)
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    assert len(raw) == WIDTH * HEIGHT * 3, "unexpected screenshot size %d" % len(raw)
    return raw


def pixel(raw, x, y):
    i = (y * WIDTH + x) * 3
    return tuple(raw[i:i + 3])


def main():
    binary, webroot, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    shot = os.path.join(work, "window.png")
    private = tempfile.mkdtemp(prefix="window-shot-")
    # Settings and the single-instance name stay private to this run.
    os.environ["XDG_CONFIG_HOME"] = os.path.join(private, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(private, "runtime")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    os.environ.pop("XDG_CURRENT_DESKTOP", None)
    try:
        check_window(binary, webroot, private, shot)
    finally:
        shutil.rmtree(private, ignore_errors=True)
    finish()


def check_window(binary, webroot, private, shot):
    with StationEnv(private, tag="w") as env:
        env.start_desktop(geometry="%dx%dx24" % (WIDTH, HEIGHT), moving=False)
        env.paint(DESKTOP)
        station = StationProgram(env, binary, webroot)
        station.start(ini="[settings]\n", headless=False)
        kind, url = station.wait_for_result(30)
        expect(kind == "url", "the receiver service started", station.output()[-2000:])
        if kind != "url":
            fail("cannot check the window without a started service")
        print("  live view: " + url, flush=True)

        # The QR code appears once the window has painted its success page.
        decoded = ""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            raw = screenshot(env.display, shot)
            decoded = zbar(shot)
            if decoded:
                break
            time.sleep(0.3)
        print("  screenshot: " + shot, flush=True)
        expect(decoded == url, "zbarimg reads the live-view URL from the screenshot", decoded)

        # The window opens at (0, 0), 900 x 600: title bar rows 0-24, control bar rows 525-599.
        samples = [
            ("title bar", (450, 12), TITLE),
            ("title bar, right of the buttons' row", (700, 3), TITLE),
            ("page, left margin", (20, 300), PAGE),
            ("page, right margin", (880, 200), PAGE),
            ("control bar", (450, 540), CONTROL),
            ("control bar, bottom row", (300, 598), CONTROL),
            ("desktop right of the window", (1000, 300), DESKTOP),
            ("desktop below the window", (450, 700), DESKTOP),
        ]
        for name, (x, y), colour in samples:
            expect(pixel(raw, x, y) == colour, "%s at (%d, %d) is rgb%s" % (name, x, y, colour), pixel(raw, x, y))

        expect(station.stop() == 0, "the program ends with 0 on SIGTERM")


if __name__ == "__main__":
    # A termination unwinds like a failure, so the namespaces and the children go away too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
