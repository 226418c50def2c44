// Feeds arbitrary bytes, cut into chunks by the input's first byte, to the signalling request
// assembler and the reply field parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/signal/http_request_assembler.h"
#include "engine/signal/rill_http_post.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = 1 + data[0] * 97u;
    rill::HttpRequestAssembler assembler;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    while (left > 0 && assembler.state() == rill::HttpRequestAssembler::State::NeedMore) {
        size_t n = left < chunk ? left : chunk;
        assembler.feed(p, n);
        p += n;
        left -= n;
    }
    rill::parseSignalReply(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
