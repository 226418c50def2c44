// The picture size a sending peer declares in its SPS: the receive path sizes a decoded ring of
// 30 pictures from it, so a declared size beyond what the station shows is refused before any
// decoder or ring exists for it.
#include <gtest/gtest.h>

#include "engine/media/rill_h264_sps.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_decoder.h"
#include "engine/p2p/rill_stream_manager.h"
#include "p2p_fakes.h"
#include "testutil/h264_craft.h"

namespace {

using namespace p2ptest;
using h264craft::Shape;

// The receive path's video thread with the given decoders.
struct ReceivePath {
    explicit ReceivePath(RillDecoderFactory decoders) : decoder(&context, &streams, std::move(decoders)) {
        configureForTest(context);
        decoder.initVideoDecoding();
        decoder.setInputs(nullptr, &videoIn);
        decoder.startVideo();
    }
    ReceivePath() : ReceivePath(realDecoders()) {}
    static RillDecoderFactory realDecoders() {
        RillP2pParts parts;
        rill_add_media_parts(&parts);
        return parts.decoders;
    }
    void send(int32_t uid, int32_t type, const std::vector<uint8_t>& bytes) {
        RillMediaFrame f;
        f.uid = uid;
        f.frameType = type;
        f.payload = const_cast<uint8_t*>(bytes.data());
        f.length = static_cast<int32_t>(bytes.size());
        ASSERT_TRUE(eventually([&] { return videoIn.putFrame(&f); }));
    }
    // The decoded ring of uid, or null.
    RillVideoBuffer* ring(int32_t uid) {
        RillSynBuffer syn;
        if (!streams.synBuffer(uid, &syn)) return nullptr;
        return static_cast<RillVideoBuffer*>(syn.videoRing);
    }
    // Every frame put so far has been handled: a small picture of a marker uid has its ring.
    void settle(int32_t marker) {
        send(marker, RILL_FRAME_KEY, h264craft::keyFrame(Shape{}));
        ASSERT_TRUE(eventually([&] { return ring(marker) != nullptr; }, 10000));
    }

