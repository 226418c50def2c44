/*
 * Receives unprotected RTP, hands audio payloads straight to the listener and rebuilds H.264 video
 * from a cache indexed by widened sequence number. onRtp strips the header and padding and routes
 * packets by payload type and SSRC. onVideo records gaps as awaited, NACKs them, stores the
 * payload and calls assemble, which walks frames from frameStart_ and turns each complete one into
 * Annex B through emitFrame. onTimer lets expire re-ask for or give up awaited packets, and builds
 * reports from the Reception records and the times onSenderReport keeps.
 */
#include "engine/rtc/rtp_receiver.h"

#include <algorithm>
#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rtcp_packets.h"
#include "engine/rtc/rtp_packetizer.h"

namespace rtc {

namespace {

// Written before each NAL unit that emitFrame outputs.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// The widened sequence number closest to the highest one seen.
uint64_t widenNear(uint64_t highest, uint16_t sequence) {
    // Tries the sequence in highest's block of 65,536, in the next block and in the previous one,
    // and keeps the closest; a tie keeps the earlier candidate. With highest 0x1_0000_FFF0 and
    // sequence 5, the candidates lie 65,515, 21 and 131,051 away, so 0x1_0001_0005 wins as a
    // forward wrap.
    const uint64_t cycle = highest & ~uint64_t{0xFFFF};
    uint64_t candidates[3] = {cycle + sequence, cycle + 0x10000 + sequence,
                              cycle >= 0x10000 ? cycle - 0x10000 + sequence : cycle + sequence};
    uint64_t best = candidates[0];
    auto distance = [&](uint64_t v) { return v > highest ? v - highest : highest - v; };
    for (uint64_t c : candidates)
        if (distance(c) < distance(best)) best = c;
    return best;
}

}  // namespace

RtpReceiver::RtpReceiver(const Config& config, Listener* listener)
    : config_(config),
      listener_(listener),
      slots_(new Slot[kVideoSlots]),
      missing_(new Missing[kVideoSlots]) {}

void RtpReceiver::onRtp(const uint8_t* data, size_t length, int64_t nowUs) {
    RtpHeader h;
    size_t headerLength = 0;
    if (!readRtpHeader(data, length, h, &headerLength)) return;
    size_t payloadLength = length - headerLength;
    // The padding count must be at least one and fit in the payload, or the whole packet is
    // dropped.
    if (data[0] & 0x20) {
        // The last byte counts the padding, itself included.
        const size_t padding = data[length - 1];
        if (padding == 0 || padding > payloadLength) return;
        payloadLength -= padding;
    }
    const uint8_t* payload = data + headerLength;
    // With no remote audio SSRC configured, any SSRC of the audio payload type is delivered, but
    // only the first SSRC seen feeds the reception statistics.
    if (h.payloadType == config_.audioPayloadType &&
        (config_.remoteAudioSsrc == 0 || h.ssrc == config_.remoteAudioSsrc)) {
        Reception& a = audioReception_;
        if (!a.started) {
            a.started = true;
            a.ssrc = h.ssrc;
            // Start well above zero so that reordered packets before the first one still widen.
            a.base = a.highest = (uint64_t{1} << 32) + h.sequence;
        }
        if (h.ssrc == a.ssrc) {
            const uint64_t seq = widenNear(a.highest, h.sequence);
            if (seq > a.highest) a.highest = seq;
            ++a.received;
        }
        if (payloadLength == 0) return;
        RtcReceivedFrame f;
        // Converts the 48 kHz RTP clock to microseconds: 960 ticks give 20,000 µs. The timestamp
        // is not rebased.
        f.pts = static_cast<int64_t>(h.timestamp) * 1000 / 48;
        f.payload = payload;
        f.length = payloadLength;
        listener_->onReceivedFrame(f);
        return;
    }
    if (h.payloadType != config_.videoPayloadType) return;
    // This also lets PLIs go out, since sendPli needs a remote SSRC.
    if (config_.remoteVideoSsrc == 0) config_.remoteVideoSsrc = h.ssrc;
    if (h.ssrc != config_.remoteVideoSsrc) return;  // retransmission or FEC streams are not used
    onVideo(h.sequence, h.marker, h.timestamp, payload, payloadLength, nowUs);
}

uint64_t RtpReceiver::widen(uint16_t sequence) {
    return widenNear(highest_, sequence);
}

void RtpReceiver::onVideo(uint16_t sequence, bool marker, uint32_t timestamp, const uint8_t* payload,
                          size_t length, int64_t nowUs) {
    if (length > kSlotPayload) return;
    // A padding-only packet (a sender's bandwidth probe) takes a sequence number of its own: it
    // is kept as an empty packet of no frame, so that it leaves no gap to ask for. Before the
    // first media packet it tells nothing.
    if (length == 0) {
        if (!started_) return;
        marker = false;
    }
    // Runs on every packet while a key frame is needed; sendPli keeps it to one PLI per 100 ms.
    if (!haveKeyFrame_ || needKeyFrame_) sendPli(nowUs);
    uint64_t seq;
    if (!started_) {
        started_ = true;
        // Start well above zero so that reordered packets before the first one still widen.
        highest_ = base_ = frameStart_ = seq = (uint64_t{1} << 32) + sequence;
    } else {
        seq = widen(sequence);
    }
    // Outside the 1,024-slot window behind highest_, or part of a frame that was already delivered
    // or dropped.
    if (seq + kVideoSlots <= highest_ || seq < frameStart_) return;  // too old
    ++received_;
    if (seq > highest_) {
        // With highest_ at 100 and seq at 105, packets 101 to 104 become awaited and are NACKed at
        // once.
        if (seq - highest_ > 1) {
            // startOver makes seq the first packet of the next frame; highest_ is then set to seq
            // below.
            if (seq - highest_ >= kVideoSlots || missingCount_ + (seq - highest_ - 1) > kMaxAwaited) {
                // A jump beyond the cache, or more loss than resends can mend.
                rill_log_text(RILL_LOG_TRACE, "\nvideo loss of %llu packets: asking for a key frame",
                              static_cast<unsigned long long>(seq - highest_ - 1));
                startOver(seq, nowUs);
            } else {
                std::vector<uint16_t> lost;
                for (uint64_t m = highest_ + 1; m < seq; ++m) {
                    await(m, nowUs);
                    lost.push_back(static_cast<uint16_t>(m));
                }
                rill_log_text(RILL_LOG_TRACE, "\nNACK: update seq=%u, nack range [%u, %u]",
                              static_cast<unsigned>(sequence), static_cast<unsigned>(lost.front()),
                              static_cast<unsigned>(lost.back()));
                sendNack(lost);
            }
        }
        highest_ = seq;
    } else if (stopAwaiting(seq)) {
        rill_log_text(RILL_LOG_TRACE, "\nreceive nack seq=%hu", sequence);
    }
    // The widened sequence stored here lets assemble tell a current packet from one that is 1,024
    // older.
    Slot& slot = slots_[seq % kVideoSlots];
    slot.used = true;
    slot.marker = marker;
    slot.sequence = seq;
    slot.timestamp = timestamp;
    slot.length = static_cast<uint16_t>(length);
    memcpy(payloadForWriting(seq), payload, length);
    assemble(nowUs);
}

uint8_t* RtpReceiver::payloadForWriting(uint64_t sequence) {
    std::unique_ptr<uint8_t[]>& block = payloadBlocks_[sequence % kVideoSlots / kSlotsPerBlock];
    if (!block) block.reset(new uint8_t[kSlotsPerBlock * kSlotPayload]);
    return const_cast<uint8_t*>(payloadOf(sequence));  // the block is this receiver's own
}

void RtpReceiver::assemble(int64_t nowUs) {
    // Emits frames in order. It stops at a frame that still waits for an awaited packet or whose
    // marker has not arrived.
    while (frameStart_ <= highest_) {
        Slot& first = slots_[frameStart_ % kVideoSlots];
        if (first.used && first.sequence == frameStart_ && first.length == 0) {
            // Padding between frames: the next frame starts after it.
            first.used = false;
            stopAwaiting(frameStart_++);
            continue;
        }
        // Find the end of the frame that starts at frameStart_.
        uint64_t end = frameStart_;
        bool complete = true, abandoned = false;
        // Scans on to the marker past any holes, so the frame's extent is known even when it is
        // not emitted.
        for (;; ++end) {
            if (end > highest_) return;  // its last packet has not arrived
            // A frame may take at most 1,023 packets; a longer run without a marker is dropped
            // whole.
            if (end - frameStart_ >= kVideoSlots - 1) {
                rill_log_line(RILL_LOG_ERROR,
                              "the cache is mess. the packet count of video frame is more than %u",
                              static_cast<unsigned>(kVideoSlots - 1));
                rill_log_line(RILL_LOG_ERROR, "video cache is overflow");
                abandoned = true;
                break;
            }
            const Slot& s = slots_[end % kVideoSlots];
            if (!s.used || s.sequence != end) {
                complete = false;
                // A hole whose packet is still awaited only delays the frame. A hole that expire
                // gave up on dooms it.
                if (!awaited(end)) abandoned = true;  // given up on
                continue;
            }
            if (s.marker) break;
        }
        // A failed emit only marks that a key frame is needed, and the next packet's sendPli asks
        // for it. An abandoned frame asks at once.
        if (complete && !abandoned) {
            if (!emitFrame(frameStart_, end)) needKeyFrame_ = true;
        } else if (!abandoned) {
            return;  // wait for retransmissions
        } else {
            needKeyFrame_ = true;
            sendPli(nowUs);
        }
        // With frameStart_ moved past end, late packets of this frame are then dropped as too old.
        for (uint64_t s = frameStart_; s <= end && s <= highest_; ++s) {
            slots_[s % kVideoSlots].used = false;
            stopAwaiting(s);
        }
        frameStart_ = end + 1;
    }
}

bool RtpReceiver::emitFrame(uint64_t first, uint64_t last) {
    // frame_ is reused for every frame, so the payload handed to the listener is valid only during
    // onReceivedFrame.
    frame_.clear();
    bool key = false, broken = false;
    auto append = [&](const uint8_t* p, size_t n) {
        if (frame_.size() + n > kMaxFrame) {
            rill_log_line(RILL_LOG_ERROR, "frame size is too large.size=%d",
                          static_cast<int>(frame_.size() + n));
            broken = true;
            return;
        }
        frame_.insert(frame_.end(), p, p + n);
    };
    bool inFragment = false;
    for (uint64_t seq = first; seq <= last && !broken; ++seq) {
        const Slot& s = slots_[seq % kVideoSlots];
        const uint8_t* p = payloadOf(seq);
        const size_t n = s.length;
        if (n == 0) continue;  // padding
        const uint8_t type = p[0] & 0x1F;
        // Single NAL unit packets; type 5 is an IDR slice and makes the frame a key frame.
        if (type >= 1 && type <= 23) {
            if (type == 5) key = true;
            append(kStartCode, 4);
            append(p, n);
        } else if (type == kH264StapA) {
            // Each unit after the one-byte STAP-A header is a 16-bit big-endian size followed by
            // the NAL unit. A zero size, or one that runs past the payload, breaks the frame; a
            // single trailing byte is ignored.
            size_t pos = 1;
            while (pos + 2 <= n) {
                const size_t len = static_cast<size_t>(p[pos] << 8 | p[pos + 1]);
                pos += 2;
                if (len == 0 || len > n - pos) {
                    broken = true;
                    break;
                }
                if ((p[pos] & 0x1F) == 5) key = true;
                append(kStartCode, 4);
                append(p + pos, len);
                pos += len;
            }
        } else if (type == kH264FuA && n >= 2) {
            const bool start = (p[1] & 0x80) != 0;
            // Takes F and NRI from the indicator and the type from the FU header: indicator 0x7C
            // with FU header 0x85 gives 0x65, an IDR slice.
            const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
            if (start) {
                if ((header & 0x1F) == 5) key = true;
                append(kStartCode, 4);
                append(&header, 1);
                inFragment = true;
            } else if (!inFragment) {
                broken = true;
                break;
            }
            append(p + 2, n - 2);
            if (p[1] & 0x40) inFragment = false;
        } else {
            // An FU-A shorter than two bytes and every other NAL type break the frame.
            broken = true;
        }
    }
    if (broken || frame_.empty()) return false;
    if (key) haveKeyFrame_ = true;
    // Returning true keeps a withheld frame from counting as a failure. Frames are withheld until
    // the first key frame, and every non-key frame is withheld while a key frame is needed.
    if (!haveKeyFrame_ || (needKeyFrame_ && !key)) return true;  // undecodable until a key frame
    needKeyFrame_ = false;
    RtcReceivedFrame f;
    f.video = true;
    f.frameType = key ? RILL_FRAME_KEY : RILL_FRAME_ORDINARY;
    // Converts the 90 kHz clock to microseconds: 90,000 ticks give 1,000,000 µs.
    f.pts = static_cast<int64_t>(slots_[first % kVideoSlots].timestamp) * 100 / 9;
    f.payload = frame_.data();
    f.length = frame_.size();
    ++framesDelivered_;
    listener_->onReceivedFrame(f);
    return true;
}

void RtpReceiver::sendPli(int64_t nowUs) {
    // Because lastPli_ starts 100 ms back, a PLI is allowed from time zero.
    if (config_.remoteVideoSsrc == 0 || nowUs - lastPli_ < kPliInterval) return;
    lastPli_ = nowUs;
    uint8_t p[12 + 16];
    // Sender and media SSRC are both the remote video SSRC, as the sending peers expect.
    size_t n = writePli(p, 12, config_.remoteVideoSsrc, config_.remoteVideoSsrc);
    if (n == 0)
        rill_log_line(RILL_LOG_ERROR, "fail to packet key frame");
    else
        listener_->sendRtcp(p, n);
}

void RtpReceiver::startOver(uint64_t seq, int64_t nowUs) {
    stopAwaitingAll();
    for (size_t i = 0; i < kVideoSlots; ++i) slots_[i].used = false;
    frameStart_ = seq;
    needKeyFrame_ = true;
    sendPli(nowUs);
}

void RtpReceiver::sendNack(const std::vector<uint16_t>& lost) {
    uint8_t p[1200 + 16];
    size_t n = writeNack(p, 1200, config_.localSsrc, config_.remoteVideoSsrc, lost);
    if (n) listener_->sendRtcp(p, n);
}

void RtpReceiver::await(uint64_t sequence, int64_t nowUs) {
    Missing& m = missing_[sequence % kVideoSlots];
    if (missingCount_ == 0 || sequence < lowestAwaited_) lowestAwaited_ = sequence;
    // A record already active at this index, for a number 1,024 older, is replaced without
    // counting it twice. asked starts at 1 to count the caller's NACK.
    if (!m.active) ++missingCount_;
    m = Missing{true, sequence, nowUs, nowUs, 1};
}

bool RtpReceiver::stopAwaiting(uint64_t sequence) {
    if (!awaited(sequence)) return false;
    missing_[sequence % kVideoSlots].active = false;
    --missingCount_;
    return true;
}

void RtpReceiver::stopAwaitingAll() {
    for (size_t i = 0; i < kVideoSlots; ++i) missing_[i].active = false;
    missingCount_ = 0;
}

bool RtpReceiver::expire(int64_t nowUs) {
    if (missingCount_ == 0) return false;
    std::vector<uint16_t> again;
    // Oldest first, from the lowest awaited packet until every record was seen; a record left
    // from before the cache moved past it is dropped.
    const size_t records = missingCount_;
    size_t seen = 0;
    bool haveLowest = false, gaveUp = false;
    const uint64_t windowStart = highest_ + 1 - kVideoSlots;
    for (uint64_t seq = std::max(windowStart, lowestAwaited_); seq <= highest_ && seen < records; ++seq) {
        Missing& m = missing_[seq % kVideoSlots];
        if (!m.active) continue;
        ++seen;
        // A record is dropped when it belongs to an older number at this index, is over one second
        // old, or was asked for ten times, the first NACK included.
        if (m.sequence != seq || nowUs - m.firstSeen > kNackMaxAge || m.asked >= kNackRetries) {
            m.active = false;
            --missingCount_;
            gaveUp = true;
            continue;
        }
        if (!haveLowest) {
            haveLowest = true;
            lowestAwaited_ = seq;
        }
        if (nowUs - m.lastAsked >= kNackInterval) {
            m.lastAsked = nowUs;
            ++m.asked;
            again.push_back(static_cast<uint16_t>(seq));
        }
    }
    if (!again.empty()) sendNack(again);
    // Tells onTimer to assemble again, since a frame that waits on a dropped record can now be
    // abandoned.
    return gaveUp;
}

void RtpReceiver::onSenderReport(uint32_t ssrc, uint32_t ntpMiddle, int64_t nowUs) {
    Reception* r = nullptr;
    // An SR from any other SSRC is ignored.
    if (ssrc == config_.remoteVideoSsrc)
        r = &videoReception_;
    else if (ssrc == config_.remoteAudioSsrc || (audioReception_.started && ssrc == audioReception_.ssrc))
        r = &audioReception_;
    if (r == nullptr) return;
    r->lastSr = ntpMiddle;
    r->lastSrArrival = nowUs;
}

void RtpReceiver::onTimer(int64_t nowUs, int64_t wallMicros) {
    // Arrivals assemble on their own; the timer only has to once a frame's hole was given up.
    if (expire(nowUs)) assemble(nowUs);
    if ((!started_ && !audioReception_.started) || nowUs - lastReport_ < 1000000) return;
    lastReport_ = nowUs;
    if (started_) {
        videoReception_.started = true;
        videoReception_.ssrc = config_.remoteVideoSsrc;
        videoReception_.base = base_;
        videoReception_.highest = highest_;
        videoReception_.received = received_;
        sendReport(videoReception_, nowUs, wallMicros);
    }
    if (audioReception_.started) sendReport(audioReception_, nowUs, wallMicros);
}

void RtpReceiver::sendReport(Reception& reception, int64_t nowUs, int64_t wallMicros) {
    ReceptionReport r;
    r.ssrc = reception.ssrc;
    // A base of 2^32+100 and a highest of 2^32+199 expect 100 packets; with 95 received, five are
    // lost. When more arrive than expected, zero is reported.
    const uint64_t expected = reception.highest - reception.base + 1;
    r.cumulativeLost =
        expected > reception.received ? static_cast<int32_t>(expected - reception.received) : 0;
    // Covers only the packets since the last report, in 256ths: 100 expected and 90 received give
    // 10 × 256 / 100 = 25.
    const uint64_t expectedInterval = expected - reception.expectedPrior;
    const uint64_t receivedInterval = reception.received - reception.receivedPrior;
    if (expectedInterval > receivedInterval && expectedInterval > 0)
        r.fractionLost =
            static_cast<uint8_t>(((expectedInterval - receivedInterval) << 8) / expectedInterval);
    reception.expectedPrior = expected;
    reception.receivedPrior = reception.received;
    // Counts cycles from the first sequence number: a first sequence of 65,000 followed by 600
    // more packets gives 65,600, which is cycle 1, sequence 64.
    r.extendedHighestSequence =
        static_cast<uint32_t>((reception.highest - reception.base) + (reception.base & 0xFFFF));
    r.lastSenderReport = reception.lastSr;
    // Given in 1/65,536 s, and only once a sender report has arrived: 500 ms gives 32,768.
    if (reception.lastSrArrival)
        r.delaySinceLastSenderReport =
            static_cast<uint32_t>((nowUs - reception.lastSrArrival) * 65536 / 1000000);
    uint8_t p[32 + 20 + 16];
    size_t n = writeReceiverReport(p, 32, config_.localSsrc, r);
    n += writeXrReceiverReferenceTime(p + n, 20, config_.localSsrc, ntpFromUnixMicros(wallMicros));
    listener_->sendRtcp(p, n);
}

}  // namespace rtc
