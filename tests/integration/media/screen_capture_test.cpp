// Screen capture on a private Xvfb: colours, change detection, pointer, output switching.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/rill_time.h"
#include "engine/media/rill_screen_capture_impl.h"
#include "xvfb_server.h"

namespace {

using namespace std::chrono_literals;

// I420 layout: a full Y plane, then U and V planes each of (w/2)×(h/2), one sample per 2×2 pixels.
// For 1920×1080, U starts at 2073600 and V starts at w*h*5/4 = 2592000.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
    uint8_t y(int x, int yy) const { return bytes[yy * w + x]; }
    uint8_t u(int x, int yy) const { return bytes[w * h + (yy / 2) * (w / 2) + x / 2]; }
    uint8_t v(int x, int yy) const { return bytes[w * h * 5 / 4 + (yy / 2) * (w / 2) + x / 2]; }
};

// Takes every frame the ring holds within `wait`; returns the last one (empty when none).
Picture drain(RillVideoBuffer* ring, std::chrono::milliseconds wait, int* count = nullptr) {
    // Only the last frame is kept, but n counts every frame taken. Width and height are read from
    // the ring after each take, so they match that frame.
    Picture p;
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        uint8_t* data = ring->takeFrame(&f);
        // Polls instead of blocking, so the call always lasts the full `wait` even if frames stop
        // early.
        if (!data) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        ++n;
        p.w = ring->width();
        p.h = ring->height();
        p.bytes.assign(data, data + f.length);
        p.pts = f.pts;
    }
    if (count) *count = n;
    return p;
}

class ScreenCaptureTest : public ::testing::Test {
  protected:
    // The pointer is parked in a corner away from every painted block and sample point. The
    // XvfbServer member has already set DISPLAY, which XPainter opens.
    void SetUp() override {
        painter = std::make_unique<XPainter>();
        painter->movePointer(1900, 1060);
        capture = std::make_unique<RillScreenCaptureImpl>(&context);
        ASSERT_EQ(capture->prepareBuffers(), 0);
        capture->setFrameInterval(20);
    }
    // Starts the capture and waits for its first picture (sizing 1080p rings takes a while).
    void startAndSettle() {
        ASSERT_EQ(capture->start(), 0);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (capture->previewBuffer()->frameCount() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(capture->previewBuffer()->frameCount(), 0u) << "no first picture";
        // Empties the preview ring of start-up pictures, so later counts begin from a still
        // screen.
        drain(capture->previewBuffer(), 200ms);
    }
    void TearDown() override { capture.reset(); }  // before the server goes

    // Declared first so it is destroyed last, after the painter and the capture, which both use
    // the display.
    XvfbServer server;
    std::unique_ptr<XPainter> painter;
    RillContext context;
    std::unique_ptr<RillScreenCaptureImpl> capture;
};

}  // namespace

// Blocks are painted before start, so the first picture already shows them.
TEST_F(ScreenCaptureTest, ColourBlocksGiveTheirYuvValues) {
    painter->fill(100, 100, 200, 200, 0xFF0000);
    painter->fill(400, 100, 200, 200, 0x00FF00);
    painter->fill(700, 100, 200, 200, 0x0000FF);
    painter->fill(1000, 100, 200, 200, 0xFFFFFF);
    startAndSettle();
    capture->enableOutput();
    const Picture p = drain(capture->encoderBuffer(), 300ms);
    ASSERT_EQ(p.w, 1920);
    ASSERT_EQ(p.h, 1080);
    ASSERT_EQ(p.bytes.size(), 1920u * 1080 * 3 / 2);
    // Each point is the centre of its 200×200 block. The last point lies on the unpainted root,
    // which Xvfb's -br makes black.
    const struct {
        int x, y;
        uint8_t Y, U, V;
    } expected[] = {{200, 200, 81, 90, 239},
                    {500, 200, 145, 54, 34},
                    {800, 200, 41, 239, 110},
                    {1100, 200, 237, 128, 128},
                    {50, 600, 16, 128, 128}};
    for (const auto& e : expected) {
        SCOPED_TRACE(std::to_string(e.x) + "," + std::to_string(e.y));
        EXPECT_EQ(p.y(e.x, e.y), e.Y);
        EXPECT_EQ(p.u(e.x, e.y), e.U);
        EXPECT_EQ(p.v(e.x, e.y), e.V);
    }
}

// The preview ring receives pictures even while output is off. The encoder ring gets none until
// enableOutput.
TEST_F(ScreenCaptureTest, StillScreenGivesNoFramesPointerOrPaintingDoes) {
    startAndSettle();
    RillVideoBuffer* preview = capture->previewBuffer();
    int n = 0;
    drain(preview, 500ms, &n);
    EXPECT_EQ(n, 0) << "still screen and pointer";

    painter->movePointer(500, 500);
    drain(preview, 300ms, &n);
    EXPECT_GE(n, 1) << "pointer moved";
    // After the move the screen is still again, so no picture follows.
    drain(preview, 300ms, &n);
    EXPECT_EQ(n, 0);

    painter->fill(10, 10, 50, 50, 0x123456);
    drain(preview, 300ms, &n);
    EXPECT_GE(n, 1) << "screen painted";
    EXPECT_EQ(capture->encoderBuffer()->frameCount(), 0u) << "output is off";
}

