"""A square window on $DISPLAY that changes colour at a steady pace, for the glass-to-glass bench.

The window (a child of the root, so that drawing on the root, as the animator does, never covers
it) opens in the first colour of a cycle of four, keeps it for HOLD seconds and then takes the
next colour of the cycle COUNT times, one every PERIOD seconds. Each change is a new background
and a clear of the window followed by XSync, and its time is read right after XSync returns, on
the wall clock (time.time(), the clock that Date.now() reads in the viewer's namespace). Four
colours instead of two keep a change apart from the change two flips before it even when the
picture lags by more than one period. Prints one JSON line after the last change,
{"mapped": T, "flips": [[T, COLOUR_INDEX], ...]}, and keeps the window TAIL seconds more.

  g2g_flipper.py WxH+X+Y [--count N] [--period S] [--hold S] [--tail S]

Plain Xlib through ctypes: no package beyond libx11.
"""
import argparse
import ctypes
import ctypes.util
import json
import re
import sys
import time

# Saturated, far apart (a picture halfway between two of them is neither) and far from the test
# desktop's own red (208, 32, 32).
COLOURS = [(215, 50, 200), (40, 190, 80), (50, 90, 230), (235, 220, 60)]


def pixel(rgb):
    return rgb[0] << 16 | rgb[1] << 8 | rgb[2]  # a 24-bit TrueColor visual (Xvfb's)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("geometry")
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--period", type=float, default=0.7)
    parser.add_argument("--hold", type=float, default=2.0)
    parser.add_argument("--tail", type=float, default=10.0, help="seconds the last colour stays")
    args = parser.parse_args()
    w, h, x, y = (int(v) for v in re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", args.geometry).groups())

    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    for name in ("XMapRaised", "XClearWindow", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), x, y, w, h, 0, 0, pixel(COLOURS[0]))
    x11.XMapRaised(display, window)
    x11.XSync(display, 0)
    mapped = time.time()
    flips = []
    start = time.monotonic() + args.hold
    for i in range(1, args.count + 1):
        # A steady schedule: a late flip does not push the ones after it.
        delay = start + (i - 1) * args.period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        colour = i % len(COLOURS)
        x11.XSetWindowBackground(display, window, pixel(COLOURS[colour]))
        x11.XClearWindow(display, window)
        x11.XSync(display, 0)
        flips.append([time.time(), colour])
    print(json.dumps({"mapped": mapped, "flips": flips}), flush=True)
    time.sleep(args.tail)
    x11.XDestroyWindow(display, window)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
