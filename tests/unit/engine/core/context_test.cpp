// The media configuration as the program builds it: the built-in values, what a file changes,
// the mono rule, and the values the program fixes whatever the file says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/rill_log.h"
#include "base/rill_random.h"
#include "base/signalling_port.h"
#include "engine/core/rill_codec.h"
#include "engine/core/rill_context.h"
#include "engine/core/rill_video_buffer.h"
#include "testutil/temp_cwd.h"

namespace {

// applyFixedValues sets the process-wide log threshold; give it back after each test.
class RillContextTest : public testing::Test {
  protected:
    void TearDown() override { rill_log_set_threshold(saved_); }
    int saved_ = rill_log_threshold();
};

// Byte equality of a section without padding, whose bytes are then all its fields.
template <class Section>
bool sameBytes(const Section& a, const Section& b) {
    static_assert(std::has_unique_object_representations_v<Section>);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every field equals the built-in value of rill_media_config.h.
void expectBuiltInValues(const RillMediaConfig& c, const std::string& why) {
    const RillMediaConfig d;
    EXPECT_TRUE(sameBytes(c.audio, d.audio)) << why;
    EXPECT_TRUE(sameBytes(c.video, d.video)) << why;
    EXPECT_TRUE(sameBytes(c.rtc, d.rtc)) << why;
    auto enc = [](const RillEncConfig& e) {
        return std::tie(e.preset, e.level_idc, e.profile, e.keyint_max, e.enc_threads, e.gop, e.createMeta,
                        e.adaptPreset);
    };
    EXPECT_EQ(enc(c.enc), enc(d.enc)) << why;
    auto sysNumbers = [](const RillSysConfig& y) {
        return std::tie(y.isMultCamera, y.mediaServer, y.transType, y.usingDataServer, y.rtmpPort, y.srtPort,
                        y.rtcPort, y.rtcLocalPort, y.httpPort, y.dataPort, y.hasLogFile, y.logLevel,
                        y.cameraCount);
    };
    EXPECT_EQ(sysNumbers(c.sys), sysNumbers(d.sys)) << why;
    const char* const texts[][2] = {
        {c.sys.localIp, d.sys.localIp},           {c.sys.rtcServerIP, d.sys.rtcServerIP},
        {c.sys.cameraIndexs, d.sys.cameraIndexs}, {c.sys.rtmpServerIP, d.sys.rtmpServerIP},
        {c.sys.srtServerIP, d.sys.srtServerIP},   {c.sys.httpServerIP, d.sys.httpServerIP},
        {c.sys.dataServerIP, d.sys.dataServerIP}};
    for (const auto& t : texts) EXPECT_STREQ(t[0], t[1]) << why;
}

// Without a file to read, with one that names nothing it knows, and where the working
// directory cannot be found, the reader's values are the header's built-in ones.
TEST_F(RillContextTest, NothingToReadLeavesTheBuiltInValues) {
    struct Case {
        const char* name;
        const char* file;  // null: no file
        bool removeWorkingDirectory;
    } cases[] = {
        {"no file", nullptr, false},
        {"foreign sections and broken lines", "[audio\nsample=8000\n[other]\nwidth=64\n=1\nnoequals\n",
         false},
        {"keys outside any section", "width=64\nsample=8000\n", false},
        {"working directory gone", nullptr, true},
    };
    for (const Case& c : cases) {
        TempCwd cwd;
        if (c.file != nullptr) cwd.write("rill_config.ini", c.file);
        if (c.removeWorkingDirectory) {
            char inner[] = "/tmp/rillgoneXXXXXX";
            ASSERT_NE(mkdtemp(inner), nullptr);
            ASSERT_EQ(chdir(inner), 0);
            ASSERT_EQ(rmdir(inner), 0);  // getcwd now fails
        }
        RillContext context;
        testing::internal::CaptureStdout();
        context.loadConfig("rill_config.ini");
        testing::internal::GetCapturedStdout();
        if (c.removeWorkingDirectory) {
            ASSERT_EQ(chdir(cwd.dir().c_str()), 0);
        }
        expectBuiltInValues(context.config, c.name);
    }
}

TEST_F(RillContextTest, FileValuesReachTheirFields) {
    TempCwd cwd;
    cwd.write("rill_config.ini",
              "; lumacast media configuration\r\n"
              "[audio]\r\nbitrate=64\r\naudioDecoderType=5\r\n"
              "[video]\r\nframeRate=25\r\nframe=15\r\nwidth= 800\r\ncaptureLayer=wayland\r\n"
              "[enc]\r\ncreateMeta=7\r\ngop=60\r\nadaptPreset=0\r\n"
              "[sys]\r\nrtcServerIP= 10.1.2.3\r\ncameraIndexs=" +
                  std::string(60, '9') +
                  "\r\n"
                  "[rtc]\r\nsessionTimeout=5000000\r\nhandshakeTimeout=20000000\r\n"
                  "announcedIps=192.0.2.7,192.0.2.8\r\nmaxViewers=32\r\nhandshakesPerAddress=2\r\n"
                  "requestsPerAddress=0\r\n"
                  "[video]\r\nheight=1\r\n");
    RillContext context;
    context.loadConfig("rill_config.ini");
    const RillMediaConfig& c = context.config;
    EXPECT_EQ(c.audio.bitrate, 64);
    EXPECT_EQ(c.audio.audioDecoderType, 5);
    EXPECT_EQ(c.video.frame, 25);  // "frameRate" begins with "frame" and comes first
    EXPECT_EQ(c.video.width, 800);
    EXPECT_EQ(c.video.height, 720);  // only in the second [video] section, which is not read
    EXPECT_STREQ(c.video.captureLayer, "wayland");
    EXPECT_TRUE(c.enc.createMeta);  // any value but 0
    EXPECT_FALSE(c.enc.adaptPreset);
    EXPECT_EQ(c.enc.gop, 60);
    EXPECT_STREQ(c.sys.rtcServerIP, " 10.1.2.3");                      // text values keep their spaces
    EXPECT_EQ(std::string(c.sys.cameraIndexs), std::string(49, '9'));  // cut to the field
    EXPECT_EQ(c.rtc.sessionTimeout, 5000000);
    EXPECT_EQ(c.rtc.handshakeTimeout, 20000000);
    EXPECT_STREQ(c.rtc.announcedIps, "192.0.2.7,192.0.2.8");
    EXPECT_EQ(c.rtc.maxViewers, 32);
    EXPECT_EQ(c.rtc.handshakesPerAddress, 2);
    EXPECT_EQ(c.rtc.requestsPerAddress, 0);

    // Values the program does not fix keep the file's.
    context.applyFixedValues();
    EXPECT_EQ(c.video.width, 800);
    EXPECT_EQ(c.enc.gop, 60);
    EXPECT_EQ(c.rtc.sessionTimeout, 5000000);
}

// The program's own choices win over whatever the file says.
TEST_F(RillContextTest, FixedValuesWinOverTheFile) {
    struct Case {
        const char* section;
        const char* line;
        std::function<int(const RillMediaConfig&)> value;
        int fixed;
    } cases[] = {
        {"audio", "sample=22050", [](const RillMediaConfig& c) { return c.audio.sample; }, 48000},
        {"audio", "channel=6", [](const RillMediaConfig& c) { return c.audio.channel; }, 2},
        {"audio", "audioEncoderType=1", [](const RillMediaConfig& c) { return c.audio.audioEncoderType; },
         RILL_AUDIO_OPUS},
        {"audio", "audioCacheNum=100", [](const RillMediaConfig& c) { return c.audio.audioCacheNum; }, 8},
        {"audio", "hasAec=0", [](const RillMediaConfig& c) { return c.audio.hasAec; }, 1},
        {"video", "videoEncoderType=1", [](const RillMediaConfig& c) { return c.video.videoEncoderType; },
         RILL_VIDEO_H264},
        {"video", "videoEncoderFormat=6", [](const RillMediaConfig& c) { return c.video.videoEncoderFormat; },
         RILL_PIX_I420},
        {"video", "videoPlayCacheNum=3", [](const RillMediaConfig& c) { return c.video.videoPlayCacheNum; },
         10},
        {"enc", "createMeta=0", [](const RillMediaConfig& c) { return int{c.enc.createMeta}; }, 1},
        {"enc", "enc_threads=16", [](const RillMediaConfig& c) { return c.enc.enc_threads; }, 4},
        {"sys", "httpPort=80", [](const RillMediaConfig& c) { return c.sys.httpPort; }, kSignallingPort},
        {"sys", "mediaServer=1", [](const RillMediaConfig& c) { return c.sys.mediaServer; }, RILL_SIGNAL_P2P},
        {"sys", "transType=1", [](const RillMediaConfig& c) { return c.sys.transType; }, RILL_OUTPUT_RTP},
    };
    for (const Case& k : cases) {
        TempCwd cwd;
        cwd.write("rill_config.ini", std::string("[") + k.section + "]\n" + k.line + "\n");
        RillContext context;
        context.loadConfig("rill_config.ini");
        EXPECT_NE(k.fixed, k.value(context.config)) << k.line << ": the file's value must be read first";
        context.applyFixedValues();
        EXPECT_EQ(k.fixed, k.value(context.config)) << k.line;
    }
}

// usingMono asks for the speech profile while the file is read: one 16 kHz channel in 320-sample
// frames and codec types of at least 2. The fixed values then restore 48 kHz stereo but leave
// the frame size.
TEST_F(RillContextTest, MonoRule) {
    struct Case {
        const char* lines;
        int encoderType, decoderType;  // after reading
    } cases[] = {
        {"usingMono=1\n", 2, 2},
        {"usingMono=1\naudioEncoderType=3\naudioDecoderType=5\n", 3, 5},
        {"usingMono=7\nchannel=2\nsample=44100\nframeSize=1024\n", 2, 2},
    };
    for (const Case& k : cases) {
        TempCwd cwd;
        cwd.write("rill_config.ini", std::string("[audio]\n") + k.lines);
        RillContext context;
        context.loadConfig("rill_config.ini");
        const RillAudioConfig& a = context.config.audio;
        EXPECT_EQ(1, a.channel) << k.lines;
        EXPECT_EQ(16000, a.sample) << k.lines;
        EXPECT_EQ(320, a.frameSize) << k.lines;
        EXPECT_EQ(k.encoderType, a.audioEncoderType) << k.lines;
        EXPECT_EQ(k.decoderType, a.audioDecoderType) << k.lines;

        context.applyFixedValues();
        EXPECT_EQ(0, a.usingMono) << k.lines;
        EXPECT_EQ(2, a.channel) << k.lines;
        EXPECT_EQ(48000, a.sample) << k.lines;
        EXPECT_EQ(320, a.frameSize) << k.lines;
    }
    // Without it the file's channel count and frame size are read as they are.
    TempCwd cwd;
    cwd.write("rill_config.ini", "[audio]\nusingMono=0\nchannel=1\nframeSize=960\n");
    RillContext context;
    context.loadConfig("rill_config.ini");
    EXPECT_EQ(1, context.config.audio.channel);
    EXPECT_EQ(960, context.config.audio.frameSize);
    EXPECT_EQ(0, context.config.audio.audioEncoderType);
}

// The log threshold follows the file's level; the first session port is drawn at random,
// whatever the file says.
TEST_F(RillContextTest, LogLevelAndStartPort) {
    for (int level : {0, 4}) {
        TempCwd cwd;
        cwd.write("rill_config.ini", "[sys]\nlogLevel=" + std::to_string(level) + "\nrtcLocalPort=5\n");
        RillContext context;
        context.loadConfig("rill_config.ini");
        context.applyFixedValues();
        EXPECT_EQ(level, rill_log_threshold());
        EXPECT_GE(context.config.sys.rtcLocalPort, 10000);
        EXPECT_LE(context.config.sys.rtcLocalPort, 24999);
    }
}

// Session ports are handed out one after another and wrap to the first of their range: never a
// privileged port, never one beyond 65535, whatever the counter held.
TEST(RillContextPorts, SessionPortsStayInTheirRange) {
    struct Case {
        int32_t counter;
        std::vector<int32_t> ports;  // the next ones taken
    } cases[] = {
        {12345, {12345, 12346}},         // inside the range: one after another
        {65534, {65534, 65535, 10000}},  // the last port, then the first again
        {65536, {10000, 10001}},         // a counter past the range starts it again
        {0, {10000}},                    // and one below it
        {-7, {10000}},
        {9999, {10000}},
    };
    for (const Case& c : cases) {
        RillContext context;
        context.config.sys.rtcLocalPort = c.counter;
        std::vector<int32_t> taken;
        for (size_t i = 0; i < c.ports.size(); ++i) taken.push_back(context.takeSessionPort());
        EXPECT_EQ(taken, c.ports) << "counter " << c.counter;
    }
}

TEST(RillRandom, StartPortsCoverTheRange) {
    int low = 32767, high = 0;
    for (int i = 0; i < 20000; ++i) {
        int r = rill_random();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_LT(low, 100);
    EXPECT_GT(high, 32667);
    rill_random_seed(42);
    int first = rill_random();
    rill_random_seed(42);
    EXPECT_EQ(rill_random(), first);
}

}  // namespace
