// Keeps the whole 1920×1080 screen of $DISPLAY changing: coloured bars that move every tick
// (30 per second), so that every capture attempt sees a changed desktop.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (unsigned tick = 0;; ++tick) {
        for (int bar = 0; bar < 24; ++bar) {
            const unsigned shade = (bar * 37 + tick * 5) & 0xFF;
            XSetForeground(d, gc, shade << 16 | ((255 - shade) << 8) | ((shade * 3) & 0xFF));
            XFillRectangle(d, root, gc, 0, (bar * 45 + tick * 7) % 1080, 1920, 45);
        }
        // text-like detail so that the encoder has more than flat areas to code
        for (int i = 0; i < 200; ++i) {
            XSetForeground(d, gc, (i * 2654435761u + tick * 40503u) & 0xFFFFFF);
            XFillRectangle(d, root, gc, (i * 97 + tick * 13) % 1900, (i * 53 + tick * 3) % 1070, 12, 8);
        }
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}
