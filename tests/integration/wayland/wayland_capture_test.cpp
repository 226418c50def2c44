// Screen capture on a real Wayland desktop (headless sway, PipeWire, xdg-desktop-portal and a
// ScreenCast backend), run inside tests/integration/wayland/wayland_stack.py: colours, change
// detection, the still-desktop rules, the restore token, and the refusing and failing portals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/rill_color_convert.h"
#include "engine/media/rill_screen_capture_impl.h"
#include "engine/media/rill_wayland_desktop.h"

namespace {

// CPU time of this whole process so far, in milliseconds.
long processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    uint8_t y(int x, int yy) const { return bytes[yy * w + x]; }
    uint8_t u(int x, int yy) const { return bytes[w * h + (yy / 2) * (w / 2) + x / 2]; }
    uint8_t v(int x, int yy) const { return bytes[w * h * 5 / 4 + (yy / 2) * (w / 2) + x / 2]; }
};

struct Yuv {
    uint8_t y, u, v;
};

// What the conversion makes of a plain BGRA colour (the conversion itself is checked against
// the written formulas by the unit tests): an exact match means every byte came through.
Yuv expectedYuv(uint32_t rgb) {
    std::vector<uint8_t> bgra(4 * 4 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = rgb & 0xFF;
        bgra[i + 1] = (rgb >> 8) & 0xFF;
        bgra[i + 2] = (rgb >> 16) & 0xFF;
        bgra[i + 3] = 0xFF;
    }
    std::vector<uint8_t> i420(rill_i420_size(4, 4));
    rill_bgra_to_i420(bgra.data(), 16, 4, 4, i420.data());
    return {i420[0], i420[16], i420[20]};
}

// Paints the whole headless output one colour (swaybg behind every window).
void paint(uint32_t rgb) {
    char command[160];
    std::snprintf(command, sizeof command, "swaymsg -q output %s bg '#%06x' solid_color",
                  getenv("WAYLAND_STACK_OUTPUT"), rgb);
    ASSERT_EQ(std::system(command), 0) << command;
}

bool insideStack() {
    return getenv("WAYLAND_STACK_OUTPUT") != nullptr && getenv("SWAYSOCK") != nullptr;
}

// Takes every frame the ring holds within `wait` (or until `until` says the newest one will
// do); returns the newest (empty when none).
Picture drain(RillVideoBuffer* ring, std::chrono::milliseconds wait, int* count = nullptr,
              const std::function<bool(const Picture&)>& until = {}) {
    Picture p;
    int n = 0;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        RillMediaFrame f;
        uint8_t* data = ring->takeFrame(&f);
        if (!data) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        ++n;
        p.w = ring->width();
        p.h = ring->height();
        p.bytes.assign(data, data + f.length);
        if (until && until(p)) break;
    }
    if (count) *count = n;
    return p;
}

bool hasColour(const Picture& p, const Yuv& c) {
    if (p.bytes.empty()) return false;
    for (const auto& at : {std::pair<int, int>{10, 10}, {p.w / 2, p.h / 2}, {p.w - 10, p.h - 10}})
        if (p.y(at.first, at.second) != c.y || p.u(at.first, at.second) != c.u ||
            p.v(at.first, at.second) != c.v)
            return false;
    return true;
}

class WaylandCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!insideStack()) GTEST_SKIP() << "not inside wayland_stack.py (no headless sway here)";
        std::snprintf(context.config.video.captureLayer, sizeof context.config.video.captureLayer, "wayland");
        capture = std::make_unique<RillScreenCaptureImpl>(&context);
        ASSERT_EQ(capture->prepareBuffers(), 0);
        capture->setFrameInterval(20);
    }
    // Starts the capture and waits until the settle colour is on the preview. A wlroots
    // compositor sends the first picture of a new cast only when the screen changes, so the
    // colour is painted after the cast started (again after a while if nothing came).
    void startAndSettle(uint32_t settleColour) {
        ASSERT_EQ(capture->start(), 0);
        const auto end = Clock::now() + 20s;
        while (capture->captureWidth() == 0 && !capture->isRefused() && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(capture->isRefused()) << "the portal refused the screen cast";
        ASSERT_GT(capture->captureWidth(), 0) << "no screen cast";
        const Yuv want = expectedYuv(settleColour);
        bool settled = false;
        for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
            paint(settleColour);
            settled = hasColour(drain(capture->previewBuffer(), 3000ms, nullptr,
                                      [&](const Picture& p) { return hasColour(p, want); }),
                                want);
        }
        ASSERT_TRUE(settled) << "the painted colour never arrived";
        drain(capture->previewBuffer(), 300ms);
    }
    void TearDown() override { capture.reset(); }

    RillContext context;
    std::unique_ptr<RillScreenCaptureImpl> capture;
};

}  // namespace

TEST_F(WaylandCaptureTest, PaintedColoursArriveExactlyAndEachChangeWithinAnInterval) {
    startAndSettle(0x1f7a3c);
    ASSERT_EQ(capture->captureWidth(), 1920);
    ASSERT_EQ(capture->captureHeight(), 1080);
    capture->enableOutput();

    // A long interval, so that "within one interval" means something: a change must not wait
    // for a later grab or a key frame. swaybg needs a moment to paint: that is allowed for.
    const int intervalMs = 250;
    capture->setFrameInterval(intervalMs);
    const auto paintAllowance = 300ms;
    Picture last = drain(capture->encoderBuffer(), 600ms, nullptr,
                         [&](const Picture& p) { return hasColour(p, expectedYuv(0x1f7a3c)); });
    EXPECT_TRUE(hasColour(last, expectedYuv(0x1f7a3c))) << "output switched on: " << int(last.y(960, 540));
    for (uint32_t rgb : {0xc83214u, 0x2040e0u, 0xffffffu, 0x000000u, 0x7f7f7fu}) {
        SCOPED_TRACE(rgb);
        const Yuv want = expectedYuv(rgb);
        const auto painted = Clock::now();
        paint(rgb);
        last =
            drain(capture->encoderBuffer(), std::chrono::milliseconds(intervalMs) + paintAllowance + 1000ms,
                  nullptr, [&](const Picture& p) { return hasColour(p, want); });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - painted);
        ASSERT_TRUE(hasColour(last, want))
            << "Y/U/V at the centre: " << int(last.y(960, 540)) << "/" << int(last.u(960, 540)) << "/"
            << int(last.v(960, 540)) << " want " << int(want.y) << "/" << int(want.u) << "/" << int(want.v);
        EXPECT_LE(took, std::chrono::milliseconds(intervalMs) + paintAllowance)
            << "change took " << took.count() << " ms";
    }
}

TEST_F(WaylandCaptureTest, StillScreenGivesNoFramesAndSwitchingOutputOnHandsThePictureOn) {
    startAndSettle(0x336699);
    drain(capture->previewBuffer(), 500ms);  // swaybg's own frames, if any, are done by now
    int n = -1;
    drain(capture->previewBuffer(), 1000ms, &n);
    EXPECT_EQ(n, 0) << "frames from a still screen";
    EXPECT_EQ(capture->encoderBuffer()->frameCount(), 0u) << "output is off";

    // Output switched on while nothing moves: the current picture still reaches the encoder.
    capture->enableOutput();
    const Picture p = drain(capture->encoderBuffer(), 500ms, &n);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(hasColour(p, expectedYuv(0x336699)));

    paint(0x993366);
    drain(capture->previewBuffer(), 1000ms, &n,
          [](const Picture& q) { return hasColour(q, expectedYuv(0x993366)); });
    EXPECT_GE(n, 1) << "screen painted";
}

