// The publish pipeline end to end on a private Xvfb and PulseAudio: the order of events of a
// first viewer, key frames on a still desktop, the last change reaching the encoded ring, Opus
// packets of the played tone, and video alone without a sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/rill_log.h"
#include "engine/media/rill_audio_decoder_opus.h"
#include "engine/media/rill_video_decoder_ffmpeg.h"
#include "engine/p2p/rill_p2p_publish.h"
#include "engine/p2p/rill_stream_manager.h"
#include "pulse_server.h"
#include "testutil/tone_share.h"
#include "xvfb_server.h"

namespace {

using namespace std::chrono_literals;

struct Encoded {
    std::vector<uint8_t> bytes;
    int frameType;
};

// Takes the encoded video frames that arrive within `wait` (after the first one, when
// `firstWithin` allows some start-up time for it).
std::vector<Encoded> takeVideo(RillVideoEncoderBuffer* ring, std::chrono::milliseconds wait,
                               std::chrono::milliseconds firstWithin = 0ms) {
    std::vector<Encoded> out;
    const auto first = std::chrono::steady_clock::now() + firstWithin;
    while (ring->frameCount() == 0 && std::chrono::steady_clock::now() < first)
        std::this_thread::sleep_for(5ms);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        uint8_t* p = ring->takeFrame(&f);
        if (!p) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        out.push_back({std::vector<uint8_t>(p, p + f.length), f.frameType});
    }
    return out;
}

// Decodes the parameter sets and `frames` in order; the last picture's Y at (x, y).
int lastLuma(const RillVideoMeta& meta, const std::vector<Encoded>& frames, int x, int y) {
    RillVideoDecoderFfmpeg decoder;
    if (decoder.init(0, 0) != 0) return -1;
    RillVideoBuffer pictures(1);
    decoder.setOutputBuffer(&pictures);
    auto feed = [&](const uint8_t* p, size_t n) {
        RillMediaFrame f;
        f.payload = const_cast<uint8_t*>(p);
        f.length = static_cast<int32_t>(n);
        decoder.decode(&f);
    };
    feed(meta.sps, meta.spsLength);
    feed(meta.pps, meta.ppsLength);
    std::vector<uint8_t> picture;
    for (const Encoded& e : frames) {
        feed(e.bytes.data(), e.bytes.size());
        std::vector<uint8_t> buffer(static_cast<size_t>(decoder.width()) * decoder.height() * 3 / 2);
        RillMediaFrame f;
        f.payload = buffer.data();
        while (pictures.takeFrameCopy(&f, static_cast<int32_t>(buffer.size())) == 0) picture = buffer;
    }
    if (picture.empty()) return -1;
    return picture[static_cast<size_t>(y) * decoder.width() + x];
}

struct Streams {
    RillAudioEncoderBuffer* audio;
    RillVideoEncoderBuffer* video;
    RillVideoMeta* meta;
};

void forceProgramValues(RillContext& context) {
    auto& c = context.config;
    c.audio.sample = 48000;
    c.audio.channel = 2;
    c.audio.audioEncoderType = 3;
    c.audio.audioCacheNum = 8;
    c.video.evideoCacheNum = 10;
    c.video.videoEncoderFormat = 1;
    c.enc.createMeta = true;
}

}  // namespace

