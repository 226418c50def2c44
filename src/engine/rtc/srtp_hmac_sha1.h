// HMAC-SHA1 for libsrtp's packet authentication with the key's inner and outer hash states
// computed once per key. libsrtp's own OpenSSL 3 binding re-initialises an EVP_MAC context for
// every packet, which costs about as much as hashing a full packet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc {

// Replaces libsrtp's HMAC-SHA1 after srtp_init (libsrtp checks the replacement against its
// test vectors first). Returns false, leaving libsrtp's own in place, when it refuses.
bool installSrtpHmacSha1();

// One HMAC-SHA1 over data with key, for tests: out receives 20 bytes.
void srtpHmacSha1(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t out[20]);

}  // namespace rtc
