/*
 * Turns what a user types to name a remote screen into an IPv4 address and a port. getRemoteIPPort
 * picks the form by its shape: six digits are looked up through the cloud client with the current
 * settings, six other characters are decoded by screenCodeToIPPort, text with a colon is split
 * into address and port, and thirteen characters are read as hex. The port and address are written
 * to the caller only on success.
 */
#include "net/screen_code.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "net/cloud_client.h"
#include "net/net_settings.h"

namespace {

constexpr int kCodeBufferSize = 128;
constexpr int kAddressSize = 64;

constexpr uint32_t kRange172Start = 285212672;  // 0x11000000
constexpr uint32_t kRange192Start = 303038464;  // 0x12100000
constexpr uint32_t kRangesEnd = 304152575;      // 0x1220FFFF
constexpr uint32_t kPerSecondByte = 1114112;    // 256 * 4352
constexpr uint32_t kPerThirdByte = 4352;        // 256 * 17
constexpr uint32_t kPortsPerHost = 17;
constexpr int kFirstLetterPort = 49152;

bool allDigits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

unsigned int hexOfSlice(const char* text, size_t begin, size_t length) {
    char slice[8] = {};
    // length is at most 5 here, so the copy and its terminator fit into slice.
    std::memcpy(slice, text + begin, length);
    return hexToInt(slice);
}

int decodeHexForm(const char* code, char* address, size_t addressSize) {
    std::snprintf(address, addressSize, "%d.%d.%d.%d", static_cast<int>(hexOfSlice(code, 5, 2)),
                  static_cast<int>(hexOfSlice(code, 7, 2)), static_cast<int>(hexOfSlice(code, 9, 2)),
                  static_cast<int>(hexOfSlice(code, 11, 2)));
    return static_cast<int>(hexOfSlice(code, 0, 5));
}

}  // namespace

unsigned int hexToInt(const char* text) {
    if (!text) return 0;
    // An optional 0x prefix is skipped; parsing stops at the first character that is neither a
    // digit nor a letter.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    unsigned int value = 0;
    for (; *text; ++text) {
        const char c = *text;
        unsigned int digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'a' && c <= 'z') {
            digit = static_cast<unsigned int>(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = static_cast<unsigned int>(c - 'A') + 10;
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

uint32_t screenCodeToValue(const char* code) {
    uint32_t value = 0;
    uint32_t digit = 0;
    // Reads at most six characters as base 26 with a = 0; for example, "aaaaab" is 1 and "aaaaba"
    // is 26.
    for (int i = 0; i < 6 && code && code[i]; ++i) {
        if (code[i] >= 'a' && code[i] <= 'z') digit = static_cast<uint32_t>(code[i] - 'a');
        value = value * 26 + digit;
    }
    return value;
}

int screenCodeToIPPort(const char* code, char* out, int outSize) {
    if (!out || outSize <= 0) return 0;
    const uint32_t v = screenCodeToValue(code);
    const size_t size = static_cast<size_t>(outSize);
    uint32_t offset;
    if (v < kRange172Start) {
        offset = v;
        std::snprintf(out, size, "10.%u.%u.%u", offset / kPerSecondByte,
                      (offset % kPerSecondByte) / kPerThirdByte, (offset % kPerThirdByte) / kPortsPerHost);
    } else if (v < kRange192Start) {
        offset = v - kRange172Start;
        std::snprintf(out, size, "172.%u.%u.%u", 16 + offset / kPerSecondByte,
                      (offset % kPerSecondByte) / kPerThirdByte, (offset % kPerThirdByte) / kPortsPerHost);
    } else if (v <= kRangesEnd) {
        offset = v - kRange192Start;
        std::snprintf(out, size, "192.168.%u.%u", (offset % kPerSecondByte) / kPerThirdByte,
                      (offset % kPerThirdByte) / kPortsPerHost);
    } else {
        std::snprintf(out, size, "0.0.0.0");
        return 0;
    }
    return kFirstLetterPort + static_cast<int>(offset % kPortsPerHost);
}

int getRemoteIPPort(const char* code, char* out, int outSize, int* port) {
    consolePrint("[%s][%d] getRemoteIPPort strRemoteIPPort=%s\n", "getRemoteIPPort", __LINE__,
                 rill_printable(code ? code : "", 64).c_str());
    if (!code || !*code) return kScreenCodeEmpty;

    char text[kCodeBufferSize] = {};
    std::snprintf(text, sizeof(text), "%s", code);
    const size_t length = std::strlen(text);
    char address[kAddressSize] = {};
    int remotePort = 0;

    // Length is tested before the colon, so a six-character text with a colon is still read as a
    // screen code, while a thirteen-character one with a colon is split at the colon.
    if (length == 6) {
        if (allDigits(text, 6)) {
            const NetSettings settings = netSettings();
            if (settings.lanMode()) {
                consolePrint("no cloud API host configured: screen code %s cannot be looked up",
                             rill_printable(text, 64).c_str());
                return kScreenCodeCloudUnreachable;
            }
            remotePort = getIPPortByScreenCode(settings.cloudApiHost.c_str(), settings.cloudApiPort, text,
                                               address, sizeof(address));
            // Results of -1 and -3 from the cloud lookup map to their own codes; any other result
            // is taken as the port.
            if (remotePort == -1) return kScreenCodeLookupFailed;
            if (remotePort == -3) return kScreenCodeCloudUnreachable;
        } else {
            remotePort = screenCodeToIPPort(text, address, sizeof(address));
        }
        consolePrint("conver screen code IP/port: [%s]:[%d]!", address, remotePort);
    } else if (const char* colon = std::strchr(text, ':')) {
        const size_t addressLength = static_cast<size_t>(colon - text);
        if (addressLength >= sizeof(address)) return kScreenCodeWrong;
        std::memcpy(address, text, addressLength);
        char portText[8] = {};
        std::snprintf(portText, sizeof(portText), "%s", colon + 1);
        remotePort = std::atoi(portText);
        consolePrint("Remote IP/port: [%s]:[%d]!", address, remotePort);
    } else if (length == 13) {
        remotePort = decodeHexForm(text, address, sizeof(address));
        consolePrint("conver hex Remote IP/port: [%s]:[%d]!", address, remotePort);
    } else {
        return kScreenCodeWrong;
    }

    // port and out are written only on this success path; every error return leaves them
    // untouched.
    if (port) *port = remotePort;
    if (out && outSize > 0) std::snprintf(out, static_cast<size_t>(outSize), "%s", address);
    return 0;
}