TEST_F(WaylandCaptureTest, CastOfAStillScreenHandsABlackPictureOnUntilItsFirstChange) {
    // The backend's first cast may get one picture at once; a later cast of an unchanged screen
    // gets none, which is what the capture must stand in for.
    startAndSettle(0x336699);
    capture = std::make_unique<RillScreenCaptureImpl>(&context);
    ASSERT_EQ(capture->prepareBuffers(), 0);
    capture->setFrameInterval(20);
    ASSERT_EQ(capture->start(), 0);
    const auto end = Clock::now() + 20s;
    while (capture->captureWidth() == 0 && !capture->isRefused() && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(capture->captureWidth(), 0) << "no screen cast";
    int n = -1;
    drain(capture->previewBuffer(), 1000ms, &n);
    ASSERT_EQ(n, 0) << "the second cast of a still screen got a picture: nothing to stand in for";

    capture->enableOutput();
    Picture p = drain(capture->encoderBuffer(), 500ms, &n);
    EXPECT_EQ(n, 1) << "output switched on before the desktop's first picture";
    EXPECT_EQ(p.w, 1920);
    EXPECT_EQ(p.h, 1080);
    EXPECT_TRUE(hasColour(p, expectedYuv(0x000000))) << "Y at the centre: " << int(p.y(960, 540));

    paint(0x993366);
    p = drain(capture->encoderBuffer(), 2000ms, &n,
              [](const Picture& q) { return hasColour(q, expectedYuv(0x993366)); });
    EXPECT_TRUE(hasColour(p, expectedYuv(0x993366))) << "the first change replaces the stand-in";
}

TEST_F(WaylandCaptureTest, RestoreTokenIsKeptInTheRunDirectoryAndUsedNextTime) {
    std::remove(RillWaylandDesktop::kTokenFile);
    startAndSettle(0x204060);
    capture.reset();
    std::string first;
    std::getline(std::ifstream(RillWaylandDesktop::kTokenFile), first);
    ASSERT_FALSE(first.empty()) << "no restore token in the run directory";

    // A second run hands the token in: the backend restores the earlier choice instead of
    // asking, and the token kept is the one the portal gave this time.
    capture = std::make_unique<RillScreenCaptureImpl>(&context);
    ASSERT_EQ(capture->prepareBuffers(), 0);
    startAndSettle(0x604020);
    capture.reset();
    std::string second;
    std::getline(std::ifstream(RillWaylandDesktop::kTokenFile), second);
    EXPECT_FALSE(second.empty());
    std::ifstream backendLog(std::string(getenv("WAYLAND_STACK_LOGDIR")) + "/backend.log");
    const std::string log((std::istreambuf_iterator<char>(backendLog)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("restoring session from data"), std::string::npos) << "the backend did not restore";
}

// Run with --backend cancel (the person closes the chooser), stock (Debian's backend: Start
// fails without a GPU) or none (no ScreenCast backend at all). The capture says why, in plain
// words, once, and idles.
TEST(WaylandCaptureRefused, SaysWhyOnceAndIdlesWithABlackPicture) {
    if (!insideStack()) GTEST_SKIP() << "not inside wayland_stack.py (no headless sway here)";
    const std::string backend = getenv("WAYLAND_STACK_BACKEND") ? getenv("WAYLAND_STACK_BACKEND") : "";
    if (backend == "patched") GTEST_SKIP() << "this desktop's backend casts";
    // The host is told once, with the same words as the console.
    struct Told : RillCaptureListener {
        std::vector<std::string> reasons;
        std::vector<RillCaptureOff> kinds;
        std::mutex mutex;
        void onScreenCaptureOff(RillCaptureOff kind, const std::string& reason) override {
            std::lock_guard<std::mutex> lock(mutex);
            reasons.push_back(reason);
            kinds.push_back(kind);
        }
    } told;
    RillContext context;
    context.captureListener = &told;
    std::snprintf(context.config.video.captureLayer, sizeof context.config.video.captureLayer, "wayland");
    auto capture = std::make_unique<RillScreenCaptureImpl>(&context);
    ASSERT_EQ(capture->prepareBuffers(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(capture->start(), 0);
    const auto end = Clock::now() + 20s;
    while (!capture->isRefused() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(capture->isRefused());

    // Idle, not spinning: the whole process uses next to no CPU for a second.
    const long before = processCpuMs();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processCpuMs() - before, 50) << "the capture thread spins";
    EXPECT_TRUE(capture->isStarted());

    // Viewers get one black picture of the configured size each time output goes on, so
    // that a browser plays the sound; nothing more while output stays on.
    int n = -1;
    Picture p = drain(capture->previewBuffer(), 100ms, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(capture->encoderBuffer()->frameCount(), 0u) << "output is off";
    capture->enableOutput();
    p = drain(capture->encoderBuffer(), 500ms, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(p.w, 1280);
    EXPECT_EQ(p.h, 720);
    EXPECT_TRUE(hasColour(p, expectedYuv(0x000000)));
    capture->disableOutput();
    std::this_thread::sleep_for(100ms);
    capture->enableOutput();
    drain(capture->encoderBuffer(), 500ms, &n);
    EXPECT_EQ(n, 1) << "output switched on again";

    const auto stopping = Clock::now();
    capture.reset();  // stops promptly
    EXPECT_LT(Clock::now() - stopping, 500ms);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string why =
        backend == "none"
            ? "Wayland screen capture failed: the desktop portal offers no screen cast for this "
              "desktop (no ScreenCast backend)"
        : backend == "cancel"
            ? "Wayland screen capture cancelled: the person cancelled the screen choice"
            : "Wayland screen capture failed: the portal's backend could not start the screen cast";
    const size_t first = out.find(why);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(why, first + 1), std::string::npos) << "said more than once:\n" << out;
    ASSERT_EQ(told.reasons.size(), 1u);
    EXPECT_EQ(told.reasons[0], why);
    ASSERT_EQ(told.kinds.size(), 1u);
    EXPECT_EQ(told.kinds[0], why.find("cancelled") != std::string::npos ? RillCaptureOff::Cancelled
                                                                        : RillCaptureOff::Refused);
    EXPECT_NE(out.find("screen capture is off: viewers get sound with a black picture"), std::string::npos)
        << out;
}

// The cast ends under the capture (the backend goes away): said once, no spinning, and a
// stop still ends the loop at once.
TEST(WaylandCastEnds, SaidOnceAndTheLoopIdles) {
    if (!insideStack()) GTEST_SKIP() << "not inside wayland_stack.py (no headless sway here)";
    // The stack lists its components as NAME=PID.
    const std::string pids = getenv("WAYLAND_STACK_PIDS") ? getenv("WAYLAND_STACK_PIDS") : "";
    const size_t at = pids.find("backend=");
    ASSERT_NE(at, std::string::npos) << pids;
    const pid_t backend = static_cast<pid_t>(std::stol(pids.substr(at + 8)));

    RillContext context;
    std::snprintf(context.config.video.captureLayer, sizeof context.config.video.captureLayer, "wayland");
    auto capture = std::make_unique<RillScreenCaptureImpl>(&context);
    ASSERT_EQ(capture->prepareBuffers(), 0);
    capture->setFrameInterval(20);
    testing::internal::CaptureStdout();
    ASSERT_EQ(capture->start(), 0);
    const auto end = Clock::now() + 20s;
    while (capture->captureWidth() == 0 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_GT(capture->captureWidth(), 0);
    paint(0x405060);
    drain(capture->previewBuffer(), 1000ms);

    ASSERT_EQ(kill(backend, SIGTERM), 0);
    std::this_thread::sleep_for(1000ms);  // the stream notices
    const long before = processCpuMs();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processCpuMs() - before, 50) << "the capture thread spins";
    EXPECT_TRUE(capture->isStarted());
    const auto stopping = Clock::now();
    capture.reset();
    EXPECT_LT(Clock::now() - stopping, 500ms);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Wayland screen capture: the screen cast stream";
    const size_t first = out.find(line);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "said more than once:\n" << out;
}