TEST(Publish, FirstViewerStillDesktopKeyFramesAndTheLastChange) {
    XvfbServer x;
    PulseServer pulse(48000);
    XPainter painter;
    painter.movePointer(1919, 1079);
    RillContext context;
    forceProgramValues(context);
    RillP2pPublish publish(&context);

    // program start: capture runs, nothing is encoded
    publish.initScreenCapture();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (publish.capture()->screenPreviewRing()->frameCount() == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(publish.capture()->screenPreviewRing()->frameCount(), 0u);
    EXPECT_EQ(publish.capture()->screenEncoderRing()->frameCount(), 0u);

    // first viewer, in the pipeline's order
    ASSERT_EQ(publish.initAudioCapture(), 0);
    publish.initAudioEncoder();
    publish.initVideoEncoder();
    EXPECT_EQ(publish.videoInfo().width, 1920);
    EXPECT_EQ(publish.videoInfo().height, 1080);
    EXPECT_EQ(publish.videoInfo().outWidth, 1920) << "no configuration file: the desktop size is encoded";
    publish.resetEncodedRings();  // what attachToSessions does before handing the rings over
    Streams streams{publish.encodedAudioRing(), publish.encodedVideoRing(), publish.videoMeta()};
    ASSERT_NE(streams.audio, nullptr);
    ASSERT_NE(streams.video, nullptr);
    ASSERT_NE(streams.meta, nullptr);
    publish.startAudioEncoder();
    publish.startVideoEncoder();
    publish.enableAudioOutput();
    publish.enableVideoOutput();
    publish.requestKeyFrame(0);  // the new session's key-frame request

    // the desktop is still, yet switching output on brings the picture: one IDR
    std::vector<Encoded> all = takeVideo(streams.video, 500ms, 5s);
    ASSERT_GE(all.size(), 1u) << "a still desktop must reach the first viewer";
    EXPECT_EQ(streams.meta->ready, 1) << "the encoder thread fills the parameter sets before its first frame";
    EXPECT_EQ(all.front().frameType, 1);
    EXPECT_EQ(all.front().bytes[0] & 0x1F, 5) << "IDR slice without SPS/PPS";
    EXPECT_LE(all.size(), 2u) << "still desktop";

    // a viewer's key-frame request (through the stream manager) on the still desktop: an IDR
    // at once; kind 3 does nothing
    RillStreamManager streamManager;
    streamManager.setPublisher(&publish);
    streamManager.onSendRequest(1, 0, 3);
    EXPECT_TRUE(takeVideo(streams.video, 300ms).empty());
    streamManager.onSendRequest(1, 0, 0);
    auto key = takeVideo(streams.video, 300ms);
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].frameType, 1);
    all.insert(all.end(), key.begin(), key.end());

    // paint once and stay still: the frame showing the change comes out, nothing is held back
    painter.fill(800, 400, 200, 200, 0xFFFFFF);
    auto change = takeVideo(streams.video, 800ms);
    ASSERT_GE(change.size(), 1u);
    all.insert(all.end(), change.begin(), change.end());
    EXPECT_EQ(lastLuma(*streams.meta, all, 900, 500), 237) << "last encoded frame lacks the change";
    EXPECT_LT(lastLuma(*streams.meta, all, 100, 100), 20);

    // audio: Opus packets of the tone played into the sink. The encoded ring keeps its first
    // 8 packets and drops the rest while nobody reads it: empty it once the tone plays.
    TonePlayer tone(48000, 1000, 1500ms);
    std::this_thread::sleep_for(700ms);
    streams.audio->reset();
    std::this_thread::sleep_for(300ms);
    RillAudioDecoderOpus decoder;
    ASSERT_EQ(decoder.init(&context.config.audio), 0);
    std::vector<int16_t> left;
    // Counted before they are taken: the tone goes on, and one more may come while they are.
    const uint32_t packets = streams.audio->frameCount();
    RillMediaFrame f;
    for (uint32_t i = 0; i < packets; ++i) {
        uint8_t* p = streams.audio->takeFrame(&f);
        ASSERT_NE(p, nullptr);
        RillMediaFrame packet = f;
        packet.payload = p;
        ASSERT_EQ(decoder.decode(&packet), 3840);
        const int16_t* s = reinterpret_cast<const int16_t*>(decoder.pcm());
        for (int i = 0; i < 960; ++i) left.push_back(s[2 * i]);
    }
    EXPECT_EQ(packets, 8u);
    EXPECT_GT(toneShare(left, 1000, 48000), 0.5);
}

TEST(Publish, WithoutSoundServerVideoGoesOnAlone) {
    XvfbServer x;
    PulseServer none(48000, /*start=*/false);
    RillContext context;
    forceProgramValues(context);
    RillP2pPublish publish(&context);
    publish.initScreenCapture();
    // The one line that explains the missing sound reaches the user at the default threshold 0.
    const int saved = rill_log_threshold();
    rill_log_set_threshold(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(publish.initAudioCapture(), 110);
    const std::string logged = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);
    EXPECT_NE(logged.find("Rill Error(110): init audioCapture fail\n"), std::string::npos) << logged;
    publish.initVideoEncoder();
    publish.resetEncodedRings();
    Streams streams{publish.encodedAudioRing(), publish.encodedVideoRing(), publish.videoMeta()};
    EXPECT_EQ(streams.audio, nullptr);
    publish.startVideoEncoder();
    publish.enableVideoOutput();
    const auto frames = takeVideo(streams.video, 200ms, 10s);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames.front().frameType, 1);
}

