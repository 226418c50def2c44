#include "engine/rtc/rtp_sender.h"

#include <algorithm>
#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rtc_bytes.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

// The packet buffers of one publishing thread, used round-robin; pages are touched only as
// buffers are first used.
struct PacketPool {
    explicit PacketPool(size_t buffers)
        : bytes(new uint8_t[buffers * RtpSender::kBufferSize]), count(buffers) {}
    uint8_t* next() {
        uint8_t* b = bytes.get() + nextBuffer * RtpSender::kBufferSize;
        nextBuffer = (nextBuffer + 1) % count;
        return b;
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t count, nextBuffer = 0;
};

uint8_t* nextPoolBuffer(bool video) {
    thread_local PacketPool videoPool(RtpSender::kVideoPoolBuffers);
    thread_local PacketPool audioPool(RtpSender::kAudioPoolBuffers);
    return video ? videoPool.next() : audioPool.next();
}

// The plan of the NAL unit being sent, scratch of the publishing thread.
H264Piece* h264Pieces() {
    thread_local std::vector<H264Piece> pieces(kMaxH264Pieces);
    return pieces.data();
}

}  // namespace

RtpSender::RtpSender(const Config& config, Output* output)
    : config_(config), output_(output), stap_(kMaxRtpPacket) {
    audio_.ssrc = config.audioSsrc;
    audio_.payloadType = config.audioPayloadType;
    audio_.cache.resize(config.audioCacheSize);
    video_.ssrc = config.videoSsrc;
    video_.payloadType = config.videoPayloadType;
    video_.video = true;
    video_.cache.resize(config.videoCacheSize);
    buildExtension(audio_, 0);
    buildExtension(video_, config.videoPlayoutDelayId);
}

void RtpSender::buildExtension(Track& t, uint8_t playoutDelayId) {
    // RFC 8285 one-byte form: 0xBEDE, the count of words of elements, then the elements, each a
    // byte of id and length less one before its data, zero bytes padding the last word.
    const bool playout = playoutDelayId >= 1 && playoutDelayId <= 14;
    const bool transport = config_.transportSequenceId >= 1 && config_.transportSequenceId <= 14;
    if (!playout && !transport) return;
    uint8_t* e = t.extension;
    size_t at = 4;
    if (playout) {
        // Minimum and maximum delay, 12 bits each.
        e[at++] = static_cast<uint8_t>(playoutDelayId << 4 | 2);
        e[at++] = static_cast<uint8_t>(kPlayoutDelayMinimum >> 4);
        e[at++] = static_cast<uint8_t>((kPlayoutDelayMinimum & 0x0F) << 4 | kPlayoutDelayMaximum >> 8);
        e[at++] = static_cast<uint8_t>(kPlayoutDelayMaximum & 0xFF);
    }
    if (transport) {
        e[at++] = static_cast<uint8_t>(config_.transportSequenceId << 4 | 1);
        t.transportOffset = static_cast<uint8_t>(kRtpHeaderSize + at);
        at += 2;  // the number itself, written as each packet goes out
    }
    while (at % 4 != 0) e[at++] = 0;
    e[0] = 0xBE;
    e[1] = 0xDE;
    e[2] = 0;
    e[3] = static_cast<uint8_t>((at - 4) / 4);
    t.extensionLength = static_cast<uint8_t>(at);
}

size_t RtpSender::writeHeader(Track& t, bool marker, uint32_t timestamp, uint8_t* b) {
    RtpHeader h;
    h.marker = marker;
    h.payloadType = t.payloadType;
    h.sequence = t.sequence++;
    h.timestamp = timestamp;
    h.ssrc = t.ssrc;
    writeRtpHeader(b, h);
    if (t.extensionLength) {
        b[0] |= 0x10;
        memcpy(b + kRtpHeaderSize, t.extension, t.extensionLength);
    }
    return kRtpHeaderSize + t.extensionLength;
}

