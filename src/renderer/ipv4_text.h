// Small text conversions of outside input that the renderer needs: controller addresses and the
// decimal "Enable" argument.
#pragma once

#include <sys/socket.h>

#include <cstddef>

namespace renderer {

// Longest dotted IPv4 text plus terminator ("255.255.255.255").
constexpr std::size_t kIpv4TextSize = 16;

// Writes the canonical dotted form of a dotted IPv4 text into out (kIpv4TextSize bytes).
// Returns false, leaving out empty, for anything that is not exactly one IPv4 address.
bool canonicalIpv4(const char* text, char* out);

// Dotted IPv4 text of a socket address (an IPv4-mapped IPv6 address counts as IPv4), cut to
// size - 1 characters. Returns false and leaves out empty for other families.
bool formatIpv4(const struct sockaddr_storage* address, char* out, std::size_t size);

// The C library's decimal conversion as atoi() does it: leading blanks, an optional sign, digits
// up to the first non-digit, 0 when there are none. Values beyond the int range saturate.
int decimalToInt(const char* text);

}  // namespace renderer
