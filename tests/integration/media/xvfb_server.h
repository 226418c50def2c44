// A private Xvfb for one test process: a free display number chosen by the server itself
// (-displayfd), DISPLAY set for the process, the server ended by its pid.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

class XvfbServer {
  public:
    explicit XvfbServer(const char* geometry = "1920x1080x24") {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test, even a crashed one
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
                   "-br", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client that paints solid rectangles (override-redirect windows) and moves the pointer.
class XPainter {
  public:
    XPainter() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("cannot open the test display");
    }
    ~XPainter() { XCloseDisplay(display_); }
    void fill(int x, int y, int w, int h, unsigned rgb) {
        XSetWindowAttributes a;
        a.override_redirect = True;
        a.background_pixel = rgb;
        Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(display_, win);
        XSync(display_, False);
    }
    void movePointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

  private:
    Display* display_;
};
