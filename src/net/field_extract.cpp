/*
 * Pulls single values out of received texts by finding a marker and copying up to a terminator: a
 * line end, an end marker or a double quote. All three extractors share copyShorterThanBuffer,
 * which copies only when the value plus the caller's pre-cleared terminator fits. A value that is
 * too long is therefore a failure, never a truncation.
 */
#include "net/field_extract.h"

#include <cstring>

#include "base/console_print.h"
#include "base/log_safe_text.h"

namespace {

// Copies [begin, end) into out when it is shorter than the buffer; the caller's cleared buffer
// keeps its terminator.
bool copyShorterThanBuffer(const char* begin, const char* end, char* out, int outSize) {
    const long len = end - begin;
    // With outSize 8, values of up to 7 characters are copied; a length of 8 fails and leaves the
    // buffer untouched.
    if (len < 0 || len >= outSize) return false;
    std::memcpy(out, begin, static_cast<size_t>(len));
    return true;
}

}  // namespace

int getHeadValue(const char* text, const char* name, char* out, int outSize) {
    if (!text || !name || !out || outSize <= 0) return -1;
    // The first occurrence anywhere in the text is used, including one in the body.
    const char* field = std::strstr(text, name);
    if (!field) {
        consolePrint("---[%s][%d]----p1=NULL\n", "getHeadValue", __LINE__);
        return -1;
    }
    const char* value = field + std::strlen(name);
    const char* lineEnd = std::strstr(value, "\r\n");
    if (!lineEnd || !copyShorterThanBuffer(value, lineEnd, out, outSize)) return -1;
    const char* blank = std::strstr(text, "\r\n\r\n");
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody" the blank line starts at 21, so the result is 25,
    // the offset of "body".
    if (blank) return static_cast<int>(blank - text) + 4;
    return static_cast<int>(lineEnd - text) + 4;
}

int getXmlValue(const char* text, const char* startMarker, const char* endMarker, char* out, int outSize) {
    if (!text || !startMarker || !endMarker || !out || outSize <= 0) return -1;
    const char* start = std::strstr(text, startMarker);
    if (!start) return -1;
    const char* value = start + std::strlen(startMarker);
    const char* end = std::strstr(value, endMarker);
    if (!end || !copyShorterThanBuffer(value, end, out, outSize)) return -1;
    // The value comes from a remote screen: shown escaped, and a token only masked.
    const std::string shown(value, static_cast<size_t>(end - value));
    // A marker containing "token" in any letter case has its value masked in the log instead of
    // merely escaped.
    const bool secret = strcasestr(startMarker, "token") != nullptr;
    consolePrint("[%s][%d]name[%s],val[%s]", "getXmlValue", __LINE__, startMarker,
                 (secret ? rill_masked(shown.c_str()) : rill_printable(shown.c_str())).c_str());
    return 0;
}

int getJsonValue(const char* text, const char* key, char* out, int outSize) {
    if (!text || !key || !out || outSize <= 0) return -1;
    const char* found = std::strstr(text, key);
    if (!found) {
        consolePrint("---[%s][%d]----p1=NULL", "getJsonValue", __LINE__);
        return -1;
    }
    const char* value = found + std::strlen(key);
    const char* quote = std::strchr(value, '"');
    if (!quote || !copyShorterThanBuffer(value, quote, out, outSize)) return -1;
    return 0;
}
