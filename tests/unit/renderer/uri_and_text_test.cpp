// Pure text rules: the URI handed to the callback, controller address texts and the Enable value.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <climits>
#include <cstring>

#include "renderer/action_handlers.h"
#include "renderer/ipv4_text.h"

namespace {

TEST(UriForCallback, RewritingRules) {
    struct Case {
        const char* uri;
        const char* metadata;
        const char* handed;  // null: nothing handed over
    } cases[] = {
        {"rtsp://x", "object.item.adbMirror", "192.168.1.7;rtsp://x"},
        {"", "object.item.adbMirror", "192.168.1.7;"},
        {"http://127.0.0.1:8080/v.mp4", "object.item.adbMirror;clientip=true",
         "http://192.168.1.7:8080/v.mp4"},
        {"x-http://127.0.0.1/a", "plain", "http://192.168.1.7/a"},
        {"http://127.0.0.10/a", "plain", "http://192.168.1.70/a"},
        {"http://127.0.0.2/a", "plain", "http://127.0.0.2/a"},
        {"192.168.1.20:1988", "OS=Windows,metadata=object.item.webrtcp2p", "192.168.1.20:1988"},
        {"", "plain", nullptr},
    };
    for (const auto& c : cases) {
        auto handed = renderer::uriForCallback(c.uri, c.metadata, "192.168.1.7");
        // A null expectation means the returned optional must be empty, not an empty string.
        if (c.handed == nullptr) {
            EXPECT_FALSE(handed.has_value()) << c.uri;
        } else {
            EXPECT_EQ(handed.value_or("<none>"), c.handed) << c.uri << " / " << c.metadata;
        }
    }
}

// Only rewritten forms are limited to 2047 characters. A URI passed through unchanged keeps its
// full length.
TEST(UriForCallback, RewrittenFormsAreCutTo2047) {
    const std::string longUri(3000, 'u');
    EXPECT_EQ(renderer::uriForCallback(longUri, "object.item.adbMirror", "1.2.3.4")->size(), 2047u);
    EXPECT_EQ(renderer::uriForCallback("http://127.0.0.1" + longUri, "", "1.2.3.4")->size(), 2047u);
    EXPECT_EQ(renderer::uriForCallback(longUri, "", "1.2.3.4")->size(), 3000u)
        << "unchanged URIs are not cut";
}

// canonicalIpv4 accepts only four decimal parts, each at most 255, with no surrounding spaces. It
// rejects IPv6 texts, host names, empty text and null.
TEST(Ipv4Text, CanonicalFormOrRefusal) {
    struct Case {
        const char* text;
        const char* canonical;  // null: refused
    } cases[] = {{"192.168.1.30", "192.168.1.30"},
                 {"0.0.0.0", "0.0.0.0"},
                 {"255.255.255.255", "255.255.255.255"},
                 {"192.168.1.300", nullptr},
                 {"192.168.1", nullptr},
                 {" 192.168.1.3", nullptr},
                 {"192.168.1.3 ", nullptr},
                 {"::1", nullptr},
                 {"evil.example", nullptr},
                 {"", nullptr},
                 {nullptr, nullptr}};
    for (const auto& c : cases) {
        // The buffer starts as "junk" so the check can see that a refusal leaves out empty rather
        // than untouched.
        char out[renderer::kIpv4TextSize] = "junk";
        bool ok = renderer::canonicalIpv4(c.text, out);
        EXPECT_EQ(ok, c.canonical != nullptr) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(out, c.canonical ? c.canonical : "");
    }
}

// formatIpv4 writes the dotted text of an AF_INET address, or of the IPv4 part of an IPv4-mapped
// IPv6 address. A buffer that is too short gets a cut text and still returns true.
TEST(Ipv4Text, SocketAddresses) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, "10.213.6.2", &v4->sin_addr);
    char out[65];
    ASSERT_TRUE(renderer::formatIpv4(&storage, out, sizeof out));
    EXPECT_STREQ(out, "10.213.6.2");
    char small[5];
    ASSERT_TRUE(renderer::formatIpv4(&storage, small, sizeof small));
    EXPECT_STREQ(small, "10.2");

    // Zeroing the storage clears the IPv4 fields before the same bytes are read as sockaddr_in6.
    storage = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:192.168.1.7", &v6->sin6_addr);
    ASSERT_TRUE(renderer::formatIpv4(&storage, out, sizeof out));
    EXPECT_STREQ(out, "192.168.1.7");
    // fe80::1 is not IPv4-mapped, so formatting fails and out is left empty.
    inet_pton(AF_INET6, "fe80::1", &v6->sin6_addr);
    EXPECT_FALSE(renderer::formatIpv4(&storage, out, sizeof out));
    EXPECT_STREQ(out, "");
}

// decimalToInt skips leading whitespace, takes one optional sign and reads digits up to the first
// non-digit. No digits gives 0, as with "- 1", where the sign is not followed by a digit. Values
// out of range clamp to INT_MAX or INT_MIN, and null gives 0.
TEST(Ipv4Text, EnableConvertsLikeTheCLibrary) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"1", 1},
                 {"  +7", 7},
                 {"-3x", -3},
                 {"abc", 0},
                 {"", 0},
                 {"12abc", 12},
                 {"\t\n 42", 42},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN},
                 {"- 1", 0},
                 {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(renderer::decimalToInt(c.text), c.value) << (c.text ? c.text : "(null)");
}

}  // namespace
