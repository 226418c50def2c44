"""The picture on a phone, where a 1920 x 1080 desktop shown 390 px wide leaves its text unreadable:
`lumacast --headless` shares an Xvfb desktop full of small text, and a phone-shaped Chromium (390 x
844, three device pixels to the CSS pixel, touch) plays the live view and works it with its fingers
(touches through the browser's input pipeline).

1. Two fingers spread from 60 to 240 px apart over the picture's centre: the picture is four times
   as large, the point between the fingers stays there, the picture still covers its frame, and it
   is laid out at that size (its device pixels at least the stream's: sharp, not a small bitmap
   scaled up). The page itself neither scrolls nor zooms.
2. One finger drags it: the picture follows the finger, and however far the finger goes the
   picture's edges stop at the frame's (no empty margin inside the frame).
3. Fingers closing far beyond fit leave the picture fitted, not smaller.
4. A double tap zooms into the tapped point (it stays under the finger) without going full screen;
   a second double tap fits the picture again. The zoomed page is saved as phone-zoomed.png.
5. "全屏" puts the picture alone on the screen and its exit button brings the page back; turning the
   phone sideways while playing fills the screen with the picture, upright again shows the page.

  test_station_phone_zoom.py LUMACAST WEBROOT WORK_DIR
"""
import os
import subprocess
import sys
import time

from lumacast_test import Phone, StationEnv, StationProgram, expect, fail, finish, require

binary, webroot, work = sys.argv[1:4]

PX = 1.0  # geometry tolerance in CSS pixels: positions snap to device pixels (1/3 px)


