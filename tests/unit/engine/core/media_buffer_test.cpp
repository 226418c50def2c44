/*
 * Tests for the rings that carry media frames between threads. The audio and video encoder rings
 * copy each put frame into a slot and hand frames out oldest first, either as a pointer into the
 * ring or as a copy into the caller's buffer. RillAudioBuffer takes its slot size from its first
 * frame, and RillVideoBuffer takes it from initVideo; that ring can also become a single freshest
 * slot. TestFrame fills every payload byte with its pts so that payloadIs can check each take, and
 * a shared RillWakeup lets one consumer wait on several rings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/rill_audio_buffer.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/core/rill_video_buffer.h"

namespace {

// A frame whose payload bytes all equal its pts (mod 256), so a take can check what it got.
struct TestFrame {
    // The frame points into the owned vector, so its payload lives only as long as this object;
    // temporaries passed to putFrame die after the call, so the ring has to copy what it keeps.
    // dts is pts + 1 so a test can tell the two fields apart.
    explicit TestFrame(int64_t pts, int32_t length = 16, int32_t type = 0)
        : bytes(static_cast<size_t>(length)) {
        // Skipped for an empty payload, whose data() need not point to usable memory.
        if (!bytes.empty()) std::memset(bytes.data(), static_cast<int>(pts & 0xff), bytes.size());
        frame.pts = pts;
        frame.dts = pts + 1;
        frame.uid = 3;
        frame.frameType = type;
        frame.length = length;
        frame.payload = bytes.data();
    }
    const RillMediaFrame* ptr() const { return &frame; }
    std::vector<uint8_t> bytes;
    RillMediaFrame frame;
};

// True when every byte equals the low byte of pts: pts 300 expects 44 throughout. A length of 0
// gives true.
bool payloadIs(const uint8_t* payload, int32_t length, int64_t pts) {
    for (int32_t i = 0; i < length; ++i)
        if (payload[i] != static_cast<uint8_t>(pts & 0xff)) return false;
    return true;
}

TEST(RillMediaBuffer, FullRingDropsTheNewFrameAndKeepsOrderAcrossWrap) {
    RillAudioEncoderBuffer ring(3);
    for (int64_t pts = 1; pts <= 4; ++pts) ring.putFrame(TestFrame(pts).ptr());
    EXPECT_EQ(ring.frameCount(), 3u);

    RillMediaFrame out;
    for (int64_t pts = 1; pts <= 3; ++pts) {
        uint8_t* payload = ring.takeFrame(&out);
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(out.pts, pts);
        EXPECT_EQ(out.dts, pts + 1);
        EXPECT_EQ(out.uid, 3);
        EXPECT_EQ(out.length, 16);
        EXPECT_TRUE(payloadIs(payload, out.length, pts));
    }
    EXPECT_EQ(ring.takeFrame(&out), nullptr);  // frame 4 was dropped

    // Indices wrap: keep cycling through the three slots.
    for (int64_t pts = 10; pts < 20; ++pts) {
        ASSERT_TRUE(ring.putFrame(TestFrame(pts, 16, 1).ptr()));
        ASSERT_TRUE(ring.putFrame(TestFrame(pts + 100).ptr()));
        ASSERT_NE(ring.takeFrame(&out), nullptr);
        EXPECT_EQ(out.pts, pts);
        EXPECT_EQ(out.frameType, 1);
        std::vector<uint8_t> copy(1024);
        out.payload = copy.data();
        // The copy goes into the buffer the caller set in out.payload, with 1024 bytes of room; 0
        // means copied.
        ASSERT_EQ(ring.takeFrameCopy(&out, 1024), 0);
        EXPECT_EQ(out.pts, pts + 100);
        EXPECT_TRUE(payloadIs(copy.data(), out.length, pts + 100));
    }
    EXPECT_EQ(ring.frameCount(), 0u);
}

TEST(RillMediaBuffer, TakenPayloadStaysIntactUntilTheNextTake) {
    // The reader works on the taken payload while the producer fills the ring again, reset
    // included: the storage it holds is not handed to the producer before its next take.
    RillVideoEncoderBuffer ring(2);
    ASSERT_TRUE(ring.putFrame(TestFrame(1).ptr()));
    RillMediaFrame out;
    uint8_t* held = ring.takeFrame(&out);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(ring.putFrame(TestFrame(2).ptr()));
    ASSERT_TRUE(ring.putFrame(TestFrame(3).ptr()));
    // Frames 2 and 3 fill the ring of two; the slot the reader still holds is not reused for frame
    // 4.
    EXPECT_FALSE(ring.putFrame(TestFrame(4).ptr()));
    EXPECT_TRUE(payloadIs(held, 16, 1));
    ring.reset();
    // After the reset only 5 and 6 fit; 7 and 8 are refused, and the held payload is still
    // untouched.
    for (int64_t pts = 5; pts < 9; ++pts) ring.putFrame(TestFrame(pts).ptr());
    EXPECT_TRUE(payloadIs(held, 16, 1));
    uint8_t* next = ring.takeFrame(&out);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(out.pts, 5);
    EXPECT_TRUE(payloadIs(next, 16, 5));
}

TEST(RillMediaBuffer, ResetForgetsStoredFrames) {
    RillVideoEncoderBuffer ring(4);
    ring.putFrame(TestFrame(1).ptr());
    ring.putFrame(TestFrame(2).ptr());
    ring.reset();
    EXPECT_EQ(ring.frameCount(), 0u);
    RillMediaFrame out;
    EXPECT_EQ(ring.takeFrame(&out), nullptr);
    // An empty ring peeks as 0, the same value a stored frame with pts 0 would show.
    EXPECT_EQ(ring.peekPts(), 0);
    ring.putFrame(TestFrame(7).ptr());
    ASSERT_NE(ring.takeFrame(&out), nullptr);
    EXPECT_EQ(out.pts, 7);
}

TEST(RillMediaBuffer, PeekPtsShowsTheNextTakeWithoutTakingIt) {
    RillAudioEncoderBuffer ring(2);
    EXPECT_EQ(ring.peekPts(), 0);
    ring.putFrame(TestFrame(100).ptr());
    ring.putFrame(TestFrame(200).ptr());
    EXPECT_EQ(ring.peekPts(), 100);
    EXPECT_EQ(ring.frameCount(), 2u);
    RillMediaFrame out;
    ring.takeFrame(&out);
    EXPECT_EQ(ring.peekPts(), 200);
    ring.putFrame(TestFrame(300).ptr());  // wraps into slot 0
    ring.takeFrame(&out);
    EXPECT_EQ(ring.peekPts(), 300);
}

TEST(RillMediaBuffer, FramesThatDoNotFitTheSlotAreRefused) {
    RillAudioEncoderBuffer ring(4);
    // Refused in turn: a null frame, a payload over the 1024-byte slot, a negative length, and a
    // null payload with a nonzero length.
    EXPECT_FALSE(ring.putFrame(nullptr));
    EXPECT_FALSE(ring.putFrame(TestFrame(1, 1025).ptr()));
    TestFrame negative(2);
    negative.frame.length = -1;
    EXPECT_FALSE(ring.putFrame(&negative.frame));
    TestFrame noPayload(3);
    noPayload.frame.payload = nullptr;
    EXPECT_FALSE(ring.putFrame(&noPayload.frame));
    EXPECT_EQ(ring.frameCount(), 0u);

    TestFrame empty(4, 0);
    empty.frame.payload = nullptr;
    EXPECT_TRUE(ring.putFrame(&empty.frame));  // an empty frame needs no payload
    // Exactly 1024 bytes fits the slot.
    EXPECT_TRUE(ring.putFrame(TestFrame(5, 1024).ptr()));
    RillMediaFrame out;
    ASSERT_NE(ring.takeFrame(&out), nullptr);
    EXPECT_EQ(out.length, 0);
    uint8_t small[100];
    out.payload = small;
    EXPECT_EQ(ring.takeFrameCopy(&out, sizeof small), -1);  // does not fit the caller's buffer
    // The failed copy still reports the needed length, and the frame is gone from the ring all the
    // same.
    EXPECT_EQ(out.length, 1024);
    EXPECT_EQ(ring.frameCount(), 0u);
}

TEST(RillAudioBuffer, FirstFrameFixesTheSlotSize) {
    RillAudioBuffer ring(8);
    TestFrame empty(1, 0);
    // A first frame of zero bytes cannot fix the slot size, so it is refused and the size stays
    // unset.
    EXPECT_FALSE(ring.putAudio(&empty.frame));  // cannot size the slots
    EXPECT_TRUE(ring.putAudio(TestFrame(2, 3840).ptr()));
    EXPECT_EQ(ring.frameBytes(), 3840);
    EXPECT_EQ(ring.slotSize(), 3840u);
    // Once 3840 bytes is the slot size, larger frames are refused and smaller ones still fit.
    EXPECT_FALSE(ring.putAudio(TestFrame(3, 3841).ptr()));
    EXPECT_TRUE(ring.putAudio(TestFrame(4, 100).ptr()));
    EXPECT_EQ(ring.slotSize(), 3840u);

    std::vector<uint8_t> buffer(3840);
    RillMediaFrame out;
    out.payload = buffer.data();
    ASSERT_EQ(ring.getAudio(&out, 3840), 0);
    EXPECT_EQ(out.length, 3840);
    EXPECT_TRUE(payloadIs(buffer.data(), 3840, 2));
    ASSERT_EQ(ring.getAudio(&out, 3840), 0);
    EXPECT_EQ(out.pts, 4);
    // 1 signals an empty ring.
    EXPECT_EQ(ring.getAudio(&out, 3840), 1);

    RillAudioPlayBuffer play;
    EXPECT_EQ(play.capacity(), 50u);
}

TEST(RillVideoBuffer, SlotHoldsOnePicture) {
    struct Case {
        int32_t width, height, format, bytesPerSample;
        int64_t bytes;
    } const cases[] = {
        {1920, 1080, RILL_PIX_I420, 1, 3110400},
        {1920, 1080, RILL_PIX_PACKED_422, 1, 4147200},
        {1280, 720, RILL_PIX_RGB24, 1, 2764800},
        {1280, 720, RILL_PIX_RGB32, 1, 3686400},
        {1280, 720, RILL_PIX_BGR32, 1, 3686400},
        {1280, 720, RILL_PIX_I420, 2, 2764800},
        {5, 3, 99, 1, 22},
        {0, 720, RILL_PIX_I420, 1, -1},
        {65536, 65536, RILL_PIX_RGB32, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " +
                     std::to_string(c.format));
        // Worked sizes: I420 1920x1080 is 1920*1080*1.5 = 3110400; packed 4:2:2 takes 2 bytes a
        // pixel, 4147200; RGB24 takes 3, 2764800 at 1280x720; the 32-bit formats take 4; two bytes
        // a sample doubles I420, 1382400 * 2. A zero side, or a 65536x65536 picture, gives -1.
        EXPECT_EQ(RillVideoBuffer::frameBytesFor(c.width, c.height, c.format, c.bytesPerSample), c.bytes);
    }

    RillVideoBuffer ring(1);
    EXPECT_FALSE(ring.putFrame(TestFrame(1).ptr()));  // no slots before initVideo
    // initVideo sizes each slot for one 1080p I420 picture and leaves the ring with 30 slots.
    ASSERT_EQ(ring.initVideo(1920, 1080, RILL_PIX_I420), 0);
    EXPECT_EQ(ring.frameBytes(), 3110400);
    EXPECT_EQ(ring.slotSize(), 3110400u);
    EXPECT_EQ(ring.capacity(), 30u);
    EXPECT_TRUE(ring.putFrame(TestFrame(2, 3110400).ptr()));
    EXPECT_FALSE(ring.putFrame(TestFrame(3, 3110401).ptr()));

    // A second, larger initVideo keeps the slots made first; larger pictures do not fit them.
    ASSERT_EQ(ring.initVideo(3840, 2160, RILL_PIX_I420), 0);
    EXPECT_EQ(ring.frameCount(), 0u);
    EXPECT_EQ(ring.slotSize(), 3110400u);
    // frameBytes now gives the 4K size, 3840*2160*1.5 = 12441600, which the old 3110400-byte slots
    // cannot hold.
    EXPECT_FALSE(ring.putFrame(TestFrame(4, ring.frameBytes()).ptr()));
    // A negative width makes initVideo fail with -1.
    EXPECT_EQ(RillVideoBuffer(1).initVideo(-4, 2, RILL_PIX_I420), -1);
}

// One producer, one consumer: every stored frame comes out once, whole and in order.
TEST(RillMediaBuffer, ProducerAndConsumerThreads) {
    RillAudioEncoderBuffer ring(8);
    constexpr int64_t kFrames = 20000;
    std::thread producer([&] {
        for (int64_t pts = 1; pts <= kFrames; ++pts) {
            // Lengths run from 1 to 1024, as pts % 1024 + 1, so every size up to the slot limit
            // crosses the ring.
            TestFrame f(pts, static_cast<int32_t>(pts % 1024) + 1);
            while (!ring.putFrame(&f.frame)) std::this_thread::yield();
        }
    });
    int64_t expected = 1;
    std::vector<uint8_t> buffer(1024);
    RillMediaFrame out;
    while (expected <= kFrames) {
        out.payload = buffer.data();
        int rc = ring.takeFrameCopy(&out, 1024);
        // 1 means the ring is empty for now, not an error.
        if (rc == 1) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(out.pts, expected);
        ASSERT_EQ(out.length, static_cast<int32_t>(expected % 1024) + 1);
        ASSERT_TRUE(payloadIs(buffer.data(), out.length, expected));
        ++expected;
    }
    producer.join();
}

}  // namespace

TEST(RillVideoBuffer, FreshestSlotKeepsOnlyTheNewestPictureAndCountsTheReplaced) {
    RillVideoBuffer slot(1);
    slot.makeFreshestSlot();
    // makeFreshestSlot is called before initVideo and still holds after it, leaving one slot.
    ASSERT_EQ(slot.initVideo(4, 4, RILL_PIX_I420), 0);  // kept through initVideo
    EXPECT_EQ(slot.capacity(), 1u);

    // Each put replaces the unread picture: five puts leave only pts 5 and count 4 replaced. 24
    // bytes is one 4x4 I420 picture, 16 + 2 * 4.
    for (int64_t pts = 1; pts <= 5; ++pts) EXPECT_TRUE(slot.putFrame(TestFrame(pts, 24).ptr()));
    EXPECT_EQ(slot.frameCount(), 1u);
    EXPECT_EQ(slot.replacedCount(), 4u);
    RillMediaFrame out;
    uint8_t* payload = slot.takeFrame(&out);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(out.pts, 5);
    EXPECT_TRUE(payloadIs(payload, out.length, 5));

    // The taken picture stays intact while newer ones replace each other behind it.
    for (int64_t pts = 6; pts <= 8; ++pts) slot.putFrame(TestFrame(pts, 24).ptr());
    EXPECT_TRUE(payloadIs(payload, 24, 5));
    EXPECT_EQ(slot.takeFrame(&out) != nullptr ? out.pts : -1, 8);
    EXPECT_EQ(slot.replacedCount(), 6u);
    EXPECT_EQ(slot.takeFrame(&out), nullptr);

    // An ordinary ring still drops the new picture when full.
    RillVideoBuffer ring(1);
    ASSERT_EQ(ring.initVideo(4, 4, RILL_PIX_I420), 0);
    // The 31st picture is refused by the 30-slot ring and does not count as replaced.
    for (int64_t pts = 1; pts <= 31; ++pts) ring.putFrame(TestFrame(pts, 24).ptr());
    EXPECT_EQ(ring.frameCount(), 30u);
    EXPECT_EQ(ring.replacedCount(), 0u);
    EXPECT_EQ(ring.takeFrame(&out) != nullptr ? out.pts : -1, 1);
}

TEST(RillMediaBuffer, ASharedDoorbellWakesTheConsumerOfSeveralRings) {
    auto bell = std::make_shared<RillWakeup>();
    RillAudioEncoderBuffer audio(4);
    RillVideoEncoderBuffer video(4);
    audio.setWakeup(bell);
    video.setWakeup(bell);

    for (RillMediaBuffer* ring :
         {static_cast<RillMediaBuffer*>(&audio), static_cast<RillMediaBuffer*>(&video)}) {
        // rings() reads the counter before the put; waitAfter returns once the counter differs
        // from the value passed, or at the time limit, and gives back the count it saw.
        const uint64_t seen = bell->rings();
        std::thread producer([&] {
            // The delay makes the wait block before the put arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ring->putFrame(TestFrame(1).ptr());
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(bell->waitAfter(seen, std::chrono::seconds(10)), seen);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "woken by the put";
        producer.join();
        EXPECT_EQ(ring->frameCount(), 1u);
    }
    // A put between reading the count and waiting is not missed.
    const uint64_t seen = bell->rings();
    audio.putFrame(TestFrame(2).ptr());
    // The put already raised the counter, so the wait returns at once with seen + 1.
    EXPECT_EQ(bell->waitAfter(seen, std::chrono::seconds(10)), seen + 1);
    // Nothing put: the wait ends at its limit.
    EXPECT_EQ(bell->waitAfter(seen + 1, std::chrono::milliseconds(5)), seen + 1);
}
