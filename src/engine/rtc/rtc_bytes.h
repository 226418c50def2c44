// Big-endian (network order) reads and writes of the packet parsers and writers.
#pragma once

#include <cstdint>

namespace rtc {

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void writeU32(uint8_t* p, uint32_t v) {
    writeU16(p, static_cast<uint16_t>(v >> 16));
    writeU16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace rtc
