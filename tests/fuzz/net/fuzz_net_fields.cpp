// The three field extractors on arbitrary answer texts and output buffer sizes. The output buffer
// is allocated with exactly the given size, so any write past it is caught by ASan; the value must
// stay terminated in the caller's cleared buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/field_extract.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the extractors print diagnostics
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int which = data[0] % 3;
    const int outSize = 1 + data[1] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);  // NUL-terminated copy

    std::vector<char> out(static_cast<size_t>(outSize), 0);
    int rc = -1;
    switch (which) {
        case 0:
            rc = getHeadValue(text.c_str(), "Content-Length: ", out.data(), outSize);
            if (rc >= 0 && static_cast<size_t>(rc) > text.size() + 4) std::abort();
            break;
        case 1:
            rc = getXmlValue(text.c_str(), "<Token>", "</Token>", out.data(), outSize);
            break;
        case 2:
            rc = getJsonValue(text.c_str(), "\"accessToken\":\"", out.data(), outSize);
            break;
    }
    if (out[static_cast<size_t>(outSize) - 1] != '\0') std::abort();  // still terminated
    if (rc == -1 && out[0] != '\0') std::abort();                     // failures leave the buffer alone
    return 0;
}
