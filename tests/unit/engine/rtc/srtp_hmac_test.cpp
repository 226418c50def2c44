#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <srtp2/srtp.h>

#include <random>
#include <vector>

#include "engine/rtc/rtc_crypto.h"
#include "engine/rtc/srtp_hmac_sha1.h"

using namespace rtc;

TEST(SrtpHmacSha1, MatchesOpenSslAcrossKeyAndMessageLengths) {
    // Keys longer than a block are hashed first; messages cross the 55/56/64-byte padding edges.
    std::mt19937 rng(12);
    for (size_t keyLength : {0, 20, 64, 65, 100})
        for (size_t length : {0, 1, 55, 56, 63, 64, 65, 1300}) {
            // One spare byte: OpenSSL refuses a null key pointer even for an empty key.
            std::vector<uint8_t> key(keyLength + 1), data(length);
            for (auto& b : key) b = static_cast<uint8_t>(rng());
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            uint8_t ours[20], theirs[20];
            unsigned theirLength = 0;
            srtpHmacSha1(key.data(), keyLength, data.data(), data.size(), ours);
            HMAC(EVP_sha1(), key.data(), static_cast<int>(keyLength), data.data(), data.size(), theirs,
                 &theirLength);
            ASSERT_EQ(20u, theirLength);
            EXPECT_EQ(0, memcmp(ours, theirs, 20)) << "key " << keyLength << " data " << length;
        }
}

TEST(SrtpHmacSha1, LibsrtpAcceptsItAfterItsOwnVectors) {
    auto crypto = RtcCrypto::acquire();  // runs srtp_init and installs it
    ASSERT_TRUE(crypto);
    EXPECT_TRUE(installSrtpHmacSha1());
}
