// The receive path's decoder threads with fake decoders.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_decoder.h"
#include "engine/p2p/rill_stream_manager.h"
#include "p2p_fakes.h"

namespace {

using namespace p2ptest;

// Records each key-frame request as its uid with kind 0. The mutex is there because the decoder
// threads call onKeyFrameWanted while the test thread polls size(). Tests read seen[0] only after
// size() has shown that the entry exists.
struct Requests : RillP2pDecoder::Listener {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> seen;  // uid, kind (0: key frame)
    void onKeyFrameWanted(int32_t uid) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(uid, 0);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

class DecoderTest : public ::testing::Test {
  protected:
    // Initialises both decoding paths and attaches the two input buffers before starting the audio
    // and video threads. Each test therefore begins with both threads already taking frames from
    // audioIn and videoIn.
    DecoderTest() {
        configureForTest(context);
        decoder.initAudioDecoding();
        decoder.initVideoDecoding();
        decoder.setInputs(&audioIn, &videoIn);
        decoder.startAudio();
        decoder.startVideo();
    }

    // The frame's payload points into bytes, and bytes lives only until this helper returns.
    void video(int32_t uid, int32_t type, std::vector<uint8_t> bytes) {
        RillMediaFrame f;
        f.uid = uid;
        f.frameType = type;
        f.payload = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        videoIn.putFrame(&f);
    }

