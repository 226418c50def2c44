/*
 * Scans an INI stream for one key under one section. Lines are passed over until the first header
 * match. The first line after it that begins with the key, before the next "[", supplies the
 * value.
 */
#include "base/rill_ini_scan.h"

#include <cstring>
#include <string>

namespace {

bool isSkipped(const char* line) {
    // Only the first character is looked at, so a ";" after leading blanks does not make a
    // comment.
    return line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == ';';
}

bool startsWith(const char* line, const std::string& prefix) {
    return std::strncmp(line, prefix.c_str(), prefix.size()) == 0;
}

void copyValue(const char* keyLine, size_t keyLength, char* value, size_t valueSize) {
    if (value == nullptr || valueSize == 0) return;
    // The line begins with the key, so keyLength is within the line.
    const char* equals = std::strchr(keyLine + keyLength, '=');
    // Without "=" the value is empty. For key "frame", "frame = 5\r\n" gives " 5", with the
    // leading blank kept.
    const char* text = equals != nullptr ? equals + 1 : "";
    size_t length = std::strcspn(text, "\r\n");
    if (length > valueSize - 1) length = valueSize - 1;
    std::memcpy(value, text, length);
    value[length] = '\0';
}

}  // namespace

int rill_ini_scan(FILE* in, const char* section, const char* key, char* value, size_t valueSize) {
    if (in == nullptr || section == nullptr || key == nullptr) return -1;
    const std::string header = std::string("[") + section + "]";
    const std::string keyText = key;
    char line[kRillIniLineChars + 1];

    bool inSection = false;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (isSkipped(line)) continue;
        if (!inSection) {
            inSection = startsWith(line, header);
            continue;
        }
        // A new header ends the search, so the same key under a later header of the same name is
        // never reached.
        if (line[0] == '[') return -1;
        if (startsWith(line, keyText)) {
            copyValue(line, keyText.size(), value, valueSize);
            return 1;
        }
    }
    return -1;
}
