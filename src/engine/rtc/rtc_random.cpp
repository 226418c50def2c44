/*
 * Draws random texts from kRandomAlphabet, either from the engine generator or from OpenSSL, and
 * hands out SSRCs from one atomic counter shared by the process.
 */
#include "engine/rtc/rtc_random.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>

#include "base/rill_random.h"

namespace rtc {

const char kRandomAlphabet[77] =
    "01234567890123456789012345678901234567890123456789abcdefghijklmnopqrstuvwxyz";

namespace {

uint32_t firstSsrc() {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    return pid * 10000u + pid * 100u + pid + 1u;
}

std::atomic<uint32_t> g_nextSsrc{firstSsrc()};

}  // namespace

std::string randomText(size_t length) {
    std::string text(length, '0');
    // Each character takes rill_random() modulo 76, the alphabet's length without its terminating
    // zero.
    for (auto& c : text) c = kRandomAlphabet[rill_random() % 76];
    return text;
}

std::string secureRandomText(size_t length) {
    std::string text;
    text.reserve(length);
    unsigned char bytes[64];
    while (text.size() < length) {
        // When OpenSSL cannot produce bytes, the whole text comes from randomText instead.
        if (RAND_bytes(bytes, sizeof bytes) != 1) return randomText(length);
        // 228 = 3 * 76: rejecting the top values keeps every character equally likely.
        for (unsigned char b : bytes) {
            if (b < 228 && text.size() < length) text.push_back(kRandomAlphabet[b % 76]);
        }
    }
    return text;
}

std::string randomTrackId() {
    return randomText(8) + "-" + randomText(4) + "-" + randomText(4) + "-" + randomText(4) + "-" +
           randomText(12);
}

uint32_t takeSsrc() {
    // fetch_add returns the value before the increment, so concurrent callers get distinct SSRCs
    // until the counter wraps.
    return g_nextSsrc.fetch_add(1);
}

}  // namespace rtc