TEST(Publish, OpusRefusingItsConfigurationLeavesVideoAlone) {
    XvfbServer x;
    PulseServer pulse(48000);
    XPainter painter;
    painter.movePointer(1919, 1079);
    RillContext context;
    forceProgramValues(context);
    context.config.audio.sample = 44100;  // captured fine, but not a rate Opus codes
    RillP2pPublish publish(&context);
    publish.initScreenCapture();

    // The first viewer, in the order of the P2P handle: the sound server is there, the encoder is not.
    ASSERT_EQ(publish.initAudioCapture(), 0);
    const int saved = rill_log_threshold();
    rill_log_set_threshold(RILL_LOG_ERROR);
    testing::internal::CaptureStdout();
    publish.initAudioEncoder();
    const std::string logged = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);
    EXPECT_NE(logged.find("failed to create an Opus encoder"), std::string::npos) << logged;
    EXPECT_NE(logged.find("audio encoder cannot be opened"), std::string::npos) << logged;
    publish.initVideoEncoder();
    publish.resetEncodedRings();
    EXPECT_EQ(publish.encodedAudioRing(), nullptr) << "no audio stream for the sessions";
    ASSERT_NE(publish.encodedVideoRing(), nullptr);
    publish.startAudioEncoder();
    publish.startVideoEncoder();
    publish.enableAudioOutput();
    publish.enableVideoOutput();
    publish.requestKeyFrame(0);

    // Video goes on: the first picture, then a change of the desktop.
    std::vector<Encoded> all = takeVideo(publish.encodedVideoRing(), 300ms, 10s);
    ASSERT_GE(all.size(), 1u);
    EXPECT_EQ(all.front().frameType, 1);
    painter.fill(800, 400, 200, 200, 0xFFFFFF);
    auto change = takeVideo(publish.encodedVideoRing(), 800ms);
    ASSERT_GE(change.size(), 1u) << "video stopped after the audio encoder failed";
    all.insert(all.end(), change.begin(), change.end());
    EXPECT_EQ(lastLuma(*publish.videoMeta(), all, 900, 500), 237);
}

TEST(Publish, ConfigurationFileSetsTheCodedSize) {
    XvfbServer x;
    PulseServer none(48000, /*start=*/false);
    const std::filesystem::path old = std::filesystem::current_path();
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "rill_publish_cfg";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "rill_config.ini") << "[video]\noutWidth=960\noutHeight=540\n";
    std::filesystem::current_path(dir);
    {
        RillContext context;
        context.loadConfig("rill_config.ini");
        forceProgramValues(context);
        RillP2pPublish publish(&context);
        publish.initScreenCapture();
        publish.initVideoEncoder();
        EXPECT_EQ(publish.videoInfo().width, 1920);
        EXPECT_EQ(publish.videoInfo().outWidth, 960);
        EXPECT_EQ(publish.videoInfo().outHeight, 540);
        publish.resetEncodedRings();
        publish.startVideoEncoder();
        publish.enableVideoOutput();
        const auto frames = takeVideo(publish.encodedVideoRing(), 200ms, 10s);
        ASSERT_GE(frames.size(), 1u);
        RillVideoDecoderFfmpeg decoder;
        ASSERT_EQ(decoder.init(0, 0), 0);
        const RillVideoMeta& meta = *publish.videoMeta();
        for (auto unit : {std::vector<uint8_t>(meta.sps, meta.sps + meta.spsLength),
                          std::vector<uint8_t>(meta.pps, meta.pps + meta.ppsLength), frames.front().bytes}) {
            RillMediaFrame f;
            f.payload = unit.data();
            f.length = static_cast<int32_t>(unit.size());
            decoder.decode(&f);
        }
        EXPECT_EQ(decoder.width(), 960);
        EXPECT_EQ(decoder.height(), 540);
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}
