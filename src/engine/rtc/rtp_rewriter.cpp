/*
 * Ties each active rung to the output through two offsets fixed at a switch: one between the
 * widened source and output sequence numbers, and one 32-bit timestamp offset. rewrite checks the
 * header, then switches or filters by rung, patches the packet and records the mapping in a
 * power-of-two ring that lookup reads.
 */
#include "engine/rtc/rtp_rewriter.h"

#include <algorithm>

#include "engine/rtc/rtc_bytes.h"

namespace rtc {

namespace {

size_t historySlots(size_t wanted) {
    // Doubles up to the wanted size, capped at 32,768: 1,000 gives 1,024 and 0 gives 16. A power
    // of two lets indexes be masked.
    size_t n = 16;
    while (n < wanted && n < 32768) n *= 2;
    return n;
}

}  // namespace

RtpRewriter::RtpRewriter(const Config& config)
    : config_(config), history_(historySlots(config.historySize)) {}

void RtpRewriter::setTarget(size_t rung) {
    // Targeting the active rung, or kNone, cancels a pending move.
    target_ = rung == active_ ? kNone : rung;
}

RtpRewriter::Result RtpRewriter::rewrite(size_t rung, uint8_t* packet, size_t length, bool keyFrameStart,
                                         int64_t nowUs) {
    constexpr size_t kFixedHeader = 12;
    // Checks version 2 and a length that covers the CSRC list.
    if (!packet || length < kFixedHeader || (packet[0] >> 6) != 2 ||
        length < kFixedHeader + 4 * static_cast<size_t>(packet[0] & 0x0F))
        return Result::Drop;
    const uint16_t sequence = readU16(packet + 2);
    const uint32_t timestamp = readU32(packet + 4);

    Result result = Result::Forward;
    int64_t widened;
    if (rung == target_ && target_ != kNone && keyFrameStart) {
        active_ = rung;
        target_ = kNone;
        widened = sourceStart_ = sourceHighest_ = 0x10000 + static_cast<int64_t>(sequence);
        // Output continues right after the highest number sent. Widening starts at 0x10000 so that
        // packets which are older than these numbers stay positive.
        outputStart_ = sentAny_ ? outputHighest_ + 1 : 0x10000 + static_cast<int64_t>(config_.firstSequence);
        uint32_t first = config_.firstTimestamp;
        if (sentAny_) {
            const int64_t elapsedUs = std::max<int64_t>(nowUs - newestTimestampUs_, 0);
            // After 33 ms at 90,000 Hz this gives 2,970 ticks past the newest timestamp sent.
            const int64_t ticks = elapsedUs * static_cast<int64_t>(config_.clockRate) / 1000000;
            first = newestTimestamp_ + static_cast<uint32_t>(std::max<int64_t>(ticks, 1));
        }
        timestampOffset_ = first - timestamp;
        result = Result::Switched;
    } else {
        if (rung != active_ || active_ == kNone) return Result::Drop;
        // The signed 16-bit difference widens any number within 32,768 of the highest: a highest
        // of 0x1FFFE and sequence 1 give 0x20001.
        widened = sourceHighest_ + static_cast<int16_t>(sequence - static_cast<uint16_t>(sourceHighest_));
        if (widened < sourceStart_) return Result::Drop;  // sent before the switch
        sourceHighest_ = std::max(sourceHighest_, widened);
    }

    const int64_t output = widened - sourceStart_ + outputStart_;
    const uint16_t outputSequence = static_cast<uint16_t>(output);
    const uint32_t outputTimestamp = timestamp + timestampOffset_;
    outputHighest_ = std::max(outputHighest_, output);
    // Newer in 32-bit wrapping order, so a resend or a reordered packet does not move it back.
    if (!sentAny_ || static_cast<int32_t>(outputTimestamp - newestTimestamp_) > 0) {
        newestTimestamp_ = outputTimestamp;
        newestTimestampUs_ = nowUs;
    }
    sentAny_ = true;

    if (config_.payloadType >= 0)
        packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | (config_.payloadType & 0x7F));
    writeU16(packet + 2, outputSequence);
    writeU32(packet + 4, outputTimestamp);
    writeU32(packet + 8, config_.ssrc);

    // An entry overwritten by a later number makes lookup fail for the older number, since lookup
    // checks the stored output number.
    Entry& e = history_[outputSequence & (history_.size() - 1)];
    e.used = true;
    e.output = outputSequence;
    e.source = sequence;
    e.rung = rung;
    return result;
}

bool RtpRewriter::lookup(uint16_t outputSequence, Source& source) const {
    const Entry& e = history_[outputSequence & (history_.size() - 1)];
    if (!e.used || e.output != outputSequence) return false;
    source.rung = e.rung;
    source.sequence = e.source;
    return true;
}

}  // namespace rtc
