// Who may watch without asking, as lumacast.ini says it, and what the person reads of a viewer.
#include "station/viewer_gate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/rill_comma_list.h"
#include "station/station_settings.h"
#include "station/viewer_texts.h"
#include "testutil/zbar_decode.h"

namespace {

TEST(ViewerGate, SubnetsAndAddresses) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t network, mask;
    } cases[] = {
        {"10.0.0.0/8", true, 0x0a000000, 0xff000000},
        {" 192.168.1.7 ", true, 0xc0a80107, 0xffffffff},
        {"192.168.1.77/24", true, 0xc0a80100, 0xffffff00},  // host bits are dropped
        {"0.0.0.0/0", true, 0, 0},
        {"10.1.2.3/32", true, 0x0a010203, 0xffffffff},
        {"10.0.0.0/33", false, 0, 0},
        {"10.0.0.0/", false, 0, 0},
        {"10.0.0.0/-1", false, 0, 0},
        {"10.0.0/8", false, 0, 0},
        {"viewer.example", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t network = 1, mask = 1;
        ASSERT_EQ(c.ok, parseSubnet(c.text, &network, &mask));
        // For rejected texts only the return value is checked; what ends up in the outputs is left
        // open.
        if (!c.ok) continue;
        EXPECT_EQ(c.network, network);
        EXPECT_EQ(c.mask, mask);
    }
}

TEST(ViewerGate, DecidesByApprovalTrustAndWhetherAnyoneCanBeAsked) {
    // The list holds an empty item between the two commas and the unreadable "nonsense". Exactly
    // one problem is expected below, so only "nonsense" may cause a complaint, and the complaint
    // must name it.
    const std::vector<std::string> trusted = rill_split_commas("10.0.0.0/8, 192.168.1.7,,nonsense");
    std::vector<std::string> problems;
    // The third argument says whether someone can be asked. With it, untrusted addresses get Ask.
    // Without it, as for headless below, they get Refuse.
    const ViewerGate window(true, trusted, true, &problems);
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("nonsense")) << problems[0];
    const ViewerGate headless(true, trusted, false);
    // With approval off, neither the empty trust list nor the missing asker matters: every case
    // below is admitted.
    const ViewerGate open(false, {}, false);
    struct Case {
        const char* address;
        RillViewerEntry window, headless;
    } cases[] = {
        {"10.213.88.2", RillViewerEntry::Admit, RillViewerEntry::Admit},
        {"192.168.1.7", RillViewerEntry::Admit, RillViewerEntry::Admit},
        {"192.168.1.8", RillViewerEntry::Ask, RillViewerEntry::Refuse},
        {"11.0.0.1", RillViewerEntry::Ask, RillViewerEntry::Refuse},
        {"garbage", RillViewerEntry::Ask, RillViewerEntry::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.window, window.decide(c.address));
        EXPECT_EQ(c.headless, headless.decide(c.address));
        EXPECT_EQ(RillViewerEntry::Admit, open.decide(c.address)) << "without approval everyone watches";
    }
}

TEST(ViewerGate, AnAddressAllowedForGoodIsNotAskedAgain) {
    // With an empty trust list and someone to ask, every address starts at Ask.
    ViewerGate gate(true, {}, true);
    EXPECT_EQ(RillViewerEntry::Ask, gate.decide("192.168.1.8"));
    gate.allowForGood("192.168.1.8");
    EXPECT_EQ(RillViewerEntry::Admit, gate.decide("192.168.1.8"));
    // allowForGood covers only the one address given, not its neighbours.
    EXPECT_EQ(RillViewerEntry::Ask, gate.decide("192.168.1.9"));
}

// An empty section leaves approval off with no trust list. A value for approveViewers that cannot
// be read keeps approval on and is reported as a problem.
TEST(ViewerGate, SettingsFromTheFile) {
    struct Case {
        const char* lines;
        bool approve;
        const char* trusted;
        bool complaint;
    } cases[] = {
        {"", false, "", false},
        {"approveViewers=1\ntrustedViewers=10.0.0.0/8, 192.168.1.7\n", true, "10.0.0.0/8, 192.168.1.7",
         false},
        {"approveViewers=0\n", false, "", false},
        // Whoever wrote something unreadable wanted a say: approval stays on.
        {"approveViewers=on\n", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // ScratchDirectory changes the working directory, so the relative "lumacast.ini" is
        // written and read in a fresh directory for each case.
        ScratchDirectory dir("viewer-settings");
        // The temporary stream is flushed and closed at the end of this statement, before
        // loadStationSettings opens the file.
        std::ofstream("lumacast.ini") << "[settings]\n" << c.lines;
        std::vector<std::string> problems;
        const StationSettings s = loadStationSettings("lumacast.ini", &problems);
        EXPECT_EQ(c.approve, s.approveViewers);
        // trustedViewers keeps the raw text with its spaces; splitting happens elsewhere.
        EXPECT_EQ(c.trusted, s.trustedViewers);
        EXPECT_EQ(c.complaint, !problems.empty());
    }
}

// The count text is the one string here not in English; the console lines carry the address and
// the new count.
TEST(ViewerTexts, ConsoleLinesAndCount) {
    EXPECT_EQ("viewer 10.213.88.2 joined (1 watching)", viewerJoinedLine("10.213.88.2", 1));
    EXPECT_EQ("viewer 10.213.88.2 left (0 watching)", viewerLeftLine("10.213.88.2", 0));
    EXPECT_EQ("viewer 10.213.88.2 refused (not trusted)", viewerRefusedLine("10.213.88.2", "not trusted"));
    EXPECT_EQ("3 人正在观看", viewerCountText(3));
}

// An Edge agent also carries Chrome/ and Safari/ tokens, yet Edge is named, so the more specific
// tokens (Edg, HeadlessChrome, MicroMessenger) win over the general ones. Only the major version
// is shown: 124.0.2478.51 becomes 124. curl and the empty agent fall back to the same
// unknown-browser text.
TEST(ViewerTexts, BrowserFromTheUserAgent) {
    struct Case {
        const char* ua;
        const char* text;
    } cases[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Mobile Safari/537.36",
         "Chrome 124 · Android"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.4 Mobile/15E148 Safari/604.1",
         "Safari 17 · iPhone"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36 Edg/124.0.2478.51",
         "Edge 124 · Windows"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox 121 · Linux"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "HeadlessChrome/120.0.6099.224 "
         "Safari/537.36",
         "Chromium（无界面） 120 · Linux"},
        {"Mozilla/5.0 (Linux; Android 13; V2183A) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/107.0 Mobile "
         "Safari/537.36 MicroMessenger/8.0.47",
         "微信 8 · Android"},
        {"curl/8.4.0", "未知浏览器"},
        {"", "未知浏览器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ua);
        EXPECT_EQ(c.text, browserText(c.ua));
    }
}

}  // namespace
