// The three reading rules fed an answer cut into reads at fuzzer-chosen points (with empty and
// failed reads in between). The text must stay terminated within its buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/http_reading.h"

namespace {

// Each read: one control byte, then up to (control & 0x3f) + 1 data bytes; a control byte of
// 0xff is a failed read, 0xfe a time-out.
class FuzzSource : public HttpByteSource {
  public:
    FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int readSome(char* buf, int capacity) override {
        if (++reads_ > 10000 || pos_ >= size_) return kClosed;
        const uint8_t control = data_[pos_++];
        if (control == 0xff) return kFailed;
        if (control == 0xfe) return kTimedOut;
        size_t n = std::min<size_t>(
            {static_cast<size_t>(control & 0x3f) + 1, size_ - pos_, static_cast<size_t>(capacity)});
        if (n == 0) return kClosed;
        std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    void pauseAfterEmptyRead() override {}

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int rule = data[0] % 3;
    const int textSize = 1 + (data[1] * 17) % 4096;
    FuzzSource source(data + 2, size - 2);
    std::vector<char> text(static_cast<size_t>(textSize), 'x');
    int status = 0;
    switch (rule) {
        case 0:
            readLengthBounded(source, text.data(), textSize, &status);
            break;
        case 1:
            readLoginAnswer(source, text.data(), textSize);
            break;
        case 2:
            readUntilChunkEnd(source, text.data(), textSize);
            break;
    }
    if (!std::memchr(text.data(), '\0', text.size())) std::abort();
    if (status < 0 || status > 999) std::abort();
    return 0;
}
