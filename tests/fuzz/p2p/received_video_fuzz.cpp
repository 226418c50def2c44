// The received H.264 path from the receive ring on: frames of a few peers go through the video
// decoder thread's handling (picture-size check, decoder set-up, FFmpeg decoding, the decoded
// ring), and each frame's bytes also through the NAL splitter and the parameter-set helpers.
// Input: records of uid (low two bits), frame type (0 ordinary, 1 key, 9 parameter sets), a
// 2-byte length and the frame. Whatever a peer declares, no decoded ring may be sized beyond the
// received-picture bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/rill_log.h"
#include "engine/core/rill_context.h"
#include "engine/media/rill_h264_sps.h"
#include "engine/media/rill_nal_split.h"
#include "engine/p2p/rill_media_parts.h"
#include "engine/p2p/rill_p2p_decoder.h"
#include "engine/p2p/rill_parameter_sets.h"
#include "engine/p2p/rill_stream_manager.h"

namespace {

void checkHelpers(const uint8_t* frame, int32_t length) {
    const uint8_t* end = frame + length;
    rill_for_each_nal(frame, length, [&](const uint8_t* unit, int size) {
        if (size < 0 || unit < frame || unit + size > end) std::abort();
    });
    int32_t codeLength = 0;
    for (int32_t codec : {0, 1}) {
        const int32_t at = rill_parameter_sets_end(frame, length, codec, &codeLength);
        if (at >= length || (at >= 0 && codeLength != 3 && codeLength != 4)) std::abort();
    }
    uint8_t header[RillParameterSetExtractor::kHeaderSize];
    if (rill_h264_sequence_header(frame, length, header, sizeof header) > static_cast<int32_t>(sizeof header))
        std::abort();
    RillParameterSetExtractor extractor(0);
    extractor.extract(frame, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rill_log_set_threshold(-1);
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RillDecoderFactory decoders = [] {
        RillP2pParts parts;
        rill_add_media_parts(&parts);
        return parts.decoders;
    }();
    RillContext context;
    RillStreamManager streams;
    RillVideoDecoderHandles path(&context, &streams, decoders.createVideo, nullptr);
    size_t pos = 0;
    while (pos + 4 <= size) {
        RillMediaFrame frame;
        frame.uid = data[pos] & 3;
        const uint8_t type = data[pos + 1];
        frame.frameType = type == 9 ? RILL_FRAME_PARAMETER_SETS : (type & 1);
        size_t n = static_cast<size_t>(data[pos + 2] << 8 | data[pos + 3]);
        pos += 4;
        if (n > size - pos) n = size - pos;
        // The ring hands the thread a copy of exactly the frame's bytes.
        std::vector<uint8_t> bytes(data + pos, data + pos + n);
        pos += n;
        frame.payload = bytes.data();
        frame.length = static_cast<int32_t>(n);
        frame.pts = static_cast<int64_t>(pos) * 3000;
        checkHelpers(bytes.data(), frame.length);
        path.handleFrame(frame);
        for (int32_t uid = 0; uid < 4; ++uid) {
            RillSynBuffer syn;
            if (!streams.synBuffer(uid, &syn) || syn.videoRing == nullptr) continue;
            const auto* ring = static_cast<const RillVideoBuffer*>(syn.videoRing);
            if (!rill_received_picture_fits(ring->width(), ring->height())) std::abort();
        }
    }
    return 0;
}
