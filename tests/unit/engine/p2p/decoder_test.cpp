// The receive path's decoder threads with fake decoders.
#include <gtest/gtest.h>

#include "engine/p2p/rill_p2p_decoder.h"
#include "p2p_fakes.h"

namespace {

using namespace p2ptest;

struct Requests {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> seen;  // uid, kind
    static int32_t record(void* target, int32_t uid, int32_t kind) {
        auto* self = static_cast<Requests*>(target);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.emplace_back(uid, kind);
        return 0;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

class DecoderTest : public ::testing::Test {
  protected:
    DecoderTest() {
        configureForTest(context);
        context.sessionRequestTarget = &requests;
        context.sessionRequestCallback = &Requests::record;
        decoder.initAudioDecoding();
        decoder.initVideoDecoding();
        decoder.setInputs(&audioIn, &videoIn);
        decoder.startAudio();
        decoder.startVideo();
    }

    void video(int32_t uid, int32_t type, std::vector<uint8_t> bytes) {
        RillMediaFrame f;
        f.uid = uid;
        f.frameType = type;
        f.payload = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        videoIn.putFrame(&f);
    }

    RillContext context;
    Requests requests;
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    RillAudioEncoderBuffer audioIn{30};
    RillVideoDecoderBuffer videoIn{8};
    RillP2pDecoder decoder{&context, fakeDecoders(log)};  // last: its threads stop first
};

TEST_F(DecoderTest, ParameterSetsChooseTheCodecAndOrdinaryFramesWaitForAKeyFrame) {
    video(4, RILL_FRAME_PARAMETER_SETS, {23, 0, 0});  // H.264 sequence header
    video(5, RILL_FRAME_PARAMETER_SETS, {28, 1, 0});  // anything else: H.265
    video(4, RILL_FRAME_ORDINARY, {0x41});
    video(4, RILL_FRAME_KEY, {0x65});
    video(4, RILL_FRAME_ORDINARY, {0x41});
    ASSERT_TRUE(eventually([&] { return log->decodes() == 2; }));
    EXPECT_EQ((std::vector<int>{0, 1}), log->codecs());
    EXPECT_EQ(2, decoder.video()->userCount());
    // The ordinary frame that came before uid 4's key frame asked that peer for one.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ((std::pair<int32_t, int32_t>{4, 0}), requests.seen[0]);
}

TEST_F(DecoderTest, AUidWhoseKeyFrameWasMissedAsksForOneAndThenDecodes) {
    // Its key frame went by before the receive path existed: only ordinary frames arrive.
    for (int i = 0; i < 5; ++i) video(9, RILL_FRAME_ORDINARY, {0x41});
    ASSERT_TRUE(eventually([&] { return requests.size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, requests.size()) << "a burst of undecodable frames asks once, not per frame";
    EXPECT_EQ((std::pair<int32_t, int32_t>{9, 0}), requests.seen[0]);
    EXPECT_EQ(0, log->decodes());

    video(9, RILL_FRAME_KEY, {0x65});
    video(9, RILL_FRAME_ORDINARY, {0x41});
    ASSERT_TRUE(eventually([&] { return log->decodes() == 2; }));
    EXPECT_EQ(1, decoder.video()->userCount());
}

TEST_F(DecoderTest, RefusedFrameAsksThatPeerForAKeyFrame) {
    log->result = 2;
    video(3, RILL_FRAME_KEY, {0x65});
    ASSERT_TRUE(eventually([&] { return requests.size() == 1; }));
    EXPECT_EQ((std::pair<int32_t, int32_t>{3, 0}), requests.seen[0]);
}

TEST_F(DecoderTest, RemovingAUidDropsItsDecodersAndSynchronisationBuffer) {
    log->width = 64;
    log->height = 32;
    video(6, RILL_FRAME_KEY, {0x65});
    RillMediaFrame a;
    uint8_t pcm[4] = {1, 2, 3, 4};
    a.uid = 6;
    a.payload = pcm;
    a.length = 4;
    audioIn.putFrame(&a);
    RillSynBuffer syn;
    ASSERT_TRUE(eventually([&] {
        return context.streams.synBuffer(6, &syn) && syn.videoRing != nullptr && syn.audioRing != nullptr;
    }));
    EXPECT_EQ(64, static_cast<RillVideoBuffer*>(syn.videoRing)->width());

    decoder.removeUser(6);
    // Nothing else arrives: the clean-up must not wait for another frame.
    ASSERT_TRUE(
        eventually([&] { return decoder.video()->userCount() == 0 && decoder.audio()->userCount() == 0; }));
    EXPECT_EQ(-1, context.streams.findSynBuffer(6));
}

}  // namespace
