// The sending side of one connection: RTP state per track, fixed pools of packet buffers used
// round-robin, the retransmission caches answered on NACK, and padding-only packets on the video
// track for the bandwidth probes.
//
// A NACK can name a packet many times over (one 1.4 KB request holds hundreds of items, each
// naming up to 17 packets), and a peer can send requests as fast as it likes. So a packet is
// resent at most once per resend interval, and every resend draws on a byte budget that only
// the connection's own sending fills: a share of each packet sent, up to a ceiling. What a peer
// can make the station resend is then bounded by what it streams to that peer anyway.
//
// The packet pools belong to the publishing thread, not to the connection: a connection's
// packets are sent (or batched and flushed) before its publish call returns, so the next
// connection the send loop serves can take the same buffers, and memory does not grow with the
// number of viewers. A cached video packet points into the frame it was cut from when the
// caller shares that frame (one copy for all viewers); otherwise the cache keeps a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/rtc/rtp_packetizer.h"

namespace rtc {

class RtpSender {
  public:
    enum class PacketKind {
        // In a pool buffer that stays untouched until the pool comes round again: it may be sent
        // later in one batch with the rest of its frame.
        Media,
        // A resend, in the caller's buffer: it goes out at once.
        Resend,
        // Padding only, in the caller's buffer: it goes out at once.
        Padding,
    };

    class Output {
      public:
        virtual ~Output() = default;
        // Protects the plaintext packet in place (the buffer has room for the SRTP tag) and sends it.
        // transportSequence: the transport-wide sequence number the packet carries, -1 for none.
        virtual int protectAndSend(uint8_t* packet, int length, PacketKind kind, int transportSequence) = 0;
    };

    struct Config {
        uint32_t audioSsrc = 0, videoSsrc = 0;
        uint8_t audioPayloadType = 111, videoPayloadType = 125;
        // One-byte header extension id (1..14) of the playout-delay limits on every video packet
        // (kPlayoutDelayMinimum and kPlayoutDelayMaximum); 0 sends no extension.
        uint8_t videoPlayoutDelayId = 0;
        // One-byte header extension id (1..14) of the transport-wide sequence number, which then
        // goes on every packet, audio, video and resends alike (a resend gets a number of its
        // own); 0 sends none.
        uint8_t transportSequenceId = 0;
        size_t videoCacheSize = 1000, audioCacheSize = 100;
        // A viewer re-asks for a lost packet every 100 ms or so; within this interval a second
        // request for the same packet is the same loss, its resend still on the way.
        int64_t resendIntervalUs = 40000;
        // Resent bytes may come to this share of the bytes sent: about ten times the resends of
        // a 5 % loss, enough for a burst that takes out a whole key frame.
        int resendSharePercent = 50;
        // What the budget can hold at most: a few key frames of a desktop picture.
        int64_t resendBudgetCeiling = 512 * 1024;
        // Copies of each resend while the budget holds them and kResendReserve packets more;
        // one copy otherwise. A lost resend is asked for again only after the viewer's idea of
        // the round trip (a browser that only receives assumes 100 ms), and the picture
        // freezes meanwhile; a second copy makes that rare.
        int resendCopies = 2;
    };

    // Playout-delay limits in 10 ms units. No minimum: each picture is shown once decoded.
    // A maximum above zero lets a browser catch up on pictures that a resend completes all at
    // once by decoding each of them in turn; at zero it skips all but the newest, and with them
    // the pictures that refer to them.
    static constexpr int kPlayoutDelayMinimum = 0;
    static constexpr int kPlayoutDelayMaximum = 10;
    static constexpr int kResendReserve = 8;
    // Padding bytes of a padding-only packet: RTP allows up to 255; browsers put 224 in theirs.
    static constexpr size_t kPaddingSize = 224;

    // Superseded: a video packet from before the key frame that started what the viewer now
    // decodes (forgetVideoBefore); nothing is sent.
    enum class Resend { Sent, NotCached, TooSoon, OverBudget, Failed, Superseded };

    RtpSender(const Config& config, Output* output);

