#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/rill_log.h"
#include "base/rill_random.h"
#include "engine/core/rill_context.h"
#include "testutil/temp_cwd.h"

namespace {

// applyFixedValues sets the process-wide log threshold; give it back after each test.
class RillContextTest : public testing::Test {
  protected:
    void TearDown() override { rill_log_set_threshold(saved_); }
    int saved_ = rill_log_threshold();
};

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

constexpr int kIntKeys = 17 + 19 + 13 + 8 + 6;
// [video] captureLayer, [sys] texts, and [rtc] announcedIps and allowedOrigins.
constexpr int kTextKeys = 1 + 6 + 2;

TEST_F(RillContextTest, NoFileGivesDefaultsOverlaidWithCodeValues) {
    TempCwd cwd;
    RillContext context;
    testing::internal::CaptureStdout();
    context.loadConfig("rill_config.ini");
    std::string out = testing::internal::GetCapturedStdout();
    // One line per value read.
    EXPECT_EQ(
        countOf(out, "rillutil\\sys\\RillIniImpl: Opent file " + cwd.dir() + "/rill_config.ini failed.\n"),
        kIntKeys + kTextKeys);

    const RillMediaConfig& c = context.config;
    EXPECT_EQ(c.audio.sample, 44100);
    EXPECT_EQ(c.video.frame, 10);
    EXPECT_EQ(c.sys.rtcLocalPort, 16000);
    EXPECT_EQ(c.sys.transType, 0);

    context.applyFixedValues();
    EXPECT_EQ(c.audio.sample, 48000);
    EXPECT_EQ(c.audio.channel, 2);
    EXPECT_EQ(c.audio.frameSize, 1024);
    EXPECT_EQ(c.audio.hasAec, 1);
    EXPECT_EQ(c.audio.audioEncoderType, 3);
    EXPECT_EQ(c.audio.audioDecoderType, 0);
    EXPECT_EQ(c.audio.audioCacheNum, 8);
    EXPECT_EQ(c.audio.audioCacheSize, 8);
    EXPECT_EQ(c.audio.audioPlayCacheNum, 8);
    EXPECT_EQ(c.video.videoCacheNum, 10);
    EXPECT_EQ(c.video.evideoCacheNum, 10);
    EXPECT_EQ(c.video.videoPlayCacheNum, 10);
    EXPECT_EQ(c.video.videoEncoderType, 0);
    EXPECT_EQ(c.video.videoEncoderFormat, 1);
    EXPECT_EQ(c.video.width, 1280);
    EXPECT_EQ(c.video.rate, 2048);
    EXPECT_TRUE(c.enc.createMeta);
    EXPECT_TRUE(c.enc.adaptPreset);
    EXPECT_EQ(c.enc.enc_threads, 4);
    EXPECT_EQ(c.enc.level_idc, 31);
    EXPECT_EQ(c.sys.httpPort, 1988);
    EXPECT_EQ(c.sys.mediaServer, 9);
    EXPECT_EQ(c.sys.transType, 2);
    EXPECT_GE(c.sys.rtcLocalPort, 10000);
    EXPECT_LE(c.sys.rtcLocalPort, 24999);
    EXPECT_EQ(c.sys.logLevel, 1);
    EXPECT_EQ(rill_log_threshold(), 1);
    EXPECT_STREQ(c.sys.localIp, "");
    EXPECT_STREQ(c.sys.rtcServerIP, "127.0.0.1");
    EXPECT_STREQ(c.sys.cameraIndexs, "1");
    EXPECT_EQ(c.rtc.sessionTimeout, 30000000);
    EXPECT_EQ(c.rtc.handshakeTimeout, 30000000);
    EXPECT_EQ(c.rtc.usingDatachannel, 1);
    EXPECT_EQ(c.rtc.sendTwcc, 0);
    EXPECT_STREQ(c.rtc.announcedIps, "");
}

TEST_F(RillContextTest, FileValuesReachEverySectionAndCodeValuesWin) {
    TempCwd cwd;
    cwd.write(
        "rill_config.ini",
        "; lumacast media configuration\r\n"
        "[audio]\r\nusingMono=1\r\naudioDecoderType=5\r\nbitrate=64\r\n"
        "[video]\r\nframeRate=25\r\nframe=15\r\nwidth= 800\r\nvideoEncoderType=1\r\ncaptureLayer=wayland\r\n"
        "[enc]\r\ncreateMeta=7\r\nenc_threads=16\r\ngop=60\r\nadaptPreset=0\r\n"
        "[sys]\r\nlogLevel=4\r\ntransType=1\r\nhttpPort=80\r\nrtcServerIP= 10.1.2.3\r\n"
        "cameraIndexs=" +
            std::string(60, '9') +
            "\r\n"
            "[rtc]\r\nsessionTimeout=5000000\r\nhandshakeTimeout=20000000\r\nannouncedIps=192.0.2.7,"
            "192.0.2.8\r\n"
            "[video]\r\nheight=1\r\n");
    RillContext context;
    context.loadConfig("rill_config.ini");
    const RillMediaConfig& c = context.config;

    // Mono speech rule, applied while reading.
    EXPECT_EQ(c.audio.channel, 1);
    EXPECT_EQ(c.audio.sample, 16000);
    EXPECT_EQ(c.audio.frameSize, 320);
    EXPECT_EQ(c.audio.audioEncoderType, 2);
    EXPECT_EQ(c.audio.audioDecoderType, 5);
    EXPECT_EQ(c.audio.bitrate, 64);
    EXPECT_EQ(c.video.frame, 25);  // "frameRate" begins with "frame" and comes first
    EXPECT_EQ(c.video.width, 800);
    EXPECT_EQ(c.video.height, 720);  // only in the second [video] section
    EXPECT_STREQ(c.video.captureLayer, "wayland");
    EXPECT_TRUE(c.enc.createMeta);
    EXPECT_EQ(c.enc.gop, 60);
    EXPECT_FALSE(c.enc.adaptPreset);
    EXPECT_STREQ(c.sys.rtcServerIP, " 10.1.2.3");
    EXPECT_EQ(std::string(c.sys.cameraIndexs), std::string(49, '9'));
    EXPECT_EQ(c.rtc.sessionTimeout, 5000000);
    EXPECT_EQ(c.rtc.handshakeTimeout, 20000000);
    EXPECT_STREQ(c.rtc.announcedIps, "192.0.2.7,192.0.2.8");

    context.applyFixedValues();
    EXPECT_EQ(c.audio.usingMono, 0);
    EXPECT_EQ(c.audio.channel, 2);
    EXPECT_EQ(c.audio.sample, 48000);
    EXPECT_EQ(c.audio.frameSize, 320);  // not among the fixed values: the mono rule's value stays
    EXPECT_EQ(c.audio.audioEncoderType, 3);
    EXPECT_EQ(c.enc.enc_threads, 4);
    EXPECT_EQ(c.video.videoEncoderType, 0);
    EXPECT_EQ(c.sys.httpPort, 1988);
    EXPECT_EQ(c.sys.transType, 2);
    EXPECT_EQ(rill_log_threshold(), 4);  // the log follows the file
}

TEST_F(RillContextTest, UnreadableWorkingDirectoryUsesDefaults) {
    TempCwd cwd;
    char inner[] = "/tmp/rillgoneXXXXXX";
    ASSERT_NE(mkdtemp(inner), nullptr);
    ASSERT_EQ(chdir(inner), 0);
    ASSERT_EQ(rmdir(inner), 0);  // getcwd now fails
    RillContext context;
    testing::internal::CaptureStdout();
    context.loadConfig("rill_config.ini");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd.dir().c_str()), 0);
    EXPECT_EQ(countOf(out, "readStringValue1: input parameter(s) is NULL!\n"), kIntKeys);
    EXPECT_EQ(countOf(out, "readStringValue: input parameter(s) is NULL!\n"), kTextKeys);
    EXPECT_EQ(context.config.video.width, 1280);
    EXPECT_STREQ(context.config.sys.httpServerIP, "127.0.0.1");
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
