"""Keeps the whole screen of $DISPLAY changing, as the benchmarks' animator does at 1080p: coloured
bars that move every tick (30 a second) and 200 small blocks of text-like detail, scaled to the
screen's size, so that the encoder has a busy desktop to code and every capture sees a change.
It draws on the root window only, so a window mapped on top (StationEnv.show_window) stays still.
Talks to libX11 through ctypes (Debian's Python here has no X bindings). Runs until it is ended.

  DISPLAY=:N busy_desktop.py
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCreateGC.restype = ctypes.c_void_p
x11.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


def main():
    d = x11.XOpenDisplay(None)
    if not d:
        sys.exit("cannot open display")
    root = x11.XDefaultRootWindow(d)
    width, height = x11.XDisplayWidth(d, 0), x11.XDisplayHeight(d, 0)
    gc = x11.XCreateGC(d, root, 0, None)
    bar = max(1, height // 24)
    sx, sy = width / 1920.0, height / 1080.0
    tick = 0
    while True:
        for b in range(24):
            shade = (b * 37 + tick * 5) & 0xFF
            x11.XSetForeground(d, gc, shade << 16 | ((255 - shade) << 8) | ((shade * 3) & 0xFF))
            x11.XFillRectangle(d, root, gc, 0, (b * bar + int(tick * 7 * sy)) % height, width, bar)
        for i in range(200):
            x11.XSetForeground(d, gc, (i * 2654435761 + tick * 40503) & 0xFFFFFF)
            x11.XFillRectangle(d, root, gc, int(((i * 97 + tick * 13) % 1900) * sx),
                               int(((i * 53 + tick * 3) % 1070) * sy), 12, 8)
        x11.XSync(d, 0)
        tick += 1
        time.sleep(0.033)


if __name__ == "__main__":
    main()
