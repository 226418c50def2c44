// Our capture + encode pipeline at the desktop size of $DISPLAY, 10 pictures per second,
// x264 preset "faster" (zero latency, baseline): prints the encoded frames and the process CPU
// seconds spent over the measured window. Usage: bench_capture_encode SECONDS
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/rill_log.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/media/rill_screen_capture_impl.h"
#include "engine/media/rill_video_encoder_handle.h"

namespace {

// Sums user and system CPU time for the whole process as seconds. RUSAGE_SELF covers every thread,
// so the capture and encoder threads count along with this loop.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Polls the encoded ring until the wall-clock deadline and counts each frame taken. It sleeps 5 ms
// only when the ring is empty, so a full ring is emptied without pauses.
int drain(RillVideoEncoderBuffer& ring, double seconds) {
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        if (ring.takeFrame(&f))
            ++frames;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 20;
    rill_log_set_threshold(RILL_LOG_ERROR);
    RillContext context;
    // Ten pictures a second here matches the 100 ms capture interval set below (1000 / 10 = 100).
    context.config.video.frame = 10;
    context.config.enc.preset = 3;  // "faster"
    RillScreenCaptureImpl capture(&context);
    capture.prepareBuffers();
    capture.setFrameInterval(100);
    capture.enableOutput();
    capture.start();
    // Waits at most 1000 × 10 ms = 10 s for the capture to report a desktop size.
    for (int i = 0; i < 1000 && capture.captureWidth() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (capture.captureWidth() == 0) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    // The encoder gets a copy of the video settings with input and output both set to the captured
    // size.
    RillVideoConfig video = context.config.video;
    video.width = video.outWidth = capture.captureWidth();
    video.height = video.outHeight = capture.captureHeight();
    RillVideoEncoderBuffer encoded(10);
    RillVideoEncoderHandle encoder(&context, &video);
    encoder.setInputBuffer(capture.encoderBuffer());
    encoder.setOutputBuffer(&encoded);
    encoder.resetRings();
    encoder.start();
    // These 3 s let the encoder open and settle. They count toward frames_total but not toward the
    // CPU window.
    const int warmup = drain(encoded, 3);
    const double before = cpuSeconds();
    const int frames = drain(encoded, seconds);
    // This difference also includes the capture thread and this polling loop, not the encoder
    // alone.
    const double cpu = cpuSeconds() - before;
    printf("frames=%d cpu_seconds=%.3f frames_total=%d size=%dx%d\n", frames, cpu, warmup + frames,
           video.width, video.height);
    return 0;
}
