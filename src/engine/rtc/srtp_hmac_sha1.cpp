/*
 * Supplies libsrtp with an HMAC-SHA1 whose key-dependent work is done once per key. keyStates
 * hashes the key block XORed with each pad into two saved SHA-1 states; for each packet the inner
 * state is copied into work, the data is fed through hmacUpdate and hmacCompute, and finish
 * completes the outer hash from a copy of the outer state. libsrtp reaches these functions only
 * through the kHmacSha1 table, in the order alloc, init with the key, then start, update and
 * compute for each packet, and finally dealloc. srtpHmacSha1 runs the same steps in one call.
 */
#include "engine/rtc/srtp_hmac_sha1.h"

// The SHA1_* calls are the one OpenSSL interface that lets a hash state be copied as a plain
// struct; they are deprecated in OpenSSL 3 but remain, with the same SHA extensions code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <srtp2/auth.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <new>

namespace rtc {

namespace {

constexpr int kDigest = SHA_DIGEST_LENGTH;
constexpr int kBlock = SHA_CBLOCK;

// inner and outer are written only by keyStates and then only copied from, so every packet starts
// from the same keyed state; work is the only state that a message advances.
struct HmacState {
    SHA_CTX inner, outer;  // after the padded key
    SHA_CTX work;          // the message being authenticated
};

extern const srtp_auth_type_t kHmacSha1;

// This is the HMAC key preparation. A key longer than the 64-byte SHA-1 block is replaced by its
// 20-byte digest, and a shorter key is zero-padded, so a 20-byte key fills bytes 0-19 and leaves
// 44 zeros.
void keyStates(HmacState& s, const uint8_t* key, size_t keyLength) {
    uint8_t block[kBlock] = {};
    if (keyLength > static_cast<size_t>(kBlock)) {
        SHA1(key, keyLength, block);
    } else {
        memcpy(block, key, keyLength);
    }
    uint8_t pad[kBlock];
    for (int i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    SHA1_Init(&s.inner);
    SHA1_Update(&s.inner, pad, kBlock);
    for (int i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&s.outer);
    SHA1_Update(&s.outer, pad, kBlock);
    // Priming work here lets a compute that directly follows init hash a message without a prior
    // hmacStart.
    s.work = s.inner;
}

// finish consumes work, so work must be reset by hmacStart or keyStates before the next message.
// The outer state is hashed from a copy so that s.outer stays intact for later packets.
void finish(HmacState& s, uint8_t out[kDigest]) {
    uint8_t innerDigest[kDigest];
    SHA1_Final(innerDigest, &s.work);
    SHA_CTX outer = s.outer;
    SHA1_Update(&outer, innerDigest, kDigest);
    SHA1_Final(out, &outer);
}

srtp_err_status_t hmacAlloc(srtp_auth_t** a, int keyLength, int outLength) {
    // No tag longer than the 20-byte digest can be produced.
    if (outLength > kDigest || keyLength < 0) return srtp_err_status_bad_param;
    // The nothrow allocations turn an allocation failure into a libsrtp status instead of an
    // exception thrown back through libsrtp's C code.
    auto* auth = new (std::nothrow) srtp_auth_t{};
    auto* state = new (std::nothrow) HmacState{};
    if (!auth || !state) {
        delete auth;
        delete state;
        return srtp_err_status_alloc_fail;
    }
    auth->type = &kHmacSha1;
    auth->state = state;
    auth->out_len = outLength;
    auth->key_len = keyLength;
    auth->prefix_len = 0;
    *a = auth;
    return srtp_err_status_ok;
}

srtp_err_status_t hmacDealloc(srtp_auth_t* a) {
    if (!a) return srtp_err_status_ok;
    auto* state = static_cast<HmacState*>(a->state);
    // The keyed states are wiped before the memory is freed, so no key-derived hash state is left
    // behind in freed memory.
    if (state) OPENSSL_cleanse(state, sizeof *state);  // keyed hash states
    delete state;
    delete a;
    return srtp_err_status_ok;
}

srtp_err_status_t hmacInit(void* state, const uint8_t* key, int keyLength) {
    if (keyLength < 0) return srtp_err_status_bad_param;
    keyStates(*static_cast<HmacState*>(state), key, static_cast<size_t>(keyLength));
    return srtp_err_status_ok;
}

srtp_err_status_t hmacStart(void* state) {
    auto* s = static_cast<HmacState*>(state);
    // Each message restarts from the saved inner state, which discards any partial hashing left
    // from earlier calls.
    s->work = s->inner;
    return srtp_err_status_ok;
}

srtp_err_status_t hmacUpdate(void* state, const uint8_t* data, int length) {
    if (length < 0) return srtp_err_status_bad_param;
    SHA1_Update(&static_cast<HmacState*>(state)->work, data, static_cast<size_t>(length));
    return srtp_err_status_ok;
}

// data is the last chunk of the message. The full 20-byte digest is computed and only its first
// tagLength bytes are copied, for example 10 bytes for the 80-bit SRTP tag.
srtp_err_status_t hmacCompute(void* state, const uint8_t* data, int length, int tagLength, uint8_t* result) {
    if (tagLength > kDigest || tagLength < 0 || length < 0) return srtp_err_status_bad_param;
    auto* s = static_cast<HmacState*>(state);
    SHA1_Update(&s->work, data, static_cast<size_t>(length));
    uint8_t digest[kDigest];
    finish(*s, digest);
    memcpy(result, digest, static_cast<size_t>(tagLength));
    return srtp_err_status_ok;
}

// RFC 2202 test case 1; libsrtp also runs its own HMAC-SHA1 vectors against the replacement.
const uint8_t kTestKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                              0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kTestData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kTestTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                              0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
// The final nullptr ends libsrtp's chain of test cases for this type.
const srtp_auth_test_case_t kTestCase = {sizeof kTestKey, kTestKey, sizeof kTestData, kTestData,
                                         sizeof kTestTag, kTestTag, nullptr};

// The entries follow srtp_auth_type_t's field order: alloc, dealloc, init, compute, update, start,
// description, test cases, id.
const srtp_auth_type_t kHmacSha1 = {hmacAlloc,
                                    hmacDealloc,
                                    hmacInit,
                                    hmacCompute,
                                    hmacUpdate,
                                    hmacStart,
                                    "hmac sha-1 (precomputed key states)",
                                    &kTestCase,
                                    SRTP_HMAC_SHA1};

}  // namespace

bool installSrtpHmacSha1() {
    return srtp_replace_auth_type(&kHmacSha1, SRTP_HMAC_SHA1) == srtp_err_status_ok;
}

void srtpHmacSha1(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t out[20]) {
    // keyStates already primes work, so a single update followed by finish yields the HMAC.
    HmacState s;
    keyStates(s, key, keyLength);
    SHA1_Update(&s.work, data, length);
    finish(s, out);
}

}  // namespace rtc
