// CPU per captured 1080p picture of the screen capture alone (grab, BGRA → I420, into the
// rings), on the capture layer named by the first argument ("x11" or "wayland"), at 30
// attempts per second on a desktop that keeps changing. Prints the pictures, our process's CPU
// seconds, and the CPU seconds of the display side (the processes listed in
// BENCH_DISPLAY_PIDS: the X server, or the compositor, its portal backend and PipeWire) over
// the measured window. Usage: bench_capture_cost x11|wayland SECONDS
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/rill_log.h"
#include "engine/media/rill_screen_capture_impl.h"

namespace {

double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process from /proc (0 when it is gone or unreadable).
double processCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state; 14 utime, 15 stime
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

double displayCpuSeconds() {
    const char* pids = getenv("BENCH_DISPLAY_PIDS");
    double sum = 0;
    std::istringstream in(pids ? pids : "");
    for (int pid; in >> pid;) sum += processCpuSeconds(pid);
    return sum;
}

int drain(RillVideoBuffer* ring, double seconds) {
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        if (ring->takeFrame(&f))
            ++frames;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (strcmp(argv[1], "x11") != 0 && strcmp(argv[1], "wayland") != 0)) {
        fprintf(stderr, "usage: bench_capture_cost x11|wayland [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? atof(argv[2]) : 20;
    rill_log_set_threshold(RILL_LOG_ERROR);
    RillContext context;
    snprintf(context.config.video.captureLayer, sizeof context.config.video.captureLayer, "%s", argv[1]);
    RillScreenCaptureImpl capture(&context);
    capture.prepareBuffers();
    capture.setFrameInterval(33);
    capture.start();
    for (int i = 0; i < 2000 && capture.captureWidth() == 0 && !capture.isRefused(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (capture.captureWidth() == 0) {
        fprintf(stderr, "no desktop to capture\n");
        return 1;
    }
    drain(capture.previewBuffer(), 2);  // warm-up
    const double ownBefore = ownCpuSeconds(), displayBefore = displayCpuSeconds();
    const int frames = drain(capture.previewBuffer(), seconds);
    const double own = ownCpuSeconds() - ownBefore, display = displayCpuSeconds() - displayBefore;
    printf(
        "layer=%s size=%dx%d frames=%d seconds=%.1f own_cpu=%.3f display_cpu=%.3f own_ms_per_frame=%.2f "
        "display_ms_per_frame=%.2f\n",
        argv[1], capture.captureWidth(), capture.captureHeight(), frames, seconds, own, display,
        frames ? 1000 * own / frames : 0.0, frames ? 1000 * display / frames : 0.0);
    return 0;
}