    RillContext context;
    RillStreamManager streams;
    RillVideoDecoderBuffer videoIn{8};
    RillP2pDecoder decoder;  // last: its thread stops first
};

struct SizeCase {
    const char* name;
    Shape shape;
    bool shown;
};

// Real FFmpeg decoding of crafted key frames: sizes up to the bound get a ring of their size,
// larger ones get nothing at all.
TEST(ReceivedPictureSize, DeclaredSizesBeyondTheBoundGetNoDecoderAndNoRing) {
    const SizeCase cases[] = {
        {"4096x2304, the bound itself", {256, 144}, true},
        {"3840x2160 in high profile with scaling lists", {240, 135, true}, true},
        {"one macroblock column over the bound, 4112x2304", {257, 144}, false},
        {"8192x4608", {512, 288}, false},
        {"a side over 8192: 8208x16", {513, 1}, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivePath path;
        path.send(1, RILL_FRAME_KEY, h264craft::keyFrame(c.shape));
        path.settle(2);
        RillVideoBuffer* ring = path.ring(1);
        if (c.shown) {
            ASSERT_NE(nullptr, ring);
            EXPECT_EQ(static_cast<int32_t>(c.shape.widthMbs * 16), ring->width());
            EXPECT_EQ(static_cast<int32_t>(c.shape.heightMbs * 16), ring->height());
        } else {
            EXPECT_EQ(nullptr, ring) << "a ring for " << ring->width() << "x" << ring->height()
                                     << " pictures, slots of " << ring->slotSize() << " bytes";
            EXPECT_EQ(1, path.decoder.video()->userCount()) << "only the marker uid has a decoder";
        }
    }
}

// What reaches the decoder, with a fake one that records it.
TEST(ReceivedPictureSize, RefusedStreamIsIgnoredUntilItsSpsFitsAgain) {
    auto log = std::make_shared<DecoderLog>();
    ReceivePath path(fakeDecoders(log));
    const Shape huge{1024, 1024};  // 16384x16384
    std::vector<uint8_t> hugeKey = h264craft::sps(huge);
    hugeKey.insert(hugeKey.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84});  // a slice follows: no need to be whole
    path.send(1, RILL_FRAME_KEY, hugeKey);
    path.send(1, RILL_FRAME_ORDINARY, {0, 0, 0, 1, 0x41, 0x9A});
    path.send(1, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65, 0x88, 0x84});  // a key frame without an SPS
    // A truncated SPS (its size cannot be read) is refused as well.
    path.send(3, RILL_FRAME_KEY, {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x33, 0, 0, 0, 1, 0x65, 0x88});
    log->width = 64;
    log->height = 64;
    path.send(2, RILL_FRAME_KEY, h264craft::keyFrame(Shape{}));
    ASSERT_TRUE(eventually([&] { return log->decodes() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        EXPECT_EQ(std::vector<int32_t>{2}, log->decodedUids) << "only uid 2 reached a decoder";
    }
    EXPECT_EQ(1, path.decoder.video()->userCount());

    // The peer changes to a size that fits: its stream is taken again.
    path.send(1, RILL_FRAME_KEY, h264craft::keyFrame(Shape{80, 45}));
    ASSERT_TRUE(eventually([&] { return path.ring(1) != nullptr; }));
    EXPECT_EQ(2, path.decoder.video()->userCount());
}

// A decoder that reports a picture beyond the bound (a stream whose SPS the path did not read)
// gets no ring either, and its decoder is dropped.
TEST(ReceivedPictureSize, DecodedPictureBeyondTheBoundGetsNoRing) {
    auto log = std::make_shared<DecoderLog>();
    log->width = 16384;
    log->height = 16384;
    ReceivePath path(fakeDecoders(log));
    path.context.config.video.videoDecoderType = 1;  // H.265: no SPS read ahead of the decoder
    path.send(1, RILL_FRAME_KEY, {0, 0, 0, 1, 0x26, 0x01, 0xAF});
    ASSERT_TRUE(eventually([&] { return log->decodes() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(nullptr, path.ring(1));
    EXPECT_EQ(0, path.decoder.video()->userCount());
}

TEST(ReceivedPictureSize, SpsReaderTable) {
    struct ReadCase {
        const char* name;
        std::vector<uint8_t> sps;
        bool readable;
        int32_t widthMbs, heightMbs;
    };
    Shape fields{120, 68};
    fields.frameMbsOnly = false;
    const ReadCase cases[] = {
        {"baseline 1280x720", h264craft::sps(Shape{80, 45}), true, 80, 45},
        {"high profile with scaling lists", h264craft::sps(Shape{120, 68, true}), true, 120, 68},
        {"field pairs count twice", h264craft::sps(fields), true, 120, 68},
        {"16384x16384", h264craft::sps(Shape{1024, 1024}), true, 1024, 1024},
        // The head of x264's high-profile 1920x1080 SPS (coded as 1920x1088).
        {"x264 1080p",
         {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84},
         true,
         120,
         68},
        {"cut before the size", {0x67, 0x42, 0xC0, 0x33, 0xF4}, false, 0, 0},
        {"not an sps", {0x68, 0xCE, 0x3C, 0x80}, false, 0, 0},
        {"width's exp-Golomb code over 32 bits",
         {0x67, 0x42, 0xC0, 0x33, 0xF8, 0, 0, 0, 0, 0x01},
         false,
         0,
         0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer's units carry a start code; the reader takes the unit from its header on.
        const size_t skip = c.sps.size() > 4 && c.sps[0] == 0 && c.sps[3] == 1 ? 4 : 0;
        RillSpsPicture p;
        ASSERT_EQ(c.readable,
                  rill_h264_sps_picture(c.sps.data() + skip, static_cast<int32_t>(c.sps.size() - skip), &p));
        if (!c.readable) continue;
        EXPECT_EQ(c.widthMbs, p.widthMbs);
        EXPECT_EQ(c.heightMbs, p.heightMbs);
    }
}

}  // namespace