def desktop_text(env):
    """A window of small text over most of the desktop, as a PC's documents and menus are."""
    path = os.path.join(env.run_dir, "text.txt")
    with open(path, "w") as f:
        for i in range(1, 80):
            f.write("%02d  the quick brown fox jumps over the lazy dog  0123456789  ABCDEFGHIJKLMNOPQRSTUVWXYZ  "
                    "abcdefghijklmnopqrstuvwxyz  %02d\n" % (i, i))
    env.start(env.in_station("xmessage", "-geometry", "1800x1000+60+40", "-file", path),
              env=dict(os.environ, DISPLAY=env.display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def zoom(v):
    return v["picture"]["width"] / v["frame"]["width"]


def right(box):
    return box["left"] + box["width"]


def bottom(box):
    return box["top"] + box["height"]


def covers(v):
    """Whether the picture covers its frame: no margin inside the frame beyond the picture's edges."""
    p, f = v["picture"], v["frame"]
    return (p["left"] <= f["left"] + PX and p["top"] <= f["top"] + PX and right(p) >= right(f) - PX
            and bottom(p) >= bottom(f) - PX)


def fitted(v):
    p, f = v["picture"], v["frame"]
    return all(abs(p[k] - f[k]) <= PX for k in ("left", "top", "width", "height"))


def fraction_at(v, x, y):
    """The picture's point under the screen point (x, y), as fractions of its width and height."""
    p = v["picture"]
    return ((x - p["left"]) / p["width"], (y - p["top"]) / p["height"])


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def wait_view(phone, predicate, timeout):
    """The phone's view once predicate holds for it, or its last view after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        v = phone.ask("view")
        if predicate(v) or time.monotonic() >= deadline:
            return v
        time.sleep(0.1)


def main():
    os.makedirs(work, exist_ok=True)
    with StationEnv(work, tag="z") as env:
        env.start_desktop(geometry="1920x1080x24")
        env.start_sound()
        desktop_text(env)
        station = StationProgram(env, binary, webroot)
        station.start()
        kind, url = station.wait_for_result(40)
        if kind != "url":
            fail("the station did not start: status %s\n%s" % (url, station.output()[-3000:]))

        phone = Phone(env)
        require(phone.ask("open " + url)["status"] == 200, "the live-view page loads")
        waited = phone.ask("wait playing,muted 20")
        require(waited["ok"], "the page plays", waited)
        v0 = wait_view(phone, lambda v: v["video"]["width"] > 0, 10)
        f = v0["frame"]
        cx, cy = f["left"] + f["width"] / 2, f["top"] + f["height"] / 2
        require(abs(v0["picture"]["width"] - f["width"]) <= PX and abs(v0["picture"]["left"] - f["left"]) <= PX
                and abs(v0["picture"]["top"] - f["top"]) <= PX, "before any gesture the picture fits its frame's width",
                v0)

        # 1. Pinch.
        v = phone.ask("pinch %f %f 60 240" % (cx, cy))
        print("   after the pinch: %s" % v, flush=True)
        expect(abs(zoom(v) - 4) < 0.1, "spreading two fingers 60 -> 240 px zooms the picture 4x", zoom(v))
        expect(near(fraction_at(v, cx, cy), (0.5, 0.5), 0.01),
               "the picture's point between the fingers stays between them", fraction_at(v, cx, cy))
        expect(covers(v), "the zoomed picture covers its frame", v)
        expect(abs(v["layout"]["width"] - v["picture"]["width"]) <= PX + 0.5
               and v["layout"]["width"] * v["dpr"] >= v["video"]["width"],
               "the zoomed picture is laid out at its zoomed size, at least one device pixel per stream pixel",
               (v["layout"], v["dpr"], v["video"]))
        expect(v["scroll"] == {"x": 0, "y": 0} and v["page_scale"] == 1 and v["frame"] == f,
               "the page itself neither scrolled nor zoomed", (v["scroll"], v["page_scale"], v["frame"]))

        # 2. Drag, then beyond the picture's edges both ways.
        before = v["picture"]
        v = phone.ask("drag %f %f %f %f" % (cx, cy, cx + 60, cy + 30))
        expect(abs(v["picture"]["left"] - before["left"] - 60) <= PX
               and abs(v["picture"]["top"] - before["top"] - 30) <= PX,
               "a drag of (60, 30) moves the picture by (60, 30)", (before, v["picture"]))
        inner = (f["left"] + 10, f["top"] + 10, right(f) - 10, bottom(f) - 10)
        for _ in range(4):
            v = phone.ask("drag %f %f %f %f" % inner)
        expect(abs(v["picture"]["left"] - f["left"]) <= PX and abs(v["picture"]["top"] - f["top"]) <= PX
               and covers(v), "dragged far right and down, the picture's top-left corner stops at the frame's", v)
        for _ in range(4):
            v = phone.ask("drag %f %f %f %f" % (inner[2], inner[3], inner[0], inner[1]))
        expect(abs(right(v["picture"]) - right(f)) <= PX and abs(bottom(v["picture"]) - bottom(f)) <= PX
               and covers(v), "dragged far left and up, the picture's bottom-right corner stops at the frame's", v)
        expect(abs(zoom(v) - 4) < 0.1, "dragging keeps the zoom", zoom(v))

        # 3. Closing the fingers far beyond fit.
        v = phone.ask("pinch %f %f 240 20" % (cx, cy))
        expect(fitted(v), "fingers closed from 240 to 20 px leave the picture fitted, not smaller", v)

        # 4. Double tap into a point and back.
        tx, ty = f["left"] + 0.3 * f["width"], f["top"] + 0.4 * f["height"]
        v = phone.ask("doubletap %f %f" % (tx, ty))
        print("   after the double tap: %s" % v, flush=True)
        expect(2.4 <= zoom(v) <= 5.01, "a double tap zooms in (2.5x or more)", zoom(v))
        expect(near(fraction_at(v, tx, ty), (0.3, 0.4), 0.01), "the tapped point stays under the finger",
               fraction_at(v, tx, ty))
        expect(covers(v) and not v["fullscreen"], "zoomed by a double tap, covering the frame, not full screen", v)
        phone.ask("screenshot %s" % os.path.join(work, "phone-zoomed.png"))
        time.sleep(0.5)  # the next taps are a new double tap
        v = phone.ask("doubletap %f %f" % (tx, ty))
        expect(fitted(v), "a second double tap fits the picture again", v)

        # 5. Full screen, by the button and by turning the phone.
        phone.ask("tap btn_fullscreen")
        v = wait_view(phone, lambda v: v["frame"]["width"] == v["viewport"]["width"]
                      and abs(v["picture"]["width"] - v["viewport"]["width"]) <= PX, 5)
        expect(v["frame"] == {"left": 0, "top": 0, "width": v["viewport"]["width"], "height": v["viewport"]["height"]}
               and abs(v["picture"]["width"] - v["viewport"]["width"]) <= PX
               and abs(v["picture"]["top"] + v["picture"]["height"] / 2 - v["viewport"]["height"] / 2) <= PX,
               "\"全屏\" shows the picture alone on the screen, as wide as the screen and centred", v)
        phone.ask("tap .stage-exit")
        v = wait_view(phone, lambda v: v["frame"] == f and fitted(v), 5)
        expect(v["frame"] == f and fitted(v), "its exit button brings the page back", v)

        phone.ask("viewport 844 390")
        v = wait_view(phone, lambda v: v["frame"]["width"] == 844 and abs(v["picture"]["height"] - 390) <= PX, 5)
        expect(v["frame"] == {"left": 0, "top": 0, "width": 844, "height": 390}
               and abs(v["picture"]["height"] - 390) <= PX,
               "turned sideways while playing, the picture fills the screen", v)
        phone.ask("screenshot %s" % os.path.join(work, "phone-sideways.png"))
        phone.ask("viewport 390 844")
        v = wait_view(phone, lambda v: v["frame"] == f and fitted(v), 5)
        expect(v["frame"] == f and fitted(v), "upright again, the page is back", v)

        phone.ask("quit")
        if station.stop() != 0:
            fail("the station did not stop cleanly")
    finish("PASS")


main()
