// What the send loop asks of the media packager: it turns each frame taken from the encoded
// rings into the item every connected session sends. The transport provides the packager (the
// session factory makes both, so a session knows the packager it is handed).
#pragma once

#include <cstdint>

#include "engine/core/rill_media_frame.h"

class RillMediaPackagerI {
  public:
    virtual ~RillMediaPackagerI() = default;
    // transType (2: raw payloads for RTP), audio sample rate, channels and audioEncoderType.
    virtual void init(int32_t transType, int32_t sample, int32_t channel, int32_t audioEncoderType) = 0;
    virtual void setOutputMode(int32_t transType) = 0;
    virtual void packAudio(const RillMediaFrame& frame) = 0;
    // The video codec's parameter sets (the sequence header of the parameter-set record);
    // codec 0 H.264, 1 H.265.
    virtual void packVideoHeaders(const uint8_t* bytes, int32_t length, int32_t codec) = 0;
    // Kind of the packaged video item; 9 marks parameter sets.
    virtual void setItemKind(int32_t kind) = 0;
    virtual void setHeaderTime(int64_t pts) = 0;
    virtual void packVideo(const RillMediaFrame& frame, int32_t codec) = 0;
};