    // One Opus packet, marker 1.
    int sendOpus(const uint8_t* frame, size_t length, uint32_t timestamp);
    // The packets of one frame's NAL units (single NAL unit or FU-A each), marker on the last
    // packet. The frame is one unit without start code, or several, the later ones each after
    // an Annex B start code (a hardware encoder's packet less its first start code). When frame
    // is set it keeps the bytes of nal alive, and the cache refers to them instead of copying.
    int sendH264(const uint8_t* nal, size_t length, uint32_t timestamp,
                 const std::shared_ptr<const uint8_t>& frame = nullptr);
    // One STAP-A packet (marker 0) with the SPS and PPS of a sequence header.
    int sendParameterSets(const uint8_t* sequenceHeader, size_t length, uint32_t timestamp);
    // Padding-only packets on the video track, as many whole ones as budgetBytes holds, at most
    // maxPackets; returns the bytes sent. Each has the padding bit set, no payload and
    // kPaddingSize padding bytes (the last one their count), the track's next sequence number,
    // the last frame's timestamp and the track's header extensions, the transport-wide number
    // included. Only between frames, after a frame's last packet: padding inside a frame would
    // split it for the viewer. A viewer that misses one asks for it like a media packet (its
    // decoder waits for an unbroken run of sequence numbers): a NACK for it resends padding of the
    // same number, one byte of it, never media. Calls must not overlap the video sends (sendH264,
    // sendParameterSets): the caller serialises them.
    size_t sendPadding(size_t budgetBytes, size_t maxPackets);
    // Whether the last video packet sent ended a frame (sendPadding would send).
    bool betweenVideoFrames() const { return video_.betweenFrames; }
    // The bytes of one padding-only packet.
    size_t paddingPacketSize() const { return kRtpHeaderSize + video_.extensionLength + kPaddingSize; }
    // Resends a cached packet when its slot still holds that sequence number, it was not resent
    // within the resend interval before nowUs and the budget holds its bytes. An SSRC that is
    // neither track's is NotCached.
    Resend resend(uint32_t mediaSsrc, uint16_t sequence, int64_t nowUs);

    // The video packets before sequence (the first packet of a key frame that starts a new
    // stream for the viewer, such as another rung's) are no longer resent: the viewer's decoder
    // starts again at that key frame. After a move to a lower rung because the link weakened,
    // resends of the old rung's lost packets (two copies each) would crowd the key frame out of
    // the weak link.
    void forgetVideoBefore(uint16_t sequence);

    const Config& config() const { return config_; }
    uint16_t nextVideoSequence() const { return video_.sequence; }
    uint16_t nextAudioSequence() const { return audio_.sequence; }

    static constexpr size_t kVideoPoolBuffers = 1400, kAudioPoolBuffers = 100;
    static constexpr size_t kBufferSize = kMaxRtpPacket + 16;  // room for the SRTP tag
    // The header extension block: the one-byte profile word and a word of elements for the
    // playout delay (4 bytes) or the transport-wide sequence number (3 bytes), two words for both.
    static constexpr size_t kMaxExtensionSize = 12;

  private:
    // The plaintext packet of a sequence number: its RTP header and payload prefix, then the
    // payload, either inside a shared frame or in the slot's own copy.
    struct CacheSlot {
        bool used = false;
        uint16_t sequence = 0;
        uint16_t length = 0;
        uint8_t headLength = 0;
        uint8_t head[kRtpHeaderSize + kMaxExtensionSize + 2];
        bool resent = false;
        bool padding = false;  // a padding-only packet: head, then length - headLength bytes of padding
        int64_t resentAtUs = 0;
        const uint8_t* payload = nullptr;
        std::shared_ptr<const uint8_t> frame;
        std::unique_ptr<uint8_t[]> copy;  // the payload when no shared frame holds it
    };
    struct Track {
        uint32_t ssrc = 0;
        uint8_t payloadType = 0;
        uint16_t sequence = 0;
        bool video = false;
        std::vector<CacheSlot> cache;
        // The header extension block every packet of the track carries, and where in the packet
        // the transport-wide sequence number goes (0: nowhere).
        uint8_t extension[kMaxExtensionSize] = {};
        uint8_t extensionLength = 0;
        uint8_t transportOffset = 0;
        // The last packet sent ended a frame (its marker was set), and that frame's timestamp.
        bool betweenFrames = false;
        uint32_t lastTimestamp = 0;
    };

    void buildExtension(Track& t, uint8_t playoutDelayId);
    // The RTP header with the track's next sequence number and its extension block; returns its
    // length.
    size_t writeHeader(Track& t, bool marker, uint32_t timestamp, uint8_t* packet);
    // Under cacheMutex_: writes the next transport-wide number into the packet when the track
    // carries one; returns it, or -1.
    int takeTransportSequence(const Track& t, uint8_t* packet);
    // Under cacheMutex_: the cache slot of the packet, holding its head and nothing else yet; the
    // shared frame the slot held goes to released.
    CacheSlot& cacheSlot(Track& t, const uint8_t* packet, size_t length, size_t headLength,
                         std::shared_ptr<const uint8_t>& released);

    int sendPacket(Track& t, bool marker, uint32_t timestamp, const uint8_t* prefix, size_t prefixLength,
                   const uint8_t* payload, size_t payloadLength, const std::shared_ptr<const uint8_t>& frame);

    // Passed by argument
    Config config_;
    Output* output_;
    // Allocated by this
    Track audio_, video_;
    std::mutex cacheMutex_;           // the caches and the budget are used by the receive thread (NACK)
    int64_t resendBudget_ = 0;        // bytes, under cacheMutex_
    bool haveVideoFloor_ = false;     // forgetVideoBefore was called; under cacheMutex_
    uint16_t videoFloor_ = 0;         // under cacheMutex_
    uint16_t transportSequence_ = 0;  // the next one, under cacheMutex_ (resends take numbers too)
    std::vector<uint8_t> stap_;
};

}  // namespace rtc
