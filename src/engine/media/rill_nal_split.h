// Annex B helper shared by the FFmpeg encoder, its header builder and the decoder.
#pragma once

#include <cstdint>

// Splits Annex B bytes at their start codes and calls `unit(bytes, length)` for every NAL unit.
template <typename F>
void rill_for_each_nal(const uint8_t* data, int size, F unit) {
    int i = 0, start = -1;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                if (end > start && data[end - 1] == 0) --end;  // 4-byte start code
                unit(data + start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0 && start < size) unit(data + start, size - start);
}
