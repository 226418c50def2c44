// How fast the encoder must work to stay live. Each picture it encodes should take less than
// the time between two captured pictures; when it takes longer, every picture waits behind the
// last one and the viewer watches the desktop late. The speed keeps the configured preset while
// the encoder keeps up, steps to the next faster preset when its pictures take too long, and
// steps back towards the configured one when it has long had time to spare. A step back that
// proves too slow at once doubles the wait before the next one, so a machine on the edge does
// not swing between two presets.
#pragma once

#include <cstdint>

class RillEncoderSpeed {
  public:
    // Pictures are judged in blocks of this many; a step back is tried after this long with
    // room to spare in every block.
    static constexpr int kPicturesToJudge = 8;
    static constexpr int64_t kFirstHoldUs = 3000000;
    static constexpr int64_t kLongestHoldUs = 60000000;

    // configured: the preset index asked for (higher is slower and better); fastest: the
    // fastest index it may go to; intervalUs: the time between two captured pictures.
    RillEncoderSpeed(int configured, int fastest, int64_t intervalUs);

    // The encoding of one picture took costUs, ending at nowUs. Returns the preset index to use
    // from the next picture on.
    int add(int64_t costUs, int64_t nowUs);
    int preset() const { return preset_; }

  private:
    const int configured_, fastest_;
    const int64_t intervalUs_;
    int preset_;
    int pictures_ = 0;          // of the block being measured
    int64_t costSumUs_ = 0;     // of those pictures
    int64_t roomSinceUs_ = -1;  // every block since then had room to spare
    int64_t holdUs_ = kFirstHoldUs;
    int64_t steppedBackAtUs_ = -1;  // this preset was reached by a step back then; -1: it was not
};
