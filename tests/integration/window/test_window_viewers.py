#!/usr/bin/python3
"""Who watches, in the window as a person sees it: `lumacast` with its window on an Xvfb desktop in
the station's namespace, two phone-shaped Chromium viewers on links of their own. The control
bar's status line shows the count (a blue pill, found in a screenshot of the screen); a click on
it opens the list above it (screenshot viewers-open.png, kept in WORK_DIR); the first red "结束"
button in the list ends a viewer: that viewer's page says so in words, the other plays on, and
the count goes down.

Usage: test_window_viewers.py LUMACAST_BINARY WEBROOT WORK_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from lumacast_test import Phone, StationEnv, StationProgram, close, expect, fail, finish, require

WIDTH, HEIGHT = 1280, 800
DESKTOP = (40, 120, 200)
PILL = (47, 124, 246)  # the count's background
PANEL = (44, 46, 56)  # the list's background
END = (196, 64, 64)  # an end button's background


def screenshot(display, path):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                    "%dx%d" % (WIDTH, HEIGHT), "-i", display, "-frames:v", "1", path], check=True)
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return raw


def find(raw, colour, area, min_pixels=40):
    """The centre of the pixels of exactly that colour inside area (x0, y0, x1, y1), or None."""
    xs, ys = [], []
    x0, y0, x1, y1 = area
    for y in range(y0, y1, 2):
        row = y * WIDTH * 3
        for x in range(x0, x1, 2):
            i = row + x * 3
            if tuple(raw[i:i + 3]) == colour:
                xs.append(x)
                ys.append(y)
    if len(xs) < min_pixels // 4:
        return None
    return (sum(xs) // len(xs), sum(ys) // len(ys)), (min(ys), max(ys))


def click(env, x, y):
    menv = dict(os.environ, DISPLAY=env.display)
    subprocess.run(env.in_station("xdotool", "mousemove", str(x), str(y)), env=menv, check=True)
    time.sleep(0.2)
    subprocess.run(env.in_station("xdotool", "click", "1"), env=menv, check=True)


def main():
    binary, webroot, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    private = tempfile.mkdtemp(prefix="window-viewers-")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(private, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(private, "runtime")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    os.environ.pop("XDG_CURRENT_DESKTOP", None)
    try:
        check(binary, webroot, private, work)
    finally:
        shutil.rmtree(private, ignore_errors=True)
    finish()


def check(binary, webroot, private, work):
    with StationEnv(private, tag="u") as env:
        env.start_desktop(geometry="%dx%dx24" % (WIDTH, HEIGHT), moving=False)
        env.paint(DESKTOP)
        env.start_sound()
        station = StationProgram(env, binary, webroot)
        station.start(ini="[settings]\n", headless=False)
        kind, url = station.wait_for_result(30)
        if kind != "url":
            fail("the receiver service did not start: %s" % (url,))
        links = [env.add_link("w1"), env.add_link("w2")]
        phones = [Phone(env, link) for link in links]
        for phone in phones:
            require(phone.ask("open " + url)["status"] == 200, "the live-view page loads")
            phone.ask("tap btn_play")
        for phone in phones:
            require(phone.ask("wait playing 20")["ok"], "a viewer plays")
        require(station.wait_for(r"\(2 watching\)", 10), "two viewers watch")

        # The window is at (0, 0), 900 x 600; its control bar covers rows 525-599.
        bar = (0, 525, 900, 600)
        shot = os.path.join(work, "viewers-count.png")
        pill = None
        deadline = time.monotonic() + 10
        while pill is None and time.monotonic() < deadline:
            pill = find(screenshot(env.display, shot), PILL, bar)
        require(pill is not None, "the control bar shows the viewers' count")
        click(env, *pill[0])
        shot = os.path.join(work, "viewers-open.png")
        time.sleep(0.8)
        raw = screenshot(env.display, shot)
        above = (0, 200, 900, pill[1][0])
        panel = find(raw, PANEL, above, 4000)
        print("  screenshot: " + shot, flush=True)
        require(panel is not None, "the list opens above the count")
        ends = find(raw, END, above)
        require(ends is not None, "the list has end buttons")
        # The first row's button: the topmost red run.
        top = ends[1][0]
        first = find(raw, END, (0, top, 900, top + 14))
        click(env, *first[0])
        # Which viewer was first is the window's order (oldest first): the first that joined.
        left = station.wait_for(r"viewer (\S+) left \(1 watching\)", 10)
        require(left is not None, "ending a viewer from the list: the console says it left")
        gone = left.group(1)
        for link, phone in zip(links, phones):
            if link.viewer_ip == gone:
                expect(phone.ask("wait removed 10")["ok"], "the ended viewer's page says it was ended")
                expect("结束" in phone.ask("probe")["status_text"], "... in words")
            else:
                p = phone.ask("probe")
                # Right of and below the window, where the desktop shows.
                rgb = phone.ask("region 0.8 0.85 0.1 0.1")["rgb"]
                expect(p["state"] in ("playing", "muted") and rgb is not None and close(rgb, DESKTOP),
                       "the other viewer plays on", (p["state"], rgb))
        raw = screenshot(env.display, os.path.join(work, "viewers-after-end.png"))
        expect(find(raw, PILL, bar) is not None, "the count stays while one viewer watches")
        for phone in phones:
            phone.ask("quit")
        expect(station.stop() == 0, "the program ends with 0 on SIGTERM")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    main()
