// The receiving direction of a connection: audio packets are handed on as frames; video packets
// are kept in a 1,024-slot cache (sequence number mod 1,024) and assembled into Annex B frames
// (single NAL unit, FU-A, STAP-A). Gaps are asked for again with generic NACKs; a loss too
// large for resends to mend starts over and asks for a key frame instead. Picture loss
// indications are sent while a key frame is needed, and every second each received stream (video
// and audio) gets a receiver report with an XR receiver reference time. No sockets or clocks:
// time comes in as an argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/rill_media_frame.h"

namespace rtc {

// A received frame; toMediaFrame gives the engine frame record (uid, frameType, length, pts,
// payload): the session layer copies it into its received audio or video ring.
struct RtcReceivedFrame {
    bool video = false;
    int frameType = RILL_FRAME_ORDINARY;  // RILL_FRAME_KEY for a key frame (IDR)
    int64_t pts = 0;                      // microseconds, from the RTP timestamp
    const uint8_t* payload = nullptr;
    size_t length = 0;
};

// The engine's frame record for a received frame of the session uid (payload borrowed).
inline RillMediaFrame toMediaFrame(const RtcReceivedFrame& f, int32_t uid) {
    RillMediaFrame m;
    m.uid = uid;
    m.frameType = f.frameType;
    m.length = static_cast<int32_t>(f.length);
    m.pts = f.pts;
    m.dts = f.pts;
    m.payload = const_cast<uint8_t*>(f.payload);
    return m;
}

class RtpReceiver {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void onReceivedFrame(const RtcReceivedFrame& frame) = 0;
        // A plaintext RTCP packet to protect and send.
        virtual void sendRtcp(uint8_t* packet, size_t length) = 0;
    };

    struct Config {
        uint32_t localSsrc = 0;        // sender SSRC of our RTCP
        uint32_t remoteVideoSsrc = 0;  // 0: learned from the first video packet
        uint32_t remoteAudioSsrc = 0;
        int videoPayloadType = -1, audioPayloadType = -1;
    };

    static constexpr size_t kVideoSlots = 1024;
    static constexpr size_t kMaxFrame = 1048576;
    static constexpr int64_t kNackInterval = 100000;  // re-ask a missing packet every 100 ms,
    static constexpr int kNackRetries = 10;           // at most ten times,
    static constexpr int64_t kNackMaxAge = 1000000;   // and for at most one second
    static constexpr int64_t kPliInterval = 100000;   // PLIs while a key frame is needed
    // More packets than this awaited at once is a loss the sender's resend budget cannot mend
    // in time: a key frame comes sooner than the resends would.
    static constexpr size_t kMaxAwaited = 384;

    RtpReceiver(const Config& config, Listener* listener);

    // One unprotected RTP packet.
    void onRtp(const uint8_t* data, size_t length, int64_t nowUs);
    void onSenderReport(uint32_t ssrc, uint32_t ntpMiddle, int64_t nowUs);
    // NACK re-requests; every second a receiver report and an XR for each stream that has
    // arrived. wallMicros is the wall clock.
    void onTimer(int64_t nowUs, int64_t wallMicros);

    uint64_t framesDelivered() const { return framesDelivered_; }
    bool haveKeyFrame() const { return haveKeyFrame_; }

  private:
    static constexpr size_t kSlotPayload = 1500;
    // What the cache knows of one packet; its payload is at the same index of the payload blocks.
    struct Slot {
        bool used = false;
        bool marker = false;
        uint16_t length = 0;
        uint32_t timestamp = 0;
        uint64_t sequence = 0;  // widened
    };
    // What a receiver report of one stream says, with its widened sequence numbers.
    struct Reception {
        uint32_t ssrc = 0;
        bool started = false;
        uint64_t base = 0, highest = 0, received = 0, expectedPrior = 0, receivedPrior = 0;
        uint32_t lastSr = 0;  // middle 32 bits of the stream's last sender report
        int64_t lastSrArrival = 0;
    };
    // A packet asked for again, kept at its slot's index: finding whether a packet is awaited
    // costs the same however many are.
    struct Missing {
        bool active = false;
        uint64_t sequence = 0;  // widened
        int64_t firstSeen = 0, lastAsked = 0;
        int asked = 0;
    };

    void onVideo(uint16_t sequence, bool marker, uint32_t timestamp, const uint8_t* payload, size_t length,
                 int64_t nowUs);
    uint64_t widen(uint16_t sequence);
    void assemble(int64_t nowUs);
    bool emitFrame(uint64_t first, uint64_t last);
    void sendPli(int64_t nowUs);
    void sendNack(const std::vector<uint16_t>& lost);
    // Drops every awaited packet and cached slot, resumes at seq and asks for a key frame.
    void startOver(uint64_t seq, int64_t nowUs);
    // True when an awaited packet was given up.
    bool expire(int64_t nowUs);
    bool awaited(uint64_t sequence) const {
        const Missing& m = missing_[sequence % kVideoSlots];
        return m.active && m.sequence == sequence;
    }
    void await(uint64_t sequence, int64_t nowUs);
    // False when the packet was not awaited.
    bool stopAwaiting(uint64_t sequence);
    void stopAwaitingAll();
    void sendReport(Reception& r, int64_t nowUs, int64_t wallMicros);

    static constexpr size_t kSlotsPerBlock = 64;
    const uint8_t* payloadOf(uint64_t sequence) const {
        const size_t slot = sequence % kVideoSlots;
        return payloadBlocks_[slot / kSlotsPerBlock].get() + (slot % kSlotsPerBlock) * kSlotPayload;
    }
    // payloadOf, after allocating the slot's block if it has none yet.
    uint8_t* payloadForWriting(uint64_t sequence);

    // Passed by argument
    Config config_;
    Listener* listener_;
    // Allocated by this
    std::unique_ptr<Slot[]> slots_;
    // The slots' payload bytes (1.5 MB in all) live in blocks of 64 slots, each allocated when
    // a packet first lands in it and left uninitialised: only used slots are read. A session
    // that receives no video (a browser viewer) holds no payload memory, and one made and
    // dropped again costs no 1.5 MB allocation.
    std::unique_ptr<uint8_t[]> payloadBlocks_[kVideoSlots / kSlotsPerBlock];
    std::vector<uint8_t> frame_;
    std::unique_ptr<Missing[]> missing_;  // kVideoSlots records
    size_t missingCount_ = 0;
    uint64_t lowestAwaited_ = 0;  // no awaited packet is older
    bool started_ = false, haveKeyFrame_ = false, needKeyFrame_ = true;
    uint64_t highest_ = 0, base_ = 0, frameStart_ = 0;
    uint64_t received_ = 0, framesDelivered_ = 0;
    Reception videoReception_, audioReception_;
    int64_t lastPli_ = -kPliInterval, lastReport_ = 0;
};

}  // namespace rtc
