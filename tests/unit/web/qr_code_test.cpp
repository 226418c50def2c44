// QR images: what a phone's scanner reads back from them (zbarimg), their fixed symbol size, the
// input limit and the failure results, and the terminal's half-block form.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testutil/zbar_decode.h"
#include "web/make_qrcode.h"

namespace {

// Builds a URL of exactly n characters. A fixed prefix is padded with letters cycling by position,
// or cut when n is shorter than the prefix: n = 1 gives "h".
std::string urlOfLength(size_t n) {
    std::string url = "http://192.168.100.200:49152/Remote?token=";
    while (url.size() < n) url += static_cast<char>('a' + url.size() % 26);
    url.resize(n);
    return url;
}

// Width and height from the PNG header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& path) {
    // The first 24 bytes are the 8-byte signature, then the IHDR chunk's length and type, so width
    // sits at offset 16 and height at 20.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    // Joins four bytes big-endian, as PNG stores them.
    auto be32 = [&](size_t at) {
        return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) |
               head[at + 3];
    };
    return {be32(16), be32(20)};
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MakeQrCode, ScannersReadEveryLengthUpToTheLimitFromTheSameSizedSymbol) {
    ScratchDirectory dir("qr-lengths");
    // Version 10 (57 modules), 5 quiet modules on each side, 5 pixels per module: 335 pixels.
    for (size_t length : {1u, 22u, 120u, 151u}) {
        // The lengths run from 1 up to the limit of 151, and every one must give the same
        // 335-pixel image. So the symbol version stays fixed whatever the text's length.
        const std::string text = urlOfLength(length);
        ASSERT_EQ(makeQRcode(text.c_str()), 0) << length;
        // Called without a path, makeQRcode writes to kConnectionQrPath.
        EXPECT_EQ(zbarDecode(kConnectionQrPath), text) << length;
        EXPECT_EQ(pngSize(kConnectionQrPath), std::make_pair(335u, 335u)) << length;
    }
}

TEST(MakeQrCode, RefusalsPrintTheirLinesAndLeaveTheOldImage) {
    ScratchDirectory dir("qr-refusals");
    ASSERT_EQ(makeQRcode("http://old/", kLiveViewQrPath), 0);
    const std::string before = fileText(kLiveViewQrPath);

    // 152 characters is one over the limit.
    const std::string tooLong = urlOfLength(152);
    testing::internal::CaptureStdout();
    EXPECT_EQ(makeQRcode(tooLong.c_str(), kLiveViewQrPath), -1);
    EXPECT_EQ(makeQRcode(nullptr, kLiveViewQrPath), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The too-long text prints two lines, the second repeating the whole text; the null text
    // prints one line.
    EXPECT_EQ(
        printed,
        "makeQRcode strlen(strData) is large than 151, error.\nmakeQRcode strlen(strData)=152, strData=" +
            tooLong + ".\nmakeQRcode strData is NULL.\n");
    // Neither refusal touched the file written earlier.
    EXPECT_EQ(fileText(kLiveViewQrPath), before);
}

TEST(MakeQrCode, ASecondTextReplacesTheFile) {
    ScratchDirectory dir("qr-replace");
    ASSERT_EQ(makeQRcode("http://10.0.0.1:49152/1.html", kLiveViewQrPath), 0);
    ASSERT_EQ(makeQRcode("http://10.0.0.2:49153/22.html", kLiveViewQrPath), 0);
    EXPECT_EQ(zbarDecode(kLiveViewQrPath), "http://10.0.0.2:49153/22.html");
}

// An unwritable path still returns 0; the only sign of failure is the printed line.
TEST(MakeQrCode, AFileThatCannotBeCreatedIsOnlyPrinted) {
    ScratchDirectory dir("qr-nofile");
    testing::internal::CaptureStdout();
    EXPECT_EQ(makeQRcode("http://x/", "./missing-folder/qr.png"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "makeQRcode fopen_s error.\n");
}

// The terminal's text drawn as a grey-scale image, one pixel block per module, for zbarimg.
void writeTextAsImage(const std::string& text, const std::string& path) {
    // Each text line holds two module rows. The upper half block darkens the top row, the lower
    // half block the bottom row, the full block both, and a space neither.
    std::vector<std::vector<bool>> dark;  // [row][column]
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<bool> top, bottom;
        for (size_t i = 0; i < line.size();) {
            // Colour escapes are skipped up to and including their 'm', so they take no cell.
            if (line[i] == '\x1b') {  // colour escape
                i = line.find('m', i) + 1;
                continue;
            }
            if (line[i] == ' ') {
                top.push_back(false), bottom.push_back(false), ++i;
                continue;
            }
            const std::string cell = line.substr(i, 3);  // U+2580..U+2588 are three bytes
            top.push_back(cell == "\u2580" || cell == "\u2588");
            bottom.push_back(cell == "\u2584" || cell == "\u2588");
            i += 3;
        }
        dark.push_back(top);
        dark.push_back(bottom);
    }
    // Four pixels per module. The width comes from the first row, so all rows are taken to be the
    // same length.
    const int scale = 4;
    const size_t width = dark[0].size() * scale, height = dark.size() * scale;
    std::ofstream out(path, std::ios::binary);
    // A binary grey-scale PGM with maximum 255: dark modules are written as 0, light ones as 255.
    out << "P5\n" << width << " " << height << "\n255\n";
    for (const auto& row : dark) {
        for (int r = 0; r < scale; ++r) {
            for (bool module : row) {
                for (int c = 0; c < scale; ++c) out.put(module ? '\0' : '\xff');
            }
        }
    }
}

TEST(MakeQrCodeText, BothTerminalFormsScanBackToTheText) {
    ScratchDirectory dir("qr-text");
    const std::string url = "http://10.213.0.1:49152/31337.html";
    for (bool colours : {true, false}) {
        const std::string text = makeQRcodeText(url.c_str(), 4, colours);
        ASSERT_FALSE(text.empty());
        // 57 modules and 4 quiet ones on each side: 65 columns, 33 lines of two rows each.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
        // Escape sequences appear only when colours are asked for.
        EXPECT_EQ(text.find("\x1b[") != std::string::npos, colours);
        writeTextAsImage(text, "terminal.pgm");
        EXPECT_EQ(zbarDecode("terminal.pgm"), url) << (colours ? "colours" : "plain");
    }
    // Text over the limit gives an empty string rather than a symbol.
    EXPECT_EQ(makeQRcodeText(urlOfLength(152).c_str(), 4, true), "");
}

}  // namespace
