/*
 * Parses and compares the dotted version texts of the update check. isNewerVersion turns each text
 * into four ints through versionParts and leadingNumber and compares them in order.
 * isDottedNumberVersion is a separate, stricter check of what a host may offer. trimmedVersion
 * gives the form that is signed and shown.
 */
#include "station/version_compare.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>

namespace {

constexpr size_t kVersionParts = 4;

// The leading-digits rule: blanks, an optional sign, then digits up to the first other
// character. Saturates instead of overflowing.
int leadingNumber(const std::string& part) {
    size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    long long value = 0;
    for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
        value = value * 10 + (part[i] - '0');
        // Example: " -12abc" reads -12 and "abc" reads 0. A run of digits past INT_MAX stays at
        // INT_MAX, or its negative.
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

std::optional<std::array<int, kVersionParts>> versionParts(const std::string& text) {
    std::array<int, kVersionParts> parts{};
    size_t count = 0;
    size_t start = 0;
    // Pieces between adjacent dots or at either end are skipped, so "1..2." gives 1, 2, 0, 0.
    // "1.2.3.4.5" has a fifth part and is not comparable, and an empty text yields no part at all.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        if (dot > start) {
            if (count == kVersionParts) return std::nullopt;
            parts[count++] = leadingNumber(text.substr(start, dot - start));
        }
        start = dot + 1;
    }
    if (count == 0) return std::nullopt;
    return parts;
}

}  // namespace

std::string fileVersionText(int major, int minor, int build, int revision) {
    char text[64] = {};
    if (build != 0 || revision != 0) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, build, revision);
    } else if (major != 0 || minor != 0) {
        std::snprintf(text, sizeof text, "%d.%d", major, minor);
    }
    return text;
}

bool isNewerVersion(const std::string& offered, const std::string& own) {
    const auto a = versionParts(offered);
    const auto b = versionParts(own);
    if (!a || !b) return false;
    for (size_t i = 0; i < kVersionParts; ++i) {
        // Example: "1.10" against "1.9.5" is decided at the second part, where 10 > 9, so it is
        // newer. Texts whose parts are all equal give false.
        if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
    }
    return false;
}

bool isDottedNumberVersion(const std::string& text) {
    constexpr size_t kMaxParts = 4, kMaxDigits = 9;
    const std::string version = trimmedVersion(text);
    size_t parts = 1, digits = 0;
    for (char c : version) {
        if (c == '.') {
            // A dot needs digits before it, and a trailing dot fails at the end, so empty parts
            // are refused here although versionParts skips them. Nine digits keep every part below
            // INT_MAX, so leadingNumber never saturates on accepted text.
            if (digits == 0 || ++parts > kMaxParts) return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > kMaxDigits) return false;
        } else {
            return false;
        }
    }
    return digits > 0;
}

std::string trimmedVersion(const std::string& text) {
    constexpr const char* kWhiteSpace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}