int RtpSender::sendPacket(Track& t, bool marker, uint32_t timestamp, const uint8_t* prefix,
                          size_t prefixLength, const uint8_t* payload, size_t payloadLength,
                          const std::shared_ptr<const uint8_t>& frame) {
    const size_t headerLength = kRtpHeaderSize + t.extensionLength;
    const size_t total = headerLength + prefixLength + payloadLength;
    if (total > kMaxRtpPacket || prefixLength > 2) {
        rill_log_error_code(RTC_ERROR_BUFFER, "requires %d bytes", static_cast<int>(total));
        return rill_log_error_code(RTC_ERROR_BUFFER, "rtp payload(%d) encode packet fail", t.payloadType);
    }
    uint8_t* b = nextPoolBuffer(t.video);
    writeHeader(t, marker, timestamp, b);
    t.betweenFrames = marker;
    t.lastTimestamp = timestamp;
    if (prefixLength) memcpy(b + headerLength, prefix, prefixLength);
    memcpy(b + headerLength + prefixLength, payload, payloadLength);
    std::shared_ptr<const uint8_t> released;  // a frame no cache needs any more is freed unlocked
    int transportSequence = -1;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        transportSequence = takeTransportSequence(t, b);
        CacheSlot& slot = cacheSlot(t, b, total, headerLength + prefixLength, released);
        resendBudget_ =
            std::min(config_.resendBudgetCeiling,
                     resendBudget_ + static_cast<int64_t>(total) * config_.resendSharePercent / 100);
        if (frame) {
            slot.frame = frame;
            slot.payload = payload;
        } else {
            // Sized to the packet: audio and parameter-set packets are small.
            slot.copy.reset(new uint8_t[payloadLength == 0 ? 1 : payloadLength]);
            memcpy(slot.copy.get(), payload, payloadLength);
            slot.payload = slot.copy.get();
        }
    }
    return output_->protectAndSend(b, static_cast<int>(total), PacketKind::Media, transportSequence);
}

int RtpSender::takeTransportSequence(const Track& t, uint8_t* packet) {
    if (!t.transportOffset) return -1;
    const int number = transportSequence_++;
    writeU16(packet + t.transportOffset, static_cast<uint16_t>(number));
    return number;
}

RtpSender::CacheSlot& RtpSender::cacheSlot(Track& t, const uint8_t* packet, size_t length, size_t headLength,
                                           std::shared_ptr<const uint8_t>& released) {
    const uint16_t sequence = readU16(packet + 2);
    CacheSlot& slot = t.cache[sequence % t.cache.size()];
    // A floor a whole cache behind the newest packet is behind every cached one, and serial
    // comparison with it would soon wrap.
    if (&t == &video_ && haveVideoFloor_ && static_cast<uint16_t>(sequence - videoFloor_) > t.cache.size())
        haveVideoFloor_ = false;
    slot.used = true;
    slot.sequence = sequence;
    slot.resent = false;
    slot.padding = false;
    slot.length = static_cast<uint16_t>(length);
    slot.headLength = static_cast<uint8_t>(headLength);
    memcpy(slot.head, packet, headLength);
    released = std::move(slot.frame);
    slot.frame.reset();
    slot.copy.reset();
    slot.payload = nullptr;
    return slot;
}

size_t RtpSender::sendPadding(size_t budgetBytes, size_t maxPackets) {
    Track& t = video_;
    if (!t.betweenFrames) return 0;
    const size_t headerLength = kRtpHeaderSize + t.extensionLength;
    const size_t total = headerLength + kPaddingSize;
    size_t sent = 0;
    for (size_t i = 0; i < maxPackets && budgetBytes - sent >= total; ++i) {
        // Sent at once, so no pool buffer: the pools belong to the publishing thread.
        uint8_t b[kBufferSize];
        writeHeader(t, false, t.lastTimestamp, b);
        b[0] |= 0x20;
        memset(b + headerLength, 0, kPaddingSize - 1);
        b[total - 1] = static_cast<uint8_t>(kPaddingSize);
        std::shared_ptr<const uint8_t> released;
        int transportSequence = -1;
        {
            // Cached as padding, so that a NACK for it resends padding. It adds nothing to the
            // resend budget: only media does.
            std::lock_guard<std::mutex> lock(cacheMutex_);
            transportSequence = takeTransportSequence(t, b);
            cacheSlot(t, b, total, headerLength, released).padding = true;
        }
        if (output_->protectAndSend(b, static_cast<int>(total), PacketKind::Padding, transportSequence) != 0)
            break;
        sent += total;
    }
    return sent;
}

int RtpSender::sendOpus(const uint8_t* frame, size_t length, uint32_t timestamp) {
    if (!frame || length == 0) return RTC_ERROR_ARGUMENT;
    int r = sendPacket(audio_, true, timestamp, nullptr, 0, frame, length, nullptr);
    if (r != 0) rill_log_line(RILL_LOG_ERROR, "encode packet");
    return r;
}

