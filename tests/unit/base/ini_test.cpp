/*
 * Exercises RillIniImpl against small INI files that TempCwd writes into a fresh temporary
 * directory, one per case. Each test builds the reader from the written path and then checks the
 * public readers. readSectionValue is checked for its return code and output buffer, readIntValue
 * for its number conversion and default, and readStringValue for its cut to the destination array
 * and its default. The last two tests check the console messages printed when the file is missing
 * or no path is given. Table rows carry a name or line that SCOPED_TRACE attaches to any failure.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/rill_ini_impl.h"
#include "testutil/temp_cwd.h"

namespace {

// One lookup row. The value is compared only when rc is 1, so rows expecting -1 leave it empty.
struct LookupCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    int rc;             // readSectionValue result
    std::string value;  // value text when found
};

TEST(RillIniImpl, LookupRules) {
    // Placed before a line's text, this makes whatever follows be treated as the start of a new
    // line. So width=77 after it is found, and a [ after it ends the section.
    const std::string longPiece = std::string(255, 'x');  // exactly one 255-character read
    const LookupCase cases[] = {
        {"plain", "[video]\nwidth=800\n", "video", "width", 1, "800"},
        {"longer key first supplies frame", "[video]\nframeRateMax=25\nframe=10\n", "video", "frame", 1,
         "25"},
        {"key in another section", "[audio]\nwidth=800\n[video]\nheight=5\n", "video", "width", -1, ""},
        {"second section never read", "[video]\nheight=5\n[audio]\nx=1\n[video]\nwidth=800\n", "video",
         "width", -1, ""},
        {"section ends at [", "[video]\n[other\nwidth=1\n", "video", "width", -1, ""},
        {"no section", "width=800\n", "video", "width", -1, ""},
        {"key before the section is not the key", "width=1\n[video]\nwidth=2\n", "video", "width", 1, "2"},
        {"header matched by prefix", "[video] ; main\nwidth=3\n", "video", "width", 1, "3"},
        {"header must start the line", " [video]\nwidth=3\n", "video", "width", -1, ""},
        {"comments and blank lines skipped", ";[video]\n\n[video]\n;width=1\n\r\nwidth=4\n", "video", "width",
         1, "4"},
        {"value is untrimmed", "[sys]\nrtcServerIP= 10.0.0.1 \n", "sys", "rtcServerIP", 1, " 10.0.0.1 "},
        {"space before =", "[video]\nwidth =9\n", "video", "width", 1, "9"},
        {"key without =", "[video]\nwidth\n", "video", "width", 1, ""},
        {"= found only after the key", "[video]\nwidthXY\n", "video", "width", 1, ""},
        {"second = stays in the value", "[sys]\ncameraIndexs=a=b\n", "sys", "cameraIndexs", 1, "a=b"},
        {"CRLF file", "[video]\r\nheight=5\r\nwidth=800\r\n", "video", "width", 1, "800"},
        {"value ends at first CR", "[video]\nwidth=8\r9\n", "video", "width", 1, "8"},
        {"last line without line break", "[video]\nwidth=6", "video", "width", 1, "6"},
        {"long line read in pieces: the rest is a line", "[video]\n" + longPiece + "width=77\n", "video",
         "width", 1, "77"},
        {"long line read in pieces: [ in the rest ends the section",
         "[video]\n" + longPiece + "[x\nwidth=1\n", "video", "width", -1, ""},
        {"value cut at the piece end", "[video]\nwidth=" + std::string(300, '7') + "\n", "video", "width", 1,
         std::string(255 - 6, '7')},
        {"NUL byte ends a line's text",
         std::string("[video]\nwid") + std::string(1, '\0') + "th=1\nwidth=2\n", "video", "width", 1, "2"},
        {"binary bytes in values", "[sys]\ncameraIndexs=\xff\x01\x7f\n", "sys", "cameraIndexs", 1,
         "\xff\x01\x7f"},
    };
    // Each row gets its own TempCwd, so a file from one row can never satisfy another row's
    // lookup.
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd cwd;
        RillIniImpl ini(cwd.write("t.ini", c.file).c_str());
        // The buffer holds 256 bytes. In the 300-sevens row the 249-character result therefore
        // comes from the 255-character piece minus the six characters of width=, not from this
        // buffer.
        char value[256] = "untouched";
        EXPECT_EQ(ini.readSectionValue(c.section, c.key, value, sizeof value), c.rc);
        // A failed lookup's buffer content is not part of the contract checked here.
        if (c.rc == 1) {
            EXPECT_EQ(std::string(value), c.value);
        }
    }
}

// Rows show the conversion taking a leading space and stopping at the first non-digit. No digits,
// and a key without =, both give 0. An overflow saturates at INT_MAX, and only an absent key
// returns the default.
TEST(RillIniImpl, IntegerConversion) {
    struct Case {
        const char* line;
        int expected;
    } const cases[] = {
        {"width= 800", 800}, {"width=-12", -12}, {"width=12abc", 12},
        {"width=abc", 0},    {"width", 0},       {"width=99999999999999", INT_MAX},
        {"height=1", 1280},  // missing key: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempCwd cwd;
        // Every row's line is placed under [video], so only the key decides the result.
        RillIniImpl ini(cwd.write("t.ini", std::string("[video]\n") + c.line + "\n").c_str());
        EXPECT_EQ(ini.readIntValue("video", "width", 1280), c.expected);
    }
}

// No size is passed, yet the cut follows each array. 20 bytes keep 19 of the 24 digits, and 4
// bytes keep three characters of the default.
TEST(RillIniImpl, TextValuesAreCutToTheField) {
    TempCwd cwd;
    RillIniImpl ini(
        cwd.write("t.ini", "[sys]\nrtcServerIP=123456789012345678901234\nhttpServerIP= 1.2.3.4\n").c_str());
    char field[20];
    ini.readStringValue("sys", "rtcServerIP", field, "127.0.0.1");
    EXPECT_EQ(std::string(field), "1234567890123456789");
    ini.readStringValue("sys", "httpServerIP", field, "127.0.0.1");
    EXPECT_EQ(std::string(field), " 1.2.3.4");
    ini.readStringValue("sys", "dataServerIP", field, "127.0.0.1");
    EXPECT_EQ(std::string(field), "127.0.0.1");
    char tiny[4];
    ini.readStringValue("sys", "missing", tiny, "a-long-default");
    EXPECT_EQ(std::string(tiny), "a-l");
}

// Each value read reopens the file, so two reads print the failure line twice and still return
// their defaults.
TEST(RillIniImpl, MissingFilePrintsOncePerValueAndGivesDefaults) {
    TempCwd cwd;
    const std::string path = cwd.dir() + "/absent.ini";
    RillIniImpl ini(path.c_str());
    char field[20];
    testing::internal::CaptureStdout();
    int n = ini.readIntValue("video", "width", 1280);
    ini.readStringValue("sys", "rtcServerIP", field, "127.0.0.1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 1280);
    EXPECT_EQ(std::string(field), "127.0.0.1");
    const std::string line = "rillutil\\sys\\RillIniImpl: Opent file " + path + " failed.\n";
    EXPECT_EQ(out, line + line);
}

// With no path, both reads return defaults and print a message naming an operation. The int read
// reports itself as readStringValue1.
TEST(RillIniImpl, NoPathPrintsTheOperationName) {
    RillIniImpl ini(nullptr);
    char field[20];
    testing::internal::CaptureStdout();
    int n = ini.readIntValue("video", "width", 1280);
    ini.readStringValue("sys", "rtcServerIP", field, "127.0.0.1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 1280);
    EXPECT_EQ(std::string(field), "127.0.0.1");
    EXPECT_EQ(
        out, "readStringValue1: input parameter(s) is NULL!\nreadStringValue: input parameter(s) is NULL!\n");
    // The section lookup returns -1 and does not write into the caller's buffer.
    char value[8] = "keep";
    EXPECT_EQ(ini.readSectionValue("video", "width", value, sizeof value), -1);
    EXPECT_EQ(std::string(value), "keep");
}

}  // namespace
