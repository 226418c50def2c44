// The RTP timestamps of one viewer's video track keep rising across rungs of the encoder ladder.
// Each rung's frames carry the capture time of their picture, and the rungs encode the same
// pictures one after another, so a viewer that moves to another rung at its key frame can get that
// key frame for a picture whose older rung's frame it has already been sent: same timestamp, or
// one behind. A decoder would take the two for one frame. Such a frame gets the timestamp after
// the last one sent instead; the parameter sets sent before a key frame share its timestamp.
#pragma once

#include <cstdint>

namespace rtc {

class RisingTimestamps {
  public:
    // The timestamp to send for a frame (or the parameter sets before one) stamped `timestamp`.
    uint32_t next(uint32_t timestamp, bool parameterSets) {
        if (!parameterSets && headerPending_ && timestamp == headerSource_) {
            headerPending_ = false;
            return last_;  // the key frame after its parameter sets
        }
        headerPending_ = false;
        const uint32_t out = !sentAny_ || static_cast<int32_t>(timestamp - last_) > 0 ? timestamp : last_ + 1;
        sentAny_ = true;
        last_ = out;
        if (parameterSets) {
            headerPending_ = true;
            headerSource_ = timestamp;
        }
        return out;
    }

  private:
    bool sentAny_ = false;
    bool headerPending_ = false;
    uint32_t last_ = 0;
    uint32_t headerSource_ = 0;
};

}  // namespace rtc