TEST_F(ScreenCaptureTest, PointerIsDrawnUnlessSwitchedOff) {
    painter->movePointer(960, 540);  // over the black root
    startAndSettle();
    capture->enableOutput();
    // Counts pixels brighter than Y 40 in a 40×40 square around the pointer. The black root is at
    // 16, so any count comes from the cursor.
    auto brightAround = [](const Picture& p) {
        int bright = 0;
        for (int y = 520; y < 560; ++y)
            for (int x = 940; x < 980; ++x) bright += p.y(x, y) > 40;
        return bright;
    };
    const Picture with = drain(capture->encoderBuffer(), 400ms);
    ASSERT_FALSE(with.bytes.empty());
    EXPECT_GT(brightAround(with), 10) << "pointer drawn";

    capture->setCursorDrawing(false);
    // A one-pixel move forces a new picture on a still screen. The later pts shows it is newer
    // than `with`.
    painter->movePointer(961, 541);
    // The last picture of a long window: on a loaded machine a picture grabbed before the move
    // can still be the only one of a short window.
    const Picture without = drain(capture->encoderBuffer(), 1500ms);
    ASSERT_FALSE(without.bytes.empty());
    EXPECT_EQ(brightAround(without), 0) << "pointer not drawn";
    EXPECT_GT(without.pts, with.pts);
}

TEST_F(ScreenCaptureTest, SwitchingOutputOnHandsTheStillPictureOn) {
    painter->fill(0, 0, 64, 64, 0xFFFFFF);
    startAndSettle();  // now still
    capture->enableOutput();
    int n = 0;
    const Picture p = drain(capture->encoderBuffer(), 200ms, &n);
    // Exactly one picture: the still frame handed over at the switch, with no repeats.
    EXPECT_EQ(n, 1);
    ASSERT_FALSE(p.bytes.empty());
    // (10,10) lies inside the white 64×64 square.
    EXPECT_EQ(p.y(10, 10), 237);
}

TEST(ScreenCaptureNoDisplay, LogsAndKeepsRunningWithoutPictures) {
    // Points at a display with no server; the process-wide DISPLAY stays changed for later tests
    // until an XvfbServer sets it again.
    setenv("DISPLAY", ":9999", 1);
    RillContext context;
    RillScreenCaptureImpl capture(&context);
    capture.prepareBuffers();
    ASSERT_EQ(capture.start(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(capture.isStarted());
    EXPECT_EQ(capture.previewBuffer()->frameCount(), 0u);
    EXPECT_EQ(capture.captureWidth(), 0);
}

TEST_F(ScreenCaptureTest, CaptureKeepsToTheEncodersPaceInsteadOfGrabbingPicturesNobodyTakes) {
    // The pointer moves all the time, so every grab is a new picture; the capture may grab every
    // 20 ms, the consumer takes one picture per 100 ms.
    startAndSettle();
    capture->enableOutput();
    RillVideoBuffer* slot = capture->encoderBuffer();
    std::atomic<bool> moving{true};
    std::thread mover([&] {
        XPainter p;
        for (int i = 0; moving; ++i) {
            p.movePointer(300 + i % 400, 300);
            std::this_thread::sleep_for(5ms);
        }
    });
    int taken = 0;
    // Taken as a baseline, so replacements during start-up are not counted.
    const uint64_t replacedBefore = slot->replacedCount();
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        if (!slot->takeFrame(&f)) {
            slot->wakeup()->waitAfter(slot->wakeup()->rings(), 5ms);
            continue;
        }
        ++taken;
        const auto start = std::chrono::steady_clock::now();
        // The consumer reports its start time and its cost in microseconds. These are what the
        // capture side has to pace its grabs by for the replaced count to stay low.
        slot->noteConsumerStart(rill_monotonic_us());
        std::this_thread::sleep_for(100ms);  // the encoder at work
        slot->noteConsumerCost(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count());
    }
    moving = false;
    mover.join();
    // At 100 ms per take over 3 s, about 30 pictures are taken. A free 20 ms grab pace would
    // replace about 4 per take, near 120, while the limit here is taken/2.
    const uint64_t replaced = slot->replacedCount() - replacedBefore;
    EXPECT_GE(taken, 10);
    // Grabbing at its own pace the capture would replace about four pictures for each one taken.
    EXPECT_LE(replaced, static_cast<uint64_t>(taken / 2)) << taken << " pictures taken";
}
