/*
 * Talks to the cloud API through single plain HTTP/1.1 exchanges. getServerAuth posts the
 * configured account and stores the returned access token in a mutex-guarded process-wide buffer.
 * getIPPortByScreenCode later sends that token as a Bearer header to look up a screen code's
 * address and port, so a login must succeed first for the lookup to carry a token. Both functions
 * resolve, connect, send one request, read one answer into a 4096-byte buffer and pick fields with
 * getJsonValue. Failed answers are printed only through maskedForLog.
 */
#include "net/cloud_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "net/field_extract.h"
#include "net/host_resolve.h"
#include "net/http_connect.h"
#include "net/http_reading.h"
#include "net/net_settings.h"

namespace {

constexpr int kCloudBufferSize = 4096;

// Function-local statics give one lock and one token buffer per process, created on first use.
std::mutex& tokenMutex() {
    static std::mutex m;
    return m;
}

char* tokenBuffer() {
    static char token[kBearerTokenSize] = {};
    return token;
}

// Account and password go into a JSON text value: quote, backslash and control characters are
// escaped so that they cannot change the object. Plain letters and digits are unchanged.
std::string jsonEscaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The token goes into a header line later; only visible ASCII keeps that line intact.
bool isHeaderSafe(const char* s) {
    for (; *s; ++s) {
        // Bytes outside 0x21..0x7e are rejected whether char is signed or not: spaces, control
        // characters, DEL and all high bytes.
        if (*s <= 0x20 || *s >= 0x7f) return false;
    }
    return true;
}

bool isPlainCode(const char* s) {
    // Empty text is refused. Otherwise each character must be a letter or digit, so the code
    // cannot alter the query string it is placed into.
    if (!*s) return false;
    for (; *s; ++s) {
        if (!std::isalnum(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

void replaceAll(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    // The search resumes three characters past the start of the replacement, just after the
    // inserted "***", so the mask itself is never searched again.
    for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
        text.replace(pos, secret.size(), "***");
    }
}

bool successIsTrue(const char* answer) {
    // The key has no opening quote, so the copy runs from after the colon to the next double
    // quote. For "success":true,"result" that is "true," which fits the 8 bytes. A longer stretch
    // makes the copy fail, and the answer counts as unsuccessful.
    char success[8] = {};
    return getJsonValue(answer, "\"success\":", success, sizeof(success)) == 0 &&
           std::strstr(success, "true");
}

}  // namespace

std::string bearerToken() {
    std::lock_guard<std::mutex> lock(tokenMutex());
    return tokenBuffer();
}

void setBearerToken(const char* token) {
    std::lock_guard<std::mutex> lock(tokenMutex());
    // A null token stores the empty text; a longer token is cut to kBearerTokenSize - 1
    // characters.
    std::snprintf(tokenBuffer(), kBearerTokenSize, "%s", token ? token : "");
}

std::string maskedForLog(const char* text) {
    std::string out = text ? text : "";
    // "accessToken", blanks, a colon, blanks, then the quoted value (JSON allows blanks there).
    const std::string key = "\"accessToken\"";
    // Every occurrence of the key is examined. One that is not followed by a colon and an opening
    // quote is skipped and left as it is.
    for (size_t pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + 1)) {
        size_t at = pos + key.size();
        while (at < out.size() && std::isspace(static_cast<unsigned char>(out[at]))) ++at;
        if (at >= out.size() || out[at] != ':') continue;
        ++at;
        while (at < out.size() && std::isspace(static_cast<unsigned char>(out[at]))) ++at;
        if (at >= out.size() || out[at] != '"') continue;
        const size_t value = at + 1;
        const size_t quote = out.find('"', value);
        // The value up to its closing quote, or to the end of the text when there is none, becomes
        // "***".
        out.replace(value, (quote == std::string::npos ? out.size() : quote) - value, "***");
    }
    // The stored token and the password are then masked wherever they appear, even outside an
    // accessToken field.
    replaceAll(out, bearerToken());
    replaceAll(out, netSettings().cloudPassword);
    // The answer comes from outside: control characters other than line breaks are escaped.
    std::string shown;
    for (char c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Tab, CR and LF pass through; every other control byte and DEL goes through
        // rill_printable one at a time.
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7f) {
            shown += rill_printable(std::string(1, c).c_str());
        } else {
            shown += c;
        }
    }
    return shown;
}

int getServerAuth(const char* host, int port) {
    char address[64] = {};
    if (!resolveFirstIPv4(host, address, sizeof(address))) {
        consolePrint("[%s][%d]phostent is null. host_addr=%s.\n", "getServerAuth", __LINE__,
                     host ? host : "");
        return -3;
    }
    int sock = connectSocket(address, port);
    if (sock < 0) return -3;
    SocketCloser closer(sock);

    // One local copy of the settings supplies both the account and the password.
    const NetSettings settings = netSettings();
    char body[1024] = {};
    std::snprintf(body, sizeof(body),
                  "{\r\n \"userNameOrEmailAddress\": \"%s\",\r\n \"password\": \"%s\",\r\n"
                  " \"rememberClient\": false\r\n }",
                  jsonEscaped(settings.cloudAccount).c_str(), jsonEscaped(settings.cloudPassword).c_str());
    char request[kCloudBufferSize] = {};
    std::snprintf(request, sizeof(request),
                  "POST /api/TokenAuth/Authenticate HTTP/1.1\r\n"
                  "Content-Type: application/json\r\n"
                  "Host: %s\r\n"
                  "Content-Length: %d\r\n"
                  "\r\n"
                  "%s\r\n\r\n",
                  host, static_cast<int>(std::strlen(body)), body);
    sendText(sock, request);

    char answer[kCloudBufferSize] = {};
    SocketByteSource source(sock);
    readLoginAnswer(source, answer, sizeof(answer));

    char token[kBearerTokenSize] = {};
    // The token is stored only when success is true, the accessToken value fits the buffer and it
    // is header-safe. On any other answer the token of an earlier login stays in place.
    if (successIsTrue(answer) && getJsonValue(answer, "\"accessToken\":\"", token, sizeof(token)) == 0 &&
        isHeaderSafe(token)) {
        setBearerToken(token);
        return 0;
    }
    consolePrint("[%s][%d]totalBuf=[%s]", "getServerAuth", __LINE__, maskedForLog(answer).c_str());
    return -1;
}

int getIPPortByScreenCode(const char* host, int port, const char* code, char* out, int outSize) {
    // The code is validated before any name lookup or connection is made.
    if (!host || !code || !out || outSize <= 0 || !isPlainCode(code)) return -1;
    char address[32] = {};
    if (!resolveFirstIPv4(host, address, sizeof(address))) {
        consolePrint("[%s][%d]phostent is null.", "getIPPortByScreenCode", __LINE__);
        return -3;
    }
    int sock = connectSocket(address, port);
    if (sock < 0) return -3;
    SocketCloser closer(sock);

    char request[kCloudBufferSize] = {};
    std::snprintf(request, sizeof(request),
                  "GET /api/services/app/WorkingLifeCycle/GetByPjCode?pjCode=%s HTTP/1.1\r\n"
                  "Content-Type: application/json\r\n"
                  "Host: %s\r\n"
                  "authorization: Bearer %s\r\n"
                  "Content-Length: 0\r\n"
                  "\r\n",
                  code, host, bearerToken().c_str());
    sendText(sock, request);

    char answer[kCloudBufferSize] = {};
    SocketByteSource source(sock);
    readUntilChunkEnd(source, answer, sizeof(answer));

    char ip[64] = {};
    char portText[8] = {};
    if (successIsTrue(answer) && getJsonValue(answer, "\"ip\":\"", ip, sizeof(ip)) == 0 &&
        getJsonValue(answer, "\"port\":\"", portText, sizeof(portText)) == 0) {
        char* end = nullptr;
        // A port text without leading digits parses as 0 and is returned as port 0; a negative
        // value or one above 65535 falls through to -1.
        long remotePort = std::strtol(portText, &end, 10);
        if (remotePort >= 0 && remotePort <= 65535) {
            // The address is cut to outSize - 1 characters if it is longer.
            std::snprintf(out, static_cast<size_t>(outSize), "%s", ip);
            return static_cast<int>(remotePort);
        }
    }
    consolePrint("[%s][%d]totalBuf=[%s]", "getIPPortByScreenCode", __LINE__, maskedForLog(answer).c_str());
    return -1;
}
