// The version rules of the update check: which offered versions are newer than the own one, and
// how the own version reads from its four fields.
#include "station/version_compare.h"

#include <gtest/gtest.h>

TEST(VersionCompare, OfferedAgainstOwn) {
    struct Case {
        const char* offered;
        const char* own;
        bool newer;
    } cases[] = {
        {"1.8.8.1", "1.8.8.1", false},
        {"1.8.10", "1.8.8.1", true},  // third part 10 > 8, not text order
        {"2.0", "1.8.8.1", true},
        {"1.8.8.1.5", "1.8.8.1", false},  // five parts: not comparable
        {"9.9.9.9.9", "1.8.8.1", false},
        {"1.8.8.2\n", "1.8.8.1", true},  // the line break ends the last part's digits
        {"1.8.8.1\r\n", "1.8.8.1", false},
        {"1.8.8.0", "1.8.8.1", false},
        {"1.8.8", "1.8.8.1", false},  // missing parts count 0
        {"1.8.8.1", "1.8.8", true},
        {" 1.9", "1.8.8.1", true},       // leading blanks before the digits are allowed
        {"1.9beta", "1.8.8.1", true},    // letters after the digits end the number
        {"1.beta.9", "1.8.8.1", false},  // a part without digits counts 0
        {"v2.0", "1.8.8.1", false},
        {"", "1.8.8.1", false},  // no part at all: not comparable
        {"...", "1.8.8.1", false},
        {"1..9", "1.8.8.1", true},      // empty parts are skipped: 1.9
        {"1.8.8.1.", "1.8.8.0", true},  // a trailing dot adds no part
        {"2.0", "", false},             // the own text is not comparable either
        {"-1.9", "1.8.8.1", false},
        {"99999999999.0", "1.8.8.1", true},  // saturates instead of overflowing
        {"<html>404 Not Found</html>", "1.8.8.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNewerVersion(c.offered, c.own), c.newer)
            << "offered [" << c.offered << "] own [" << c.own << "]";
    }
}

TEST(VersionCompare, OwnVersionFromItsFields) {
    EXPECT_EQ(fileVersionText(1, 8, 8, 1), "1.8.8.1");
    EXPECT_EQ(fileVersionText(2, 0, 0, 0), "2.0");
    EXPECT_EQ(fileVersionText(2, 0, 0, 3), "2.0.0.3");
    EXPECT_EQ(fileVersionText(0, 0, 1, 0), "0.0.1.0");
    EXPECT_EQ(fileVersionText(0, 0, 0, 0), "");
}

TEST(VersionCompare, TrimmedVersion) {
    EXPECT_EQ(trimmedVersion(" \t1.8.9\r\n"), "1.8.9");
    EXPECT_EQ(trimmedVersion("1.8 9"), "1.8 9");
    EXPECT_EQ(trimmedVersion("\n\n"), "");
}

TEST(VersionCompare, OnlyDottedNumbersAreVersions) {
    struct Case {
        const char* text;
        bool version;
    } cases[] = {
        {"1.8.9", true},       {" 1.8.9\r\n", true},
        {"2", true},           {"1.8.8.1", true},
        {"123456789.0", true}, {"", false},
        {"1.8.8.1.5", false},  {"1..9", false},
        {".1.9", false},       {"1.9.", false},
        {"+1.9", false},       {"1.9-beta", false},
        {"1.8 9", false},      {"1234567890.1", false},
        {"1.9\x1b[2J", false}, {"<html><body>404</body></html>", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDottedNumberVersion(c.text), c.version) << c.text;
}
