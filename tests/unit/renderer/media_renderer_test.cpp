// The renderer's accessors, start refusals that need no network, the exit clean-up and the
// application's action callback.
#include "renderer/media_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "renderer/render_action_handle.h"
#include "renderer/renderer_state.h"

namespace {

// A null buffer gives -1; a short buffer gets as much as fits plus the terminator and the call
// still answers 0, so a cut token is not reported.
TEST(MediaRenderer, GetTokenCopiesACutToken) {
    renderer::setControllerToken("0a1b2c3d-4e5f");
    EXPECT_EQ(KAVOMediaRenderGetToken(nullptr, 10), -1);
    char token[40];
    EXPECT_EQ(KAVOMediaRenderGetToken(token, sizeof token), 0);
    EXPECT_STREQ(token, "0a1b2c3d-4e5f");
    char head[6];
    EXPECT_EQ(KAVOMediaRenderGetToken(head, sizeof head), 0);
    // Six bytes take five characters and the terminator.
    EXPECT_STREQ(head, "0a1b2");
    // The token is global renderer state, so it is reset for the tests that follow.
    renderer::setControllerToken("");
}

// An address no interface owns, or one that does not parse, is refused with -2 before any network
// setup.
TEST(MediaRenderer, StartRefusesAddressesNoInterfaceOwns) {
    EXPECT_EQ(KAVOMediaRenderStart("203.0.113.254", 0, nullptr, nullptr), UPNP_LAYER_E_NO_INTERFACE);
    EXPECT_EQ(KAVOMediaRenderStart("not-an-address", 0, nullptr, nullptr), UPNP_LAYER_E_NO_INTERFACE);
    // The numeric values of the error codes are pinned, since callers compare against numbers.
    EXPECT_EQ(UPNP_LAYER_E_NO_INTERFACE, -2);
    EXPECT_EQ(UPNP_LAYER_E_WEB_SERVER, -3);
}

// With no token set, clean-up removes the nameless page and the path it was given, but leaves a
// page named after a token.
TEST(MediaRenderer, ExitCleanupBeforeAnyStartRemovesOnlyTheNamelessPage) {
    const auto previous = std::filesystem::current_path();
    const auto dir =
        std::filesystem::temp_directory_path() / ("renderer-cleanup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "web");
    // The page paths are relative, so the test works from a scratch directory named by the process
    // ID.
    std::filesystem::current_path(dir);
    std::ofstream("web/.html") << "x";
    std::ofstream("web/0a1b2.html") << "x";
    std::ofstream("web/live.html") << "x";
    renderer::setControllerToken("");
    KAVOMediaRenderExitCleanup("web/live.html", false);
    EXPECT_FALSE(std::filesystem::exists("web/.html"));
    EXPECT_FALSE(std::filesystem::exists("web/live.html"));
    EXPECT_TRUE(std::filesystem::exists("web/0a1b2.html"));
    // The working directory is restored before the scratch directory is removed.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

// For webrtcp2p metadata the handler prints the metadata argument and a webrtc URL built from
// CurrentURI with /live/livestream appended, and returns no value.
TEST(RenderActionHandle, WebrtcCastPrintsItsStreamAddress) {
    const KAVOActionArg args[] = {
        {"dmcip", "10.0.0.9", 0, false},
        {"CurrentURI", "192.168.1.20:1988", 0, false},
        {"CurrentURIMetaData", "OS=Windows,metadata=object.item.webrtcp2p", 0, false},
        {"CurrentURILength", nullptr, 17, true},
        {"CurrentURIMetaDataLength", nullptr, 41, true},
        {"instanceid", "", 0, false},
        {"Position", "", 0, false}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(KAVORenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 7, args).has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("DMR_ACTION_AVT_SETAVTRANSPORTURI ArgValue[2]=OS=Windows,metadata=object.item.webrtcp2p."),
        std::string::npos);
    EXPECT_NE(out.find("DMR_ACTION_AVT_SETAVTRANSPORTURI url=webrtc://192.168.1.20:1988/live/livestream\n"),
              std::string::npos)
        << out;

    // With plain metadata and only three arguments no url line is printed.
    const KAVOActionArg plain[] = {args[0], args[1], {"CurrentURIMetaData", "plain", 0, false}};
    testing::internal::CaptureStdout();
    KAVORenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, plain);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("url="), std::string::npos);

    const std::string longUri(200, 'h');
    const KAVOActionArg longCast[] = {args[0], {"CurrentURI", longUri.c_str(), 0, false}, args[2]};
    testing::internal::CaptureStdout();
    KAVORenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, longCast);
    const std::string longOut = testing::internal::GetCapturedStdout();
    const auto url = longOut.find("url=webrtc://");
    ASSERT_NE(url, std::string::npos);
    // url + 4 skips "url=", so everything up to the newline, scheme included, is cut to 127
    // characters even from a 200-character URI.
    EXPECT_EQ(longOut.find('\n', url) - (url + 4), 127u) << "the stream address is cut to 127 characters";
}

// Control characters from a controller are printed as escape text, so a newline in the URI or
// metadata cannot start a line of its own and an escape sequence never reaches the terminal.
TEST(RenderActionHandle, AControllersMetadataCannotForgeConsoleLines) {
    const KAVOActionArg args[] = {
        {"dmcip", "10.0.0.9", 0, false},
        {"CurrentURI", "10.0.0.9:1988\nRill Error(0): forged", 0, false},
        {"CurrentURIMetaData", "object.item.webrtcp2p\x1b[2J\r\nforged line", 0, false}};
    testing::internal::CaptureStdout();
    KAVORenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find("\nforged"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nRill Error(0)"), std::string::npos) << out;
    EXPECT_NE(out.find("webrtcp2p\\x1b[2J\\r\\nforged line"), std::string::npos) << out;
}

TEST(RenderActionHandle, StopAsksForARepaint) {
    std::atomic<int> repaints{0};
    // The hook captures a local by reference, so it is cleared below before that local goes out of
    // scope.
    KAVORenderSetStopRepaintHook([&repaints] { ++repaints; });
    const KAVOActionArg args[] = {
        {"dmcip", "10.0.0.9", 0, false}, {"Type", "1", 0, false}, {"instanceid", "", 0, false}};
    testing::internal::CaptureStdout();
    KAVORenderActionHandle(DMR_ACTION_AVT_STOP, 3, args);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DMR_ACTION_AVT_STOP"), std::string::npos);
    EXPECT_EQ(repaints.load(), 1);
    // Once the hook is cleared, a later Stop must not call anything.
    KAVORenderSetStopRepaintHook(nullptr);
    KAVORenderActionHandle(DMR_ACTION_AVT_PLAY, 1, args);
    KAVORenderActionHandle(DMR_ACTION_AVT_STOP, 3, args);
    EXPECT_EQ(repaints.load(), 1) << "no hook, no repaint; other codes do nothing";
}

}  // namespace
