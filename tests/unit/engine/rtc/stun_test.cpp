/*
 * Exercises the STUN codec. decodeStun parses a datagram into a StunMessage, verifyStunIntegrity
 * recomputes the message integrity from the raw bytes with a password, and verifyStunFingerprint
 * checks the fingerprint, so each check takes the original buffer along with the decoded message.
 * Published sample messages pin decoding and both checks to known bytes, and messages built by the
 * three writers are decoded and verified back. Malformed datagrams must fail with RTC_ERROR_STUN,
 * while a header with no attributes decodes but never verifies.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/rtc/rtc_errors.h"
#include "engine/rtc/stun_message.h"

using namespace rtc;

namespace {

// RFC 5769 section 2.1: sample request (short-term credentials, with FINGERPRINT).
const std::vector<uint8_t> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
// Section 2.2: sample IPv4 response, 192.0.2.1:32853.
const std::vector<uint8_t> kSampleResponse = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
// Both sample messages are signed with this password; the request test shows that one changed
// final character makes integrity fail.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Builds an IPv4 address with the port in network byte order, matching how mappedAddress is read
// back through ntohs.
sockaddr_in address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

}  // namespace

TEST(Stun, Rfc5769SampleRequest) {
    StunMessage m;
    ASSERT_EQ(0, decodeStun(kSampleRequest.data(), kSampleRequest.size(), m));
    EXPECT_EQ(kStunBindingRequest, m.type);
    EXPECT_EQ("evtj:h6vY", m.username);
    // The sample request carries ICE-CONTROLLED, so the decoder sets that flag and leaves
    // iceControlling false.
    EXPECT_TRUE(m.iceControlled);
    EXPECT_FALSE(m.iceControlling);
    EXPECT_TRUE(verifyStunIntegrity(kSampleRequest.data(), kSampleRequest.size(), m, kPassword));
    EXPECT_FALSE(
        verifyStunIntegrity(kSampleRequest.data(), kSampleRequest.size(), m, "VOkJxbRl1RmTxUk/WvJxBu"));
    EXPECT_TRUE(verifyStunFingerprint(kSampleRequest.data(), kSampleRequest.size(), m));
    // One flipped byte inside the signed part breaks the integrity.
    auto tampered = kSampleRequest;
    // Offset 30 lies past the 20-byte header, so the attribute layout stays intact and decoding
    // still succeeds; only the two checks that cover that byte fail.
    tampered[30] ^= 1;
    ASSERT_EQ(0, decodeStun(tampered.data(), tampered.size(), m));
    EXPECT_FALSE(verifyStunIntegrity(tampered.data(), tampered.size(), m, kPassword));
    EXPECT_FALSE(verifyStunFingerprint(tampered.data(), tampered.size(), m));
}

TEST(Stun, Rfc5769SampleResponse) {
    StunMessage m;
    ASSERT_EQ(0, decodeStun(kSampleResponse.data(), kSampleResponse.size(), m));
    EXPECT_EQ(kStunBindingSuccess, m.type);
    ASSERT_TRUE(m.hasMappedAddress);
    char ip[32];
    // mappedAddress already holds the plain address because the decoder has undone the XOR, so its
    // text form and ntohs port match the sample.
    inet_ntop(AF_INET, &m.mappedAddress.sin_addr, ip, sizeof ip);
    EXPECT_STREQ("192.0.2.1", ip);
    EXPECT_EQ(32853, ntohs(m.mappedAddress.sin_port));
    EXPECT_TRUE(verifyStunIntegrity(kSampleResponse.data(), kSampleResponse.size(), m, kPassword));
    EXPECT_TRUE(verifyStunFingerprint(kSampleResponse.data(), kSampleResponse.size(), m));
}

TEST(Stun, OurMessagesVerify) {
    const uint8_t txid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[512];
    // The success response carries the username, the XOR-mapped address and integrity keyed by pw;
    // n is its length, and 0 means the write failed.
    size_t n = writeStunBindingSuccess(txid, "remo:loca", address("192.0.2.1", 32853), "pw", out, sizeof out);
    ASSERT_GT(n, 0u);
    // XOR-MAPPED-ADDRESS bytes as in RFC 5769 section 2.2.
    const uint8_t xma[] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
    // The offset skips the 20-byte header and one attribute of 4 header bytes plus 12 value bytes,
    // so XOR-MAPPED-ADDRESS must come second. Its bytes equal the sample's even though the
    // transaction id differs, since an IPv4 address is XORed with the magic cookie only.
    EXPECT_EQ(0, memcmp(out + 20 + 4 + 12, xma, sizeof xma));
    StunMessage m;
    ASSERT_EQ(0, decodeStun(out, n, m));
    EXPECT_EQ("remo:loca", m.username);
    EXPECT_EQ(0, memcmp(txid, m.transactionId, 12));
    EXPECT_TRUE(verifyStunIntegrity(out, n, m, "pw"));
    EXPECT_TRUE(verifyStunFingerprint(out, n, m));

    // The request carries the 64-bit tie-breaker, is written controlling with USE-CANDIDATE set,
    // and is signed with key.
    n = writeStunBindingRequest(txid, "loca:remo", "key", 0x0102030405060708ULL, out, sizeof out);
    ASSERT_EQ(0, decodeStun(out, n, m));
    EXPECT_TRUE(m.useCandidate && m.iceControlling);
    EXPECT_TRUE(verifyStunIntegrity(out, n, m, "key"));

    // Only the type and the 401 code are checked here; no integrity is verified.
    n = writeStunBindingError(txid, 401, out, sizeof out);
    ASSERT_EQ(0, decodeStun(out, n, m));
    EXPECT_EQ(kStunBindingError, m.type);
    EXPECT_EQ(401, m.errorCode);
    // A 40-byte buffer cannot hold the response, and the writer reports that by returning 0
    // instead of a length.
    EXPECT_EQ(0u, writeStunBindingSuccess(txid, "remo:loca", address("1.2.3.4", 1), "pw", out, 40));
}

TEST(Stun, MalformedDatagramsAreRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"shorter than a header", std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.begin() + 19)},
        {"length field too large",
         [] {
             auto b = kSampleRequest;
             // Raising the length field by 4 makes it claim more bytes than the datagram holds.
             b[3] += 4;
             return b;
         }()},
        {"datagram longer than its length",
         [] {
             auto b = kSampleRequest;
             // One byte past the declared length is also refused: the length has to match the
             // datagram exactly.
             b.push_back(0);
             return b;
         }()},
        {"attribute longer than what remains",
         [] {
             auto b = kSampleRequest;
             b[b.size() - 5] = 0x08;  // FINGERPRINT length 8
             return b;
         }()},
    };
    for (const auto& c : cases) {
        StunMessage m;
        EXPECT_EQ(RTC_ERROR_STUN, decodeStun(c.bytes.data(), c.bytes.size(), m)) << c.what;
    }
    // Missing attributes decode but never verify.
    const uint8_t bare[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
    StunMessage m;
    ASSERT_EQ(0, decodeStun(bare, sizeof bare, m));
    EXPECT_TRUE(m.username.empty());
    EXPECT_FALSE(verifyStunIntegrity(bare, sizeof bare, m, kPassword));
}