int RtpSender::sendH264(const uint8_t* nal, size_t length, uint32_t timestamp,
                        const std::shared_ptr<const uint8_t>& frame) {
    if (!nal || length == 0) {
        rill_log_error_code(RTC_ERROR_BUFFER, "requires %d bytes", static_cast<int>(length));
        return RTC_ERROR_BUFFER;
    }
    const uint8_t* const end = nal + length;
    const uint8_t* unit = nal;
    while (unit < end) {
        // A unit ends where the next start code ("00 00 01", a 4-byte one with its leading zero)
        // begins: emulation prevention keeps that pattern out of every unit.
        const uint8_t* next = end;
        const uint8_t* unitEnd = end;
        for (const uint8_t* p = unit; p + 3 <= end; ++p) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
                next = p + 3;
                unitEnd = p > unit && p[-1] == 0 ? p - 1 : p;
                break;
            }
        }
        const bool last = next == end;
        if (unitEnd > unit) {
            const size_t unitLength = static_cast<size_t>(unitEnd - unit);
            H264Piece* pieces = h264Pieces();
            const size_t count = planH264(unit, unitLength, pieces, kMaxH264Pieces);
            if (count == 0) {
                rill_log_error_code(RTC_ERROR_BUFFER, "requires %d bytes", static_cast<int>(unitLength));
                return RTC_ERROR_BUFFER;
            }
            for (size_t i = 0; i < count; ++i) {
                const H264Piece& p = pieces[i];
                int r = sendPacket(video_, last && p.marker, timestamp, p.prefix, p.prefixLength, p.data,
                                   p.length, frame);
                if (r != 0) {
                    rill_log_line(RILL_LOG_ERROR, count == 1 ? "package single nalu" : "package fu-a");
                    return r;  // the frame's remaining packets are not sent
                }
            }
        }
        unit = next;
    }
    return 0;
}

int RtpSender::sendParameterSets(const uint8_t* sequenceHeader, size_t length, uint32_t timestamp) {
    const size_t n = writeStapAFromSequenceHeader(sequenceHeader, length, stap_.data(), stap_.size());
    if (n == 0)
        return rill_log_error_code(RTC_ERROR_BUFFER, "rtp payload(%d) encode packet fail",
                                   video_.payloadType);
    return sendPacket(video_, false, timestamp, nullptr, 0, stap_.data(), n, nullptr);
}

void RtpSender::forgetVideoBefore(uint16_t sequence) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    haveVideoFloor_ = true;
    videoFloor_ = sequence;
}

RtpSender::Resend RtpSender::resend(uint32_t mediaSsrc, uint16_t sequence, int64_t nowUs) {
    Track* t = mediaSsrc == video_.ssrc ? &video_ : mediaSsrc == audio_.ssrc ? &audio_ : nullptr;
    if (!t) return Resend::NotCached;
    uint8_t copy[kBufferSize];
    int length = 0;
    int copies = 1;
    size_t transportOffset = 0;
    uint16_t firstTransportSequence = 0;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        CacheSlot& slot = t->cache[sequence % t->cache.size()];
        if (!slot.used || slot.sequence != sequence) return Resend::NotCached;
        if (t == &video_ && haveVideoFloor_ &&
            static_cast<int16_t>(static_cast<uint16_t>(sequence - videoFloor_)) < 0)
            return Resend::Superseded;
        if (slot.resent && nowUs - slot.resentAtUs < config_.resendIntervalUs) return Resend::TooSoon;
        // Lost padding is resent only to close the viewer's gap in the sequence numbers, and
        // likely into a queue a probe overfilled: one copy, a single byte of padding.
        const int resendLength = slot.padding ? slot.headLength + 1 : slot.length;
        if (resendBudget_ < resendLength) return Resend::OverBudget;
        // Further copies only while the budget keeps room for the next requests after them.
        if (!slot.padding &&
            resendBudget_ >= (config_.resendCopies + kResendReserve) * static_cast<int64_t>(slot.length))
            copies = std::max(config_.resendCopies, 1);
        resendBudget_ -= copies * resendLength;
        if (t->transportOffset && slot.headLength >= t->transportOffset + 2) {
            transportOffset = t->transportOffset;
            firstTransportSequence = transportSequence_;
            transportSequence_ = static_cast<uint16_t>(transportSequence_ + copies);
        }
        slot.resent = true;
        slot.resentAtUs = nowUs;
        length = resendLength;
        memcpy(copy, slot.head, slot.headLength);
        if (slot.padding) {
            copy[length - 1] = 1;  // the padding count, itself included
        } else {
            memcpy(copy + slot.headLength, slot.payload, slot.length - slot.headLength);
        }
    }
    rill_log_text(RILL_LOG_TRACE, "\nsendlostsn=%hu,", sequence);
    uint8_t clear[kBufferSize];  // protection works in place
    for (int i = 0; i < copies; ++i) {
        uint8_t* packet = i + 1 < copies ? clear : copy;
        if (i + 1 < copies) memcpy(clear, copy, length);
        int transportSequence = -1;
        if (transportOffset) {
            transportSequence = static_cast<uint16_t>(firstTransportSequence + i);
            writeU16(packet + transportOffset, static_cast<uint16_t>(transportSequence));
        }
        if (output_->protectAndSend(packet, length, PacketKind::Resend, transportSequence) != 0) {
            rill_log_line(RILL_LOG_ERROR, "raw send");
            return Resend::Failed;
        }
    }
    return Resend::Sent;
}

}  // namespace rtc
