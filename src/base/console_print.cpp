/*
 * Writes one formatted diagnostic line to standard output, flushing it at once.
 */
#include "base/console_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int consolePrint(const char* fmt, ...) {
    char line[4096 + 1] = {};  // 4095 characters, the line break and the terminator
    va_list args;
    va_start(args, fmt);
    // Passing 4096 keeps vsnprintf to 4095 characters plus the terminator, which leaves the last
    // byte free for the line break. A null fmt leaves the buffer empty, so only "\n" is written
    // and 1 is returned.
    int n = fmt ? std::vsnprintf(line, 4096, fmt, args) : 0;
    va_end(args);
    if (n < 0) n = 0;
    // The length comes from the buffer, not from n, which counts the characters before the text
    // was cut.
    size_t len = std::strlen(line);
    line[len++] = '\n';
    size_t written = std::fwrite(line, 1, len, stdout);
    std::fflush(stdout);
    return static_cast<int>(written);
}
