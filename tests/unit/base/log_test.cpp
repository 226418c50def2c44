/*
 * Checks the rill_log functions, consolePrint and the log_safe_text helpers by capturing stdout
 * through gtest's capture hooks. The log threshold is process-wide, so ThresholdGuard restores it
 * after every case. Cases cover the level filter and line prefixes, the 4095-character cut, whole
 * lines under concurrent threshold changes, and the log file that the first enabling opens.
 * Further cases cover per-code throttling of error lines, with a count of dropped lines, and
 * escaping and masking of text before it is logged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "base/rill_log.h"

namespace {

// Scope guard that sets a threshold and puts the previous one back even when an assertion ends the
// test early.
class ThresholdGuard {
  public:
    explicit ThresholdGuard(int level) : saved_(rill_log_threshold()) { rill_log_set_threshold(level); }
    ~ThresholdGuard() { rill_log_set_threshold(saved_); }

  private:
    int saved_;
};

// Runs f with stdout redirected and returns exactly what it printed.
template <typename F>
std::string captured(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A line is written only when its level is at or below the threshold, so -1 silences even level 0.
// Among these rows only ERROR lines carry the time stamp.
TEST(RillLog, LineFormatsFollowLevelAndThreshold) {
    struct Case {
        int threshold, level;
        const char* expected;  // regex; empty means nothing written
    };
    const Case cases[] = {
        {1, 2, ""},
        {1, 1, R"(^\[\d\d:\d\d:\d\d\] Rill ERROR: msg 7\n$)"},
        {1, 0, R"(^Rill FATAL: msg 7\n$)"},
        {5, 5, R"(^Rill TRACE: msg 7\n$)"},
        {3, 2, R"(^Rill WARNING: msg 7\n$)"},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        ThresholdGuard guard(c.threshold);
        std::string out = captured([&] { rill_log_line(c.level, "msg %d", 7); });
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " level " + std::to_string(c.level));
        if (*c.expected == '\0')
            EXPECT_EQ(out, "");
        else
            EXPECT_TRUE(std::regex_search(out, std::regex(c.expected))) << out;
    }
}

// rill_log_text adds no prefix and no line break, but still obeys the threshold: level 5 against
// threshold 1 prints nothing.
TEST(RillLog, TextIsUndecoratedAndFiltered) {
    ThresholdGuard guard(1);
    EXPECT_EQ(captured([] { rill_log_text(1, "\nhttp tcp server is starting,listenPort==%d", 1988); }),
              "\nhttp tcp server is starting,listenPort==1988");
    EXPECT_EQ(captured([] { rill_log_text(5, "trace"); }), "");
}

// Error-code lines print even at threshold -1. The double space comes from the message's own
// leading space.
TEST(RillLog, ErrorCodeIgnoresThresholdAndReturnsCode) {
    ThresholdGuard guard(-1);
    int rc = 0;
    std::string out = captured([&] { rc = rill_log_error_code(5007, " connect server failure!"); });
    EXPECT_EQ(rc, 5007);
    EXPECT_EQ(out, "Rill Error(5007):  connect server failure!\n");
}

// Values above 5 are stored as 5, while -1 is kept as it is.
TEST(RillLog, ThresholdClampsAboveFive) {
    ThresholdGuard guard(9);
    EXPECT_EQ(rill_log_threshold(), 5);
    rill_log_set_threshold(-1);
    EXPECT_EQ(rill_log_threshold(), -1);
}

TEST(RillLog, LongMessagesAreCutAt4095) {
    ThresholdGuard guard(5);
    std::string big(5000, 'x');
    std::string out = captured([&] { rill_log_line(3, "%s", big.c_str()); });
    EXPECT_EQ(out, "Rill INFO: " + std::string(4095, 'x') + "\n");
}

// Return value 4096 counts the 4095 kept characters plus the added line break.
TEST(ConsolePrint, CutsAt4095AndAddsOneLineBreak) {
    std::string big(5000, 'y');
    int n = 0;
    std::string out = captured([&] { n = consolePrint("%s", big.c_str()); });
    EXPECT_EQ(out, std::string(4095, 'y') + "\n");
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(captured([] { consolePrint("KAVOStartService."); }), "KAVOStartService.\n");
}

// Other threads log while the threshold changes: every line that comes out is whole, and the
// sanitizer build sees no race between setting and reading the threshold.
TEST(RillLog, ThresholdChangesWhileOtherThreadsLog) {
    ThresholdGuard guard(1);
    // Loggers start under threshold 1, so their INFO lines appear only while the toggling loop has
    // INFO set.
    const std::string out = captured([] {
        std::atomic<bool> done{false};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 3; ++t)
            loggers.emplace_back([t, &done] {
                for (int i = 0; !done; ++i) rill_log_line(RILL_LOG_INFO, "t%d %d", t, i);
            });
        for (int i = 0; i < 2000; ++i) rill_log_set_threshold(i % 2 ? RILL_LOG_INFO : RILL_LOG_ERROR);
        // After this final raise no thread lowers the threshold, so the marker line must be
        // printed.
        rill_log_set_threshold(RILL_LOG_INFO);
        rill_log_line(RILL_LOG_INFO, "t9 0");
        done = true;
        for (std::thread& t : loggers) t.join();
    });
    // regex_match needs the whole line to fit, so text from two interleaved calls would fail it.
    const std::regex whole(R"(Rill INFO: t\d \d+)");
    std::istringstream lines(out);
    std::string line;
    bool last = false;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
        last = last || line == "Rill INFO: t9 0";
    }
    EXPECT_TRUE(last) << "a line logged after the threshold was raised is missing";
}

// The file is process-wide and its first enabling is final, so all file behaviour is one test.
TEST(RillLog, FileIsOpenedOnceAndGetsTheSameLines) {
    // The log file is created in the working directory, hence the move into a private temporary
    // one.
    char tmpl[] = "/tmp/rilllogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char old[512];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    ThresholdGuard guard(1);
    captured([] {
        rill_log_enable_file(1);
        rill_log_line(1, "first");
        // The filtered level-2 line is also absent from the file. In the file the error-code line
        // gets a time stamp, and the raw text keeps its missing line break.
        rill_log_enable_file(1);  // already enabled: must not truncate again
        rill_log_enable_file(0);  // the first non-zero setting is final
        rill_log_line(0, "second");
        rill_log_line(2, "filtered");
        rill_log_error_code(6000, " boom");
        rill_log_text(1, "raw");
    });
    // Closing before reading makes every written line visible to the ifstream.
    rill_log_close_file();
    ASSERT_EQ(chdir(old), 0);
    std::ifstream in(std::string(tmpl) + "/rill_log.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(std::regex_match(ss.str(), std::regex(R"(\[\d\d:\d\d:\d\d\] Rill ERROR: first\n)"
                                                      R"(Rill FATAL: second\n)"
                                                      R"(\[\d\d:\d\d:\d\d\] Rill Error\(6000\):  boom\n)"
                                                      R"(raw)")))
        << ss.str();
    std::remove((std::string(tmpl) + "/rill_log.log").c_str());
    rmdir(tmpl);
}

}  // namespace

namespace {

// Of the 100 lines for code 5471, five are printed and 95 are counted. Code 5472 is throttled
// separately, giving the six line breaks.
TEST(LogErrorCodeThrottle, ARepeatedCodeIsCutToFiveLinesASecondAndTheRestCounted) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i) rill_log_error_code(5471, "junk datagram %d", i);
    rill_log_error_code(5472, "another code");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    EXPECT_NE(out.find("Rill Error(5471): junk datagram 4\n"), std::string::npos);
    EXPECT_EQ(out.find("junk datagram 5"), std::string::npos);
    EXPECT_NE(out.find("Rill Error(5472): another code\n"), std::string::npos);

    // Waiting past one second opens a new window, whose first line is preceded by the count of the
    // 95 dropped lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    testing::internal::CaptureStdout();
    rill_log_error_code(5471, "junk datagram again");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Rill Error(5471): 95 more lines with this code were left out in the last second\n"
              "Rill Error(5471): junk datagram again\n");
}

// Control bytes, DEL and backslash are escaped, while multibyte UTF-8 text passes through
// unchanged.
TEST(LogSafeText, ControlCharactersAreEscapedAndSecretsMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"line\nforged", "line\\nforged"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {"tab\tcr\rback\\slash", "tab\\tcr\\rback\\\\slash"},
        {"\x7f", "\\x7f"},
        {"有线网络", "有线网络"},
    };
    for (const auto& c : cases) EXPECT_EQ(rill_printable(c.first), c.second) << c.first;
    // With a limit of 3, three characters are kept and ... is appended.
    EXPECT_EQ(rill_printable("abcdef", 3), "abc...");
    EXPECT_EQ(rill_printable(nullptr), "(null)");
    // Masking keeps the first four characters of this 13-character string, hides a 5-character
    // string entirely, and returns an empty string as it is.
    EXPECT_EQ(rill_masked("0a1b2c3d-4e5f"), "0a1***");
    EXPECT_EQ(rill_masked("short"), "***");
    EXPECT_EQ(rill_masked(""), "");
}

}  // namespace
