// Opus encoder and decoder round trip: a 1 kHz tone survives, 3,840-byte frames give packets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/rill_audio_buffer.h"
#include "engine/media/rill_audio_decoder_opus.h"
#include "engine/media/rill_audio_encoder_opus.h"
#include "testutil/tone_share.h"

namespace {

// Copies each packet's bytes into its own vector, so every packet stays available for the size
// comparison and for decoding.
struct Packets : RillEncoderCallback {
    std::vector<std::vector<uint8_t>> packets;
    void onEncodedFrame(RillMediaFrame* f) override {
        packets.emplace_back(f->payload, f->payload + f->length);
    }
};

}  // namespace

TEST(Opus, ToneRoundTrip) {
    RillAudioConfig audio;
    audio.sample = 48000;
    audio.channel = 2;
    audio.audioEncoderType = 3;
    RillAudioEncoderOpus encoder;
    ASSERT_EQ(encoder.init(&audio), 0);
    // 960 samples per channel at 48,000 Hz is 20 ms; with two channels of 16-bit samples that is
    // 960 × 2 × 2 = 3,840 bytes, the frame length used below.
    EXPECT_EQ(encoder.samplesPerChannel(), 960);
    RillAudioDecoderOpus decoder;
    ASSERT_EQ(decoder.init(&audio), 0);
    RillAudioBuffer decoded(50);
    decoder.setOutputBuffer(&decoded);

    Packets out;
    std::vector<int16_t> left;
    const int kFrames = 50;
    std::vector<int16_t> pcm(960 * 2);
    for (int f = 0; f < kFrames; ++f) {
        for (int i = 0; i < 960; ++i) {
            // The phase runs on the overall sample index f × 960 + i, so the tone carries on
            // without a jump from one frame to the next.
            const int16_t v =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (f * 960 + i) / 48000.0));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        RillMediaFrame frame;
        frame.payload = reinterpret_cast<uint8_t*>(pcm.data());
        frame.length = 3840;
        encoder.encode(&frame, &out);
        // Each 3,840-byte frame must yield exactly one packet at once, so after frame f there are
        // f + 1.
        ASSERT_EQ(out.packets.size(), static_cast<size_t>(f + 1));
        ASSERT_LE(out.packets.back().size(), 3828u);

        RillMediaFrame packet;
        packet.payload = out.packets.back().data();
        packet.length = static_cast<int32_t>(out.packets.back().size());
        // A good packet decodes back to one whole frame of 3,840 bytes.
        ASSERT_EQ(decoder.decode(&packet), 3840);
        const int16_t* s = reinterpret_cast<const int16_t*>(decoder.pcm());
        if (f >= 5)  // past the codec's start-up
            for (int i = 0; i < 960; ++i) left.push_back(s[2 * i]);
    }
    // VBR off: constant packet sizes once the encoder settled
    EXPECT_EQ(out.packets[10].size(), out.packets[40].size());
    EXPECT_GT(toneShare(left, 1000, 48000), 0.9);
    EXPECT_LT(toneShare(left, 1500, 48000), 0.01);
    EXPECT_EQ(decoded.frameCount(), 50u);

    RillMediaFrame garbage;
    uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
    garbage.payload = junk;
    garbage.length = 3;
    // Three bytes that are not a valid packet must give a negative result.
    EXPECT_LT(decoder.decode(&garbage), 0);
}
