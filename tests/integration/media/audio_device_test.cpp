// PulseAudio loopback of a private null sink: 48 kHz stereo 20 ms frames from 48 and 44.1 kHz
// sinks, silence, the output switch, and no sound server at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/media/rill_pulse_audio_device.h"
#include "pulse_server.h"
#include "testutil/tone_share.h"

namespace {

using namespace std::chrono_literals;

struct Collected {
    int frames = 0;
    bool allFrameBytes = true;
    std::vector<int16_t> left;       // of the frames with signal
    std::vector<double> toneShares;  // the 1 kHz share of each of those frames
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

Collected collect(RillAudioBuffer& ring, std::chrono::milliseconds length) {
    Collected c;
    std::vector<uint8_t> work(8192);
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        RillMediaFrame f;
        f.payload = work.data();
        if (ring.getAudio(&f, static_cast<int32_t>(work.size())) != 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        ++c.frames;
        c.allFrameBytes &= f.length == 3840;
        const int16_t* s = reinterpret_cast<const int16_t*>(work.data());
        int peak = 0;
        for (int i = 0; i < f.length / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (peak > 1000) {
            std::vector<int16_t> left(f.length / 4);
            for (size_t i = 0; i < left.size(); ++i) left[i] = s[2 * i];
            c.toneShares.push_back(toneShare(left, 1000, 48000));
            c.left.insert(c.left.end(), left.begin(), left.end());
        }
    }
    return c;
}

// A null sink with nothing playing renders in blocks of up to two seconds until the recording
// stream's latency takes effect: wait for the first frame before measuring.
bool waitFlowing(RillAudioBuffer& ring) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (ring.frameCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return ring.frameCount() > 0;
}

class AudioDeviceTone : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(AudioDeviceTone, LoopbackGives48kStereoFramesOfTheTone) {
    const int sinkRate = GetParam();
    PulseServer server(sinkRate);
    RillContext context;
    context.config.audio.sample = 48000;
    context.config.audio.channel = 2;
    RillAudioBuffer ring(100);
    RillPulseAudioDevice device(&context);
    ASSERT_EQ(device.init(), 0);
    EXPECT_EQ(device.sourceRate(), sinkRate);
    EXPECT_EQ(device.sourceChannels(), 2);
    device.setOutputRing(&ring);
    device.enableOutput();
    ASSERT_EQ(device.start(), 0);
    ASSERT_TRUE(waitFlowing(ring));
    {
        TonePlayer tone(sinkRate, 1000, 1500ms);
        const Collected c = collect(ring, 1500ms);
        EXPECT_GE(c.frames, 50) << "about 75 frames of 20 ms expected";
        EXPECT_TRUE(c.allFrameBytes);
        ASSERT_GT(c.left.size(), 960u * 20) << "the tone did not come through";
        // An unconverted 44.1 kHz stream would put the tone at 1088 Hz, about 2 % of a 20 ms
        // frame's power at 1000 Hz. Frame by frame, since a loaded machine's gaps between
        // frames break the tone's phase across a longer stretch.
        EXPECT_GT(median(c.toneShares), 0.8);
    }
}

INSTANTIATE_TEST_SUITE_P(SinkRates, AudioDeviceTone, ::testing::Values(48000, 44100));

TEST(AudioDevice, SilenceGivesFramesOnlyWhileOutputIsOn) {
    PulseServer server(48000);
    RillContext context;
    context.config.audio.sample = 48000;
    context.config.audio.channel = 2;
    RillAudioBuffer ring(100);
    RillPulseAudioDevice device(&context);
    ASSERT_EQ(device.init(), 0);
    device.setOutputRing(&ring);
    ASSERT_EQ(device.start(), 0);
    device.enableOutput();
    ASSERT_TRUE(waitFlowing(ring));
    const Collected c = collect(ring, 600ms);
    EXPECT_GE(c.frames, 15);
    EXPECT_TRUE(c.allFrameBytes);
    EXPECT_TRUE(c.left.empty()) << "silence";

    device.disableOutput();
    std::this_thread::sleep_for(100ms);
    ring.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ring.frameCount(), 0u) << "output off";
    device.enableOutput();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(ring.frameCount(), 0u) << "output on again";
}

TEST(AudioDevice, NoSoundServerReportsNoDevice) {
    PulseServer none(48000, /*start=*/false);
    RillContext context;
    RillPulseAudioDevice device(&context);
    EXPECT_EQ(device.init(), kRillNoAudioDevice);
    // the thread still starts and ends cleanly
    ASSERT_EQ(device.start(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(device.isStarted());
}
