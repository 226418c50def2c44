// Copies into fixed-size text fields: the text is cut to the field's width minus one and always
// terminated (the cut is intended: the fields' sizes are part of the behaviour).
#pragma once

#include <cstddef>
#include <cstring>

template <size_t N>
void rill_copy_text(char (&dst)[N], const char* src) {
    static_assert(N > 0, "a text field has room for its terminator");
    size_t n = src ? strnlen(src, N - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}
