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
    if (prefixLength) memcpy(b + headerLength, prefix, prefixLength);
    memcpy(b + headerLength + prefixLength, payload, payloadLength);
    std::shared_ptr<const uint8_t> released;  // a frame no cache needs any more is freed unlocked
    int transportSequence = -1;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (t.transportOffset) {
            transportSequence = transportSequence_++;
            writeU16(b + t.transportOffset, static_cast<uint16_t>(transportSequence));
        }
        CacheSlot& slot = t.cache[h.sequence % t.cache.size()];
        slot.used = true;
        slot.sequence = h.sequence;
        slot.resent = false;
        resendBudget_ =
            std::min(config_.resendBudgetCeiling,
                     resendBudget_ + static_cast<int64_t>(total) * config_.resendSharePercent / 100);
        slot.length = static_cast<uint16_t>(total);
        slot.headLength = static_cast<uint8_t>(headerLength + prefixLength);
        memcpy(slot.head, b, slot.headLength);
        released = std::move(slot.frame);
        if (frame) {
            slot.frame = frame;
            slot.payload = payload;
            slot.copy.reset();
        } else {
            // Sized to the packet: audio and parameter-set packets are small.
            slot.copy.reset(new uint8_t[payloadLength == 0 ? 1 : payloadLength]);
            memcpy(slot.copy.get(), payload, payloadLength);
            slot.payload = slot.copy.get();
        }
    }
    return output_->protectAndSend(b, static_cast<int>(total), true, transportSequence);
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
        if (slot.resent && nowUs - slot.resentAtUs < config_.resendIntervalUs) return Resend::TooSoon;
        if (resendBudget_ < slot.length) return Resend::OverBudget;
        // Further copies only while the budget keeps room for the next requests after them.
        if (resendBudget_ >= (config_.resendCopies + kResendReserve) * static_cast<int64_t>(slot.length))
            copies = std::max(config_.resendCopies, 1);
        resendBudget_ -= copies * slot.length;
        if (t->transportOffset && slot.headLength >= t->transportOffset + 2) {
            transportOffset = t->transportOffset;
            firstTransportSequence = transportSequence_;
            transportSequence_ = static_cast<uint16_t>(transportSequence_ + copies);
        }
        slot.resent = true;
        slot.resentAtUs = nowUs;
        length = slot.length;
        memcpy(copy, slot.head, slot.headLength);
        memcpy(copy + slot.headLength, slot.payload, slot.length - slot.headLength);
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
        if (output_->protectAndSend(packet, length, false, transportSequence) != 0) {
            rill_log_line(RILL_LOG_ERROR, "raw send");
            return Resend::Failed;
        }
    }
    return Resend::Sent;
}

}  // namespace rtc
