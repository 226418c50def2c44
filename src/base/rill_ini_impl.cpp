/*
 * Reads INI values on top of rill_ini_scan: each lookup opens the file, scans it once for the
 * section and key, and closes it. The int and string readers then convert or copy the text found.
 * They fall back on the caller's default and print their diagnostics to standard output.
 */
#include "base/rill_ini_impl.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rill_ini_scan.h"

namespace {

constexpr const char* kSourceName = "rillutil\\sys\\RillIniImpl";

// The reader's own diagnostics go to standard output as they are, without a log prefix.
void printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void printNullParameters(const char* operation) {
    printText(std::string(operation) + ": input parameter(s) is NULL!\n");
}

// Copies text cut to destSize - 1 bytes and always terminated; a null dest or a zero size writes
// nothing.
void copyCut(char* dest, size_t destSize, const char* text) {
    if (dest == nullptr || destSize == 0) return;
    size_t length = std::strlen(text);
    if (length > destSize - 1) length = destSize - 1;
    std::memcpy(dest, text, length);
    dest[length] = '\0';
}

// strtol stops at the first non-digit and gives 0 without digits; an out-of-range value is
// clamped, so "3000000000" gives INT_MAX.
int decimalValue(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// hasPath_ is kept apart from path_ because an empty path_ cannot tell a null path from an empty
// one.
RillIniImpl::RillIniImpl(const char* path) : hasPath_(path != nullptr), path_(path ? path : "") {}

int RillIniImpl::readSectionValue(const char* section, const char* key, char* value, size_t valueSize) const {
    if (!hasPath_) return -1;
    FILE* in = std::fopen(path_.c_str(), "r");
    if (in == nullptr) {
        printText(std::string(kSourceName) + ": Opent file " + path_ + " failed.\n");
        return -1;
    }
    // The stream is closed whatever the scan returned, found or not.
    int result = rill_ini_scan(in, section, key, value, valueSize);
    std::fclose(in);
    return result;
}

int RillIniImpl::readIntValue(const char* section, const char* key, int def) const {
    if (!hasPath_ || section == nullptr || key == nullptr) {
        printNullParameters("readStringValue1");
        return def;
    }
    // One byte more than the longest line piece, so any value the scan can find fits without a
    // cut.
    char value[kRillIniLineChars + 1] = {};
    if (readSectionValue(section, key, value, sizeof value) != 1) return def;
    return decimalValue(value);
}

void RillIniImpl::readStringValue(const char* section, const char* key, char* dest, size_t destSize,
                                  const char* def) const {
    if (!hasPath_ || section == nullptr || key == nullptr) {
        printNullParameters("readStringValue");
        copyCut(dest, destSize, def != nullptr ? def : "");
        return;
    }
    char value[kRillIniLineChars + 1] = {};
    if (readSectionValue(section, key, value, sizeof value) == 1)
        copyCut(dest, destSize, value);
    else
        copyCut(dest, destSize, def != nullptr ? def : "");
}
