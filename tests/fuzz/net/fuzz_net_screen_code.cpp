// Screen codes of every form. The settings are left in LAN mode, so a six-digit code never leads
// to a network attempt; the address:port and other forms need none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/net_settings.h"
#include "net/screen_code.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    setNetSettings(NetSettings{});  // LAN mode whatever the build's defaults
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int outSize = 1 + data[0] % 64;
    const std::string code(reinterpret_cast<const char*>(data + 1), size - 1);
    char out[65];
    std::memset(out, 'x', sizeof(out));
    out[outSize - 1] = '\0';
    out[outSize] = '!';  // guard just past the size the function is given
    int port = 0;
    const int rc = getRemoteIPPort(code.c_str(), out, outSize, &port);
    if (rc != 0 && rc != 102 && rc != 103 && rc != 104 && rc != 105) std::abort();
    if (out[outSize] != '!' || !std::memchr(out, '\0', static_cast<size_t>(outSize))) std::abort();

    char address[64] = {};
    const int letterPort = screenCodeToIPPort(code.c_str(), address, sizeof(address));
    if (letterPort != 0 && (letterPort < 49152 || letterPort > 49168)) std::abort();
    (void)hexToInt(code.c_str());
    return 0;
}
