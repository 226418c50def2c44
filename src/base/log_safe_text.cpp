/*
 * Escapes outside text byte by byte into a new string, stopping at the terminator or after
 * maxBytes bytes, and marks a cut with "...". rill_masked builds on it to show only a secret's
 * first three characters.
 */
#include "base/log_safe_text.h"

#include <cstdio>
#include <cstring>

std::string rill_printable(const char* text, size_t maxBytes) {
    if (text == nullptr) return "(null)";
    std::string out;
    size_t i = 0;
    for (; text[i] != '\0' && i < maxBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // i stops at the terminator or at maxBytes, and only a cut leaves a non-terminator here. A
    // text of exactly maxBytes bytes therefore gets no "...".
    if (text[i] != '\0') out += "...";
    return out;
}

std::string rill_masked(const char* secret) {
    if (secret == nullptr || *secret == '\0') return "";
    if (std::strlen(secret) < 8) return "***";
    // Only the first three bytes are kept, with any control byte among them escaped; "abcdefgh"
    // gives "abc***".
    return rill_printable(std::string(secret, 3).c_str()) + "***";
}
