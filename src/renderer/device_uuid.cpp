/*
 * Makes a random version 4 UUID from 16 bytes of kernel randomness, falling back to
 * std::random_device. It prints the result as 36 lower-case hex characters with dashes.
 */
#include "renderer/device_uuid.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace renderer {

std::string makeRandomUuid() {
    uint8_t bytes[16];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues from where it
    // stopped; an error or a zero return ends it.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof bytes) {  // no kernel entropy call: fall back to the C++ device
        std::random_device device;
        // The fallback refills all 16 bytes, not only the missing ones.
        for (auto& b : bytes) b = static_cast<uint8_t>(device());
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 variant.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace renderer
