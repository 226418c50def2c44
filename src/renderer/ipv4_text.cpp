/*
 * Converts outside text. canonicalIpv4 round-trips dotted IPv4 through inet_pton and inet_ntop,
 * formatIpv4 prints a socket address, and decimalToInt parses a decimal integer with saturation.
 */
#include "renderer/ipv4_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <climits>
#include <cstring>

namespace renderer {

bool canonicalIpv4(const char* text, char* out) {
    // Cleared first, so every false return leaves out empty.
    out[0] = '\0';
    if (text == nullptr) return false;
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) return false;
    return inet_ntop(AF_INET, &address, out, kIpv4TextSize) != nullptr;
}

bool formatIpv4(const struct sockaddr_storage* address, char* out, std::size_t size) {
    // With size 0, out is not touched at all, not even cleared.
    if (size == 0) return false;
    out[0] = '\0';
    if (address == nullptr) return false;
    in_addr v4{};
    if (address->ss_family == AF_INET) {
        v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
        // An IPv4-mapped address keeps its IPv4 part in the last four bytes, as in ::ffff:a.b.c.d.
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    } else {
        return false;
    }
    char text[kIpv4TextSize];
    if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return false;
    std::size_t length = std::strlen(text);
    if (length >= size) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

int decimalToInt(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits stop being added once value exceeds INT_MAX + 1, which keeps it well inside long
        // long. INT_MAX + 1 itself is kept, so "-2147483648" negates to exactly INT_MIN.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    // For example, "99999999999" stops growing past the int range and saturates to INT_MAX.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace renderer
