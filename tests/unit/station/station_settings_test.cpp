// Settings of the build as lumacast.ini overrides them.
#include "station/station_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testutil/zbar_decode.h"

namespace {

// The scratch directory holds no settings file, so loading must print nothing, report no problem
// and return the built-in values. The built-in appId must itself pass isApplicationId, and the
// built-in cloud password is empty.
TEST(StationSettings, AMissingFileKeepsTheBuiltInValues) {
    ScratchDirectory dir("settings-missing");
    std::vector<std::string> problems;
    // Capturing stdout checks that a missing file is not printed as an error.
    testing::internal::CaptureStdout();
    const StationSettings s = loadStationSettings("lumacast.ini", &problems);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(isApplicationId(s.appId)) << s.appId;
    EXPECT_EQ(s.appId, defaultStationSettings().appId);
    EXPECT_TRUE(s.net.cloudPassword.empty());
}

TEST(StationSettings, FileValuesWinAndUnusableOnesAreExplained) {
    ScratchDirectory dir("settings-file");
    // An [other] section with its own appId comes before [settings]. The expected appId is the
    // value under [settings].
    std::ofstream("lumacast.ini")
        << "[other]\nappId=ffffffffffffffffffffffffffffffff\n"
           "[settings]\n"
           "appId=0123456789abcdef0123456789abcdef\n"
           "cloudApiHost=api.example\ncloudApiPort=8080\n"
           "cloudAccount=svc\ncloudPassword=s3cret\n"
           "webConnectionHost=web.example\nlogoUrl=https://maker.example/imgs/logo.jpg\n"
           "makerUrl=https://maker.example\nupdateHost=updates.example\n"
           "exportAddress=192.168.1.20\n";
    std::vector<std::string> problems;
    StationSettings s = loadStationSettings("lumacast.ini", &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.appId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(s.net.cloudApiHost, "api.example");
    EXPECT_EQ(s.net.cloudApiPort, 8080);
    EXPECT_EQ(s.net.cloudAccount, "svc");
    EXPECT_EQ(s.net.cloudPassword, "s3cret");
    EXPECT_EQ(s.webConnectionHost, "web.example");
    EXPECT_EQ(s.logoUrl, "https://maker.example/imgs/logo.jpg");
    EXPECT_EQ(s.makerUrl, "https://maker.example");
    EXPECT_EQ(s.updateHost, "updates.example");
    EXPECT_EQ(s.exportAddress, "192.168.1.20");

    // Each bad line is rejected for its own reason: uppercase hex or too few digits for appId, a
    // port over 65535, a port with trailing letters, and a host name where an address is required.
    struct Case {
        const char* line;
        const char* problem;
    } bad[] = {
        {"appId=0123456789ABCDEF0123456789ABCDEF", "appId must be"},
        {"appId=0123", "appId must be"},
        {"cloudApiPort=99999", "cloudApiPort must be"},
        {"cloudApiPort=80x", "cloudApiPort must be"},
        {"exportAddress=my-pc.local", "exportAddress must be"},
    };
    for (const Case& c : bad) {
        // The temporary ofstream replaces the file, and it is flushed and closed at the end of
        // this statement, before the load reads it. The password sits beside each bad line.
        std::ofstream("lumacast.ini") << "[settings]\ncloudPassword=s3cret\n" << c.line << "\n";
        problems.clear();
        s = loadStationSettings("lumacast.ini", &problems);
        // ASSERT ends the test here, so problems[0] is never read when the count is wrong.
        ASSERT_EQ(problems.size(), 1u) << c.line;
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        // The password is in the same file, so a problem message that quoted the file or section
        // would fail here.
        EXPECT_EQ(problems[0].find("s3cret"), std::string::npos);
        EXPECT_EQ(s.appId, defaultStationSettings().appId);
        EXPECT_EQ(s.net.cloudApiPort, defaultStationSettings().net.cloudApiPort);
        // A rejected value falls back: the built-in appId and port, and an empty exportAddress.
        EXPECT_EQ(s.exportAddress, "");
    }
}

}  // namespace