    RillContext context;
    RillStreamManager streams;
    Requests requests;
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    RillAudioEncoderBuffer audioIn{30};
    RillVideoDecoderBuffer videoIn{8};
    RillP2pDecoder decoder{&context, &streams, fakeDecoders(log), &requests};  // last: its threads stop first
};

// The first payload byte picks the codec: 23 for uid 4 is logged as codec 0, and 28 for uid 5 as
// 1. Parameter-set frames are not counted as decodes. Of uid 4's three other frames, only the key
// frame and the ordinary frame after it decode, which gives the 2 awaited below.
TEST_F(DecoderTest, ParameterSetsChooseTheCodecAndOrdinaryFramesWaitForAKeyFrame) {
    video(4, RILL_FRAME_PARAMETER_SETS, {23, 0, 0});  // H.264 sequence header
    video(5, RILL_FRAME_PARAMETER_SETS, {28, 1, 0});  // anything else: H.265
    video(4, RILL_FRAME_ORDINARY, {0x41});
    video(4, RILL_FRAME_KEY, {0x65});
    video(4, RILL_FRAME_ORDINARY, {0x41});
    // Decoding happens on the decoder thread, so the test polls for the count instead of reading
    // it right after queueing.
    ASSERT_TRUE(eventually([&] { return log->decodes() == 2; }));
    EXPECT_EQ((std::vector<int>{0, 1}), log->codecs());
    // Both uids got a decoder from their parameter sets, even though uid 5 never sent a frame that
    // decoded.
    EXPECT_EQ(2, decoder.video()->userCount());
    // The ordinary frame that came before uid 4's key frame asked that peer for one.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ((std::pair<int32_t, int32_t>{4, 0}), requests.seen[0]);
}

TEST_F(DecoderTest, AUidWhoseKeyFrameWasMissedAsksForOneAndThenDecodes) {
    // Its key frame went by before the receive path existed: only ordinary frames arrive.
    for (int i = 0; i < 5; ++i) video(9, RILL_FRAME_ORDINARY, {0x41});
    ASSERT_TRUE(eventually([&] { return requests.size() >= 1; }));
    // Gives the rest of the burst time to be handled, so that a second request would already be
    // visible when the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, requests.size()) << "a burst of undecodable frames asks once, not per frame";
    EXPECT_EQ((std::pair<int32_t, int32_t>{9, 0}), requests.seen[0]);
    EXPECT_EQ(0, log->decodes());

    video(9, RILL_FRAME_KEY, {0x65});
    video(9, RILL_FRAME_ORDINARY, {0x41});
    ASSERT_TRUE(eventually([&] { return log->decodes() == 2; }));
    // Uid 9 sent no parameter sets, yet it still ends up with a decoder once its key frame
    // arrives.
    EXPECT_EQ(1, decoder.video()->userCount());
}

TEST_F(DecoderTest, RefusedFrameAsksThatPeerForAKeyFrame) {
    // With result set to 2, the fake decoders refuse the key frame. The one expected request is
    // the decoder's answer to that refusal.
    log->result = 2;
    video(3, RILL_FRAME_KEY, {0x65});
    ASSERT_TRUE(eventually([&] { return requests.size() == 1; }));
    EXPECT_EQ((std::pair<int32_t, int32_t>{3, 0}), requests.seen[0]);
}

TEST_F(DecoderTest, RemovingAUidDropsItsDecodersAndSynchronisationBuffer) {
    // The fake decoders report 64x32 output, so uid 6's video ring takes that width, which is
    // checked below.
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
    // Each ring exists only after its own thread has handled uid 6's first frame, so the wait
    // covers both paths.
    ASSERT_TRUE(eventually(
        [&] { return streams.synBuffer(6, &syn) && syn.videoRing != nullptr && syn.audioRing != nullptr; }));
    EXPECT_EQ(64, static_cast<RillVideoBuffer*>(syn.videoRing)->width());

    decoder.removeUser(6);
    // Nothing else arrives: the clean-up must not wait for another frame.
    ASSERT_TRUE(
        eventually([&] { return decoder.video()->userCount() == 0 && decoder.audio()->userCount() == 0; }));
    // findSynBuffer returns -1 once no buffer for the uid is left.
    EXPECT_EQ(-1, streams.findSynBuffer(6));
}

// With the default configuration (audioDecoderType 0, AAC, which is not built) a peer whose offer
// names Opus for its audio still has its audio decoded: the decoder follows the stream's codec.
TEST(ReceivedAudio, DecoderFollowsTheCodecOfTheOffer) {
    RillContext context;
    configureForTest(context);
    ASSERT_EQ(0, context.config.audio.audioDecoderType);
    RillP2pParts parts;
    // Fills parts with the real decoders rather than fakeDecoders, so the Opus packet is actually
    // decoded.
    rill_add_media_parts(&parts);
    RillAudioEncoderBuffer audioIn{30};
    RillStreamManager streams;
    RillP2pDecoder decoder{&context, &streams, parts.decoders};
    decoder.initAudioDecoding();
    // No video input is given, so only the audio path runs.
    decoder.setInputs(&audioIn, nullptr);
    ASSERT_EQ(0, decoder.startAudio());

    int error = 0;
    // Builds one 20 ms stereo Opus packet: 960 samples per channel at 48 kHz, every sample set to
    // 1000.
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    ASSERT_NE(nullptr, encoder);
    std::vector<opus_int16> pcm(960 * 2, 1000);
    uint8_t packet[1500];
    const int length = opus_encode(encoder, pcm.data(), 960, packet, sizeof packet);
    opus_encoder_destroy(encoder);
    ASSERT_GT(length, 0);

    RillRemoteAudioParams opus;
    opus.codec = RILL_AUDIO_OPUS;
    opus.sampleRate = 48000;
    opus.channels = 2;
    // Only uid 7 receives Opus parameters; the video parameters are null.
    streams.onMediaParams(7, &opus, nullptr);
    // uid 8's offer named no audio codec: the configured type holds, and AAC has no decoder.
    for (int32_t uid : {7, 8}) {
        RillMediaFrame f;
        f.uid = uid;
        f.payload = packet;
        f.length = length;
        audioIn.putFrame(&f);
    }
    RillSynBuffer syn;
    ASSERT_TRUE(eventually([&] {
        return streams.synBuffer(7, &syn) && syn.audioRing != nullptr && syn.audioRing->frameCount() == 1;
    })) << "the Opus packet was not decoded";
    RillMediaFrame decoded;
    std::vector<uint8_t> area(8192);
    decoded.payload = area.data();
    ASSERT_EQ(0, syn.audioRing->takeFrameCopy(&decoded, static_cast<int32_t>(area.size())));
    // 3840 = 960 samples × 2 channels × 2 bytes. This fits in the 8192-byte area handed to
    // takeFrameCopy.
    EXPECT_EQ(3840, decoded.length) << "20 ms of 48 kHz stereo";
    // Uid 8 still gets a synchronisation buffer with an audio ring. The 20 ms wait lets the thread
    // handle its frame before the check that nothing was decoded.
    ASSERT_TRUE(eventually([&] { return streams.synBuffer(8, &syn) && syn.audioRing != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0u, syn.audioRing->frameCount());
    // Stops the decoder threads while streams and audioIn are still alive.
    decoder.stop();
}

}  // namespace
