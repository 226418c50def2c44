// Feeds arbitrary bytes to the INI lookup as if they were the configuration file.
// Input: byte 0 picks the section and key, byte 1 the caller's value buffer size, the rest is
// the file. The stream comes from memory through fmemopen, so the lookup reads it exactly as
// it reads a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rill_ini_scan.h"

namespace {

struct Lookup {
    const char* section;
    const char* key;
};

const Lookup kLookups[] = {
    {"audio", "sample"},
    {"video", "frame"},
    {"video", "width"},
    {"enc", "createMeta"},
    {"sys", "rtcServerIP"},
    {"sys", "cameraIndexs"},
    {"rtc", "announcedIps"},
    {"video", ""},
    {"", "x"},
    {"a]b", "k"},
    {"sys", "logLevel"},
    {"rtc", "sessionTimeout"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;  // fmemopen needs at least one byte of file
    const Lookup& lookup = kLookups[data[0] % (sizeof kLookups / sizeof kLookups[0])];
    const size_t valueSize = data[1];
    // A copy, so the stream cannot be written through and its end is exact.
    char* file = static_cast<char*>(std::malloc(size - 2));
    std::memcpy(file, data + 2, size - 2);
    FILE* in = fmemopen(file, size - 2, "r");
    if (in != nullptr) {
        char* value = static_cast<char*>(std::malloc(valueSize == 0 ? 1 : valueSize));
        int rc = rill_ini_scan(in, lookup.section, lookup.key, value, valueSize);
        if (rc == 1 && valueSize > 0 && std::strlen(value) >= valueSize) std::abort();
        if (rc != 1 && rc != -1) std::abort();
        std::free(value);
        std::fclose(in);
    }
    std::free(file);
    return 0;
}
