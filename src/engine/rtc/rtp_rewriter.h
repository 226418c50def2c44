// One viewer's video stream out of the encoder ladder. Each rung's packets come with that rung's
// SSRC, sequence numbers and RTP timestamps; the viewer sees one SSRC whose sequence numbers run
// on without a gap or a repeat and whose timestamps keep rising, whichever rung it is on.
//
// Only the active rung's packets pass. A switch is set up with setTarget and happens at the first
// packet of a key frame of the target rung: from that packet on the old rung's packets are
// dropped (the tail of a frame cut off there is incomplete and the viewer's decoder skips it; the
// key frame that follows does not depend on it). At the switch the new rung's numbers are tied
// to the old line: its first packet takes the sequence number after the last one sent, and its
// timestamp follows the newest one sent by the wall-clock time since that was sent, in the
// clock rate (at least one tick, so the key frame is a picture of its own).
//
// NACKs name the viewer's sequence numbers; lookup gives back the rung and its own sequence
// number for the resend, for the last historySize packets sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

class RtpRewriter {
  public:
    struct Config {
        uint32_t ssrc = 0;            // the viewer's video SSRC
        uint16_t firstSequence = 0;   // pick at random per viewer
        uint32_t firstTimestamp = 0;  // likewise
        int payloadType = -1;         // the viewer's payload type; -1 keeps the source's
        uint32_t clockRate = 90000;
        size_t historySize = 1024;  // rounded up to a power of two, 16 .. 32,768
    };
    enum class Result { Drop, Forward, Switched };  // Switched: forwarded, the first of the new rung
    struct Source {
        size_t rung = 0;
        uint16_t sequence = 0;
    };
    static constexpr size_t kNone = SIZE_MAX;

    explicit RtpRewriter(const Config& config);

    // The rung to move to at its next key frame; the active rung (or kNone) drops a pending move.
    void setTarget(size_t rung);
    // A plaintext RTP packet of rung, rewritten in place when it is forwarded. keyFrameStart: it is
    // the first packet of a key frame (with the parameter sets that go before it). A packet too
    // short for its header is dropped.
    Result rewrite(size_t rung, uint8_t* packet, size_t length, bool keyFrameStart, int64_t nowUs);
    // The source of an output sequence number still in the history.
    bool lookup(uint16_t outputSequence, Source& source) const;

    size_t activeRung() const { return active_; }
    size_t targetRung() const { return target_; }
    uint32_t ssrc() const { return config_.ssrc; }

  private:
    struct Entry {
        bool used = false;
        uint16_t output = 0;
        uint16_t source = 0;
        size_t rung = 0;
    };

    Config config_;
    size_t active_ = kNone, target_ = kNone;
    // Sequence numbers widened to 64 bits: the active rung's from its first packet after the
    // switch, the output's from the first packet sent.
    int64_t sourceStart_ = 0, sourceHighest_ = 0;
    int64_t outputStart_ = 0, outputHighest_ = -1;
    uint32_t timestampOffset_ = 0;
    bool sentAny_ = false;
    uint32_t newestTimestamp_ = 0;   // output timestamp of the newest picture sent
    int64_t newestTimestampUs_ = 0;  // when its first packet went out
    std::vector<Entry> history_;
};

}  // namespace rtc
