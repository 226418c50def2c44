/*
 * Tests how a screen code becomes an address and port. A six-letter code is read as a base-26
 * number whose value falls into the 10/8, 172.16/12 or 192.168/16 range, each address slot
 * spanning 17 ports from 49152; encodeLetters writes values the other way to probe the range
 * edges. getRemoteIPPort also accepts address:port text and a 13-character hex form, and the
 * RemoteIPPort fixture switches to LAN settings and restores the defaults afterwards.
 */
#include "net/screen_code.h"

#include <gtest/gtest.h>

#include <string>

#include "net/net_settings.h"

namespace {

// The encoding direction: o = B * 1114112 + C * 4352 + D * 17 + (port - 49152), v = range start + o.
std::string encodeLetters(uint32_t v) {
    std::string s(6, 'a');
    // Fills from the last letter, so 26 becomes aaaaba, as the first test expects.
    for (int i = 5; i >= 0; --i) {
        s[static_cast<size_t>(i)] = static_cast<char>('a' + v % 26);
        v /= 26;
    }
    return s;
}

TEST(ScreenCode, LetterCodes) {
    struct Case {
        const char* code;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"zndysj", "192.168.1.100", 49153}, {"aaaaar", "10.0.0.1", 49152}, {"yadkjt", "172.16.0.5", 49160},
        {"aaaaaa", "10.0.0.0", 49152},      {"zzzzzz", "0.0.0.0", 0},      {"ZNDYSJ", "10.0.0.0", 49152},
        {"12345a", "10.0.0.0", 49152},  // digits take the value of the character before them
    };
    for (const Case& c : cases) {
        char address[64] = {};
        EXPECT_EQ(screenCodeToIPPort(c.code, address, sizeof(address)), c.port) << c.code;
        EXPECT_STREQ(address, c.address) << c.code;
    }
    EXPECT_EQ(screenCodeToValue("aaaaba"), 26u);
    EXPECT_EQ(screenCodeToValue("abZaaa"), screenCodeToValue("abbaaa")) << "Z repeats the b before it";
}

TEST(ScreenCode, RangeEdgesRoundTrip) {
    struct Case {
        uint32_t v;
        const char* address;
        int port;
    };
    // 10/8 takes 256 * 1114112 = 285212672 values from 0, 172.16/12 the next 16 * 1114112, and
    // 192.168/16 the next 1114112, ending before 304152576.
    const Case cases[] = {
        {285212671, "10.255.255.255", 49168},  // last of 10/8
        {285212672, "172.16.0.0", 49152},      // first of 172.16/12
        {303038463, "172.31.255.255", 49168},  {303038464, "192.168.0.0", 49152},
        {304152575, "192.168.255.255", 49168}, {304152576, "0.0.0.0", 0},  // above the ranges
    };
    for (const Case& c : cases) {
        const std::string code = encodeLetters(c.v);
        EXPECT_EQ(screenCodeToValue(code.c_str()), c.v);
        char address[64] = {};
        EXPECT_EQ(screenCodeToIPPort(code.c_str(), address, sizeof(address)), c.port) << code;
        EXPECT_STREQ(address, c.address) << code;
    }
    char small[8] = {};
    screenCodeToIPPort("zndysj", small, sizeof(small));
    EXPECT_STREQ(small, "192.168") << "the address is cut to the buffer";
}

TEST(ScreenCode, HexToInt) {
    struct Case {
        const char* text;
        unsigned int value;
    };
    // Parsing skips a 0x or 0X prefix and stops at the first character that is neither digit nor
    // letter; letters past f keep counting, so g is 16 and z is 35.
    const Case cases[] = {
        {"0c001", 0xc001}, {"c0", 192}, {"A8", 168}, {"0x1F", 31},
        {"0X10", 16},      {"g", 16},   {"z", 35},   {"12-34", 0x12},
        {"", 0},           {"0x", 0},   {"-1", 0},   {"ffffffff", 0xffffffffu},
        {"100000000", 0},  // wraps like the unsigned arithmetic it is
    };
    for (const Case& c : cases) EXPECT_EQ(hexToInt(c.text), c.value) << c.text;
    EXPECT_EQ(hexToInt(nullptr), 0u);
}

class RemoteIPPort : public testing::Test {
  protected:
    void SetUp() override { setNetSettings(NetSettings{}); }  // LAN mode
    void TearDown() override { setNetSettings(defaultNetSettings()); }
};

TEST_F(RemoteIPPort, AllFormsAndErrors) {
    struct Case {
        const char* code;
        int result;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"zndysj", 0, "192.168.1.100", 49153},
        {"192.168.1.5:49152", 0, "192.168.1.5", 49152},
        {"1.2.3.4:49152", 0, "1.2.3.4", 49152},         // 13 characters with a colon: address and port
        {"1.2:34", 0, "10.0.0.0", 49152},               // six characters: a letter code
        {"0c001c0a8010a", 0, "192.168.1.10", 49153},    // hex form
        {"10.0.0.2:12345678", 0, "10.0.0.2", 1234567},  // at most 7 port characters
        {":80", 0, "", 80},
        {"", 102, "keep", -7},
        {nullptr, 102, "keep", -7},
        {"123456", 104, "keep", -7},  // LAN mode: no cloud host
        {"abc", 105, "keep", -7},
        {"0c001c0a8010a0", 105, "keep", -7},
        {"投屏码", 105, "keep", -7},
    };
    for (const Case& c : cases) {
        char address[64] = "keep";
        int port = -7;
        EXPECT_EQ(getRemoteIPPort(c.code, address, sizeof(address), &port), c.result)
            << (c.code ? c.code : "null");
        EXPECT_STREQ(address, c.address) << (c.code ? c.code : "null");
        EXPECT_EQ(port, c.port) << (c.code ? c.code : "null");
    }
}

TEST_F(RemoteIPPort, LongInputsAreBounded) {
    char address[64] = {};
    int port = 0;
    const std::string longAddress(64, '1');
    // A 64-character address needs 65 bytes with its terminator, one more than the buffer holds.
    EXPECT_EQ(getRemoteIPPort((longAddress + ":80").c_str(), address, sizeof(address), &port), 105)
        << "an address part that does not fit the address buffer is a wrong code";
    const std::string fits(63, '1');
    EXPECT_EQ(getRemoteIPPort((fits + ":80").c_str(), address, sizeof(address), &port), 0);
    EXPECT_EQ(std::string(address), fits);
    // Only the first 127 characters count: the colon at 130 is cut off, leaving no accepted form.
    const std::string late = std::string(130, 'a') + ":80";
    EXPECT_EQ(getRemoteIPPort(late.c_str(), address, sizeof(address), &port), 105);
    char small[4] = {};
    // A letter code still succeeds when the address is cut, here to 3 characters.
    EXPECT_EQ(getRemoteIPPort("zndysj", small, sizeof(small), &port), 0);
    EXPECT_STREQ(small, "192");
}

}  // namespace
