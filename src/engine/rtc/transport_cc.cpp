#include "engine/rtc/transport_cc.h"

#include <cstring>

#include "engine/rtc/rtc_bytes.h"

namespace rtc {

namespace {

constexpr size_t kRtpFixedHeader = 12;
constexpr uint16_t kOneByteProfile = 0xBEDE;
constexpr size_t kFeedbackHeader = 20;  // common header, two SSRCs, base, count, reference, fb count

// Where the parts of an RTP packet begin: the header extension block (if any) sits between the
// CSRCs and the payload.
struct RtpLayout {
    size_t csrcEnd = 0;      // end of the CSRC list
    bool extension = false;  // X bit
    uint16_t profile = 0;    // the block's first 16 bits
    size_t blockStart = 0;   // first element byte
    size_t blockEnd = 0;     // end of the block
};

bool layoutOf(const uint8_t* p, size_t length, RtpLayout& l) {
    if (length < kRtpFixedHeader || (p[0] >> 6) != 2) return false;
    l.csrcEnd = kRtpFixedHeader + 4 * static_cast<size_t>(p[0] & 0x0F);
    if (l.csrcEnd > length) return false;
    l.extension = (p[0] & 0x10) != 0;
    size_t headerEnd = l.csrcEnd;
    if (l.extension) {
        if (l.csrcEnd + 4 > length) return false;
        l.profile = readU16(p + l.csrcEnd);
        l.blockStart = l.csrcEnd + 4;
        l.blockEnd = l.blockStart + 4 * static_cast<size_t>(readU16(p + l.csrcEnd + 2));
        if (l.blockEnd > length) return false;
        headerEnd = l.blockEnd;
    }
    if (p[0] & 0x20) {  // the last byte counts the padding, itself included
        const size_t pad = p[length - 1];
        if (pad == 0 || pad > length - headerEnd) return false;
    }
    return true;
}

// Walks the elements of a one-byte block. Returns false when an element runs past the block.
// found: the offset of the element of that id (0 if none) and its length; used: the end of the
// last element (the padding after it is free). A reserved id 15 ends the walk, as the receiver
// would stop reading there; stopped tells so.
struct BlockWalk {
    size_t found = 0;
    size_t foundLength = 0;
    size_t used = 0;
    bool stopped = false;
};

bool walkOneByteBlock(const uint8_t* p, const RtpLayout& l, uint8_t id, BlockWalk& w) {
    w = BlockWalk{};
    w.used = l.blockStart;
    size_t pos = l.blockStart;
    while (pos < l.blockEnd) {
        const uint8_t b = p[pos];
        if (b == 0) {  // padding between or after elements
            ++pos;
            continue;
        }
        const uint8_t elementId = b >> 4;
        const size_t elementLength = static_cast<size_t>(b & 0x0F) + 1;
        if (elementId == 15) {
            w.stopped = true;
            return true;
        }
        if (pos + 1 + elementLength > l.blockEnd) return false;
        if (elementId == id && w.found == 0) {
            w.found = pos;
            w.foundLength = elementLength;
        }
        pos += 1 + elementLength;
        w.used = pos;
    }
    return true;
}

void writeElement(uint8_t* at, uint8_t id, uint16_t sequence) {
    at[0] = static_cast<uint8_t>(id << 4 | 1);  // length field is length - 1
    writeU16(at + 1, sequence);
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The delta symbols of the status chunks.
enum : uint8_t { kNotReceived = 0, kSmallDelta = 1, kLargeDelta = 2, kReservedSymbol = 3 };

}  // namespace

size_t writeTransportSequence(uint8_t* packet, size_t length, size_t capacity, uint8_t id,
                              uint16_t sequence) {
    if (!packet || id < 1 || id > 14 || length > capacity) return 0;
    RtpLayout l;
    if (!layoutOf(packet, length, l)) return 0;
    if (!l.extension) {
        constexpr size_t kBlock = 8;  // profile word and one word with the element and a padding byte
        if (capacity - length < kBlock) return 0;
        memmove(packet + l.csrcEnd + kBlock, packet + l.csrcEnd, length - l.csrcEnd);
        uint8_t* b = packet + l.csrcEnd;
        writeU16(b, kOneByteProfile);
        writeU16(b + 2, 1);
        writeElement(b + 4, id, sequence);
        b[7] = 0;
        packet[0] |= 0x10;
        return length + kBlock;
    }
    if (l.profile != kOneByteProfile) return 0;
    BlockWalk w;
    if (!walkOneByteBlock(packet, l, id, w) || w.stopped) return 0;
    if (w.found) {
        if (w.foundLength != 2) return 0;
        writeU16(packet + w.found + 1, sequence);
        return length;
    }
    if (w.used + 3 <= l.blockEnd) {  // fits in the padding at the end of the block
        writeElement(packet + w.used, id, sequence);
        return length;
    }
    const size_t newBlockEnd = l.blockStart + (w.used + 3 - l.blockStart + 3) / 4 * 4;
    const size_t grow = newBlockEnd - l.blockEnd;
    const size_t words = (newBlockEnd - l.blockStart) / 4;
    if (capacity - length < grow || words > 0xFFFF) return 0;
    memmove(packet + newBlockEnd, packet + l.blockEnd, length - l.blockEnd);
    writeElement(packet + w.used, id, sequence);
    memset(packet + w.used + 3, 0, newBlockEnd - (w.used + 3));
    writeU16(packet + l.csrcEnd + 2, static_cast<uint16_t>(words));
    return length + grow;
}

bool readTransportSequence(const uint8_t* packet, size_t length, uint8_t id, uint16_t& sequence) {
    if (!packet || id < 1 || id > 14) return false;
    RtpLayout l;
    if (!layoutOf(packet, length, l) || !l.extension || l.profile != kOneByteProfile) return false;
    BlockWalk w;
    if (!walkOneByteBlock(packet, l, id, w) || w.found == 0 || w.foundLength != 2) return false;
    sequence = readU16(packet + w.found + 1);
    return true;
}

bool parseTransportFeedback(const uint8_t* data, size_t length, TransportFeedback& out) {
    out.packets.clear();
    if (!data || length < kFeedbackHeader) return false;
    if ((data[0] >> 6) != 2 || (data[0] & 0x1F) != kRtcpTransportFeedbackFormat || data[1] != 205)
        return false;
    size_t end = (static_cast<size_t>(readU16(data + 2)) + 1) * 4;
    if (end > length || end < kFeedbackHeader) return false;
    if (data[0] & 0x20) {  // RTCP padding: the last byte counts it
        const size_t pad = data[end - 1];
        if (pad == 0 || pad > end - kFeedbackHeader) return false;
        end -= pad;
    }
    out.senderSsrc = readU32(data + 4);
    out.mediaSsrc = readU32(data + 8);
    out.baseSequence = readU16(data + 12);
    const size_t count = readU16(data + 14);
    if (count == 0) return false;
    const uint32_t reference =
        static_cast<uint32_t>(data[16]) << 16 | static_cast<uint32_t>(data[17]) << 8 | data[18];
    out.referenceTime = static_cast<int32_t>(reference ^ 0x800000) - 0x800000;  // sign of bit 23
    out.feedbackCount = data[19];

    // The chunks give each packet a symbol; until the deltas are read, a packet's receive time
    // holds its symbol.
    out.packets.reserve(count);
    auto add = [&](uint8_t symbol) {
        TransportFeedback::Packet p;
        p.sequence = static_cast<uint16_t>(out.baseSequence + out.packets.size());
        p.received = symbol != kNotReceived;
        p.receiveTimeUs = symbol;
        out.packets.push_back(p);
    };
    size_t pos = kFeedbackHeader;
    while (out.packets.size() < count) {
        if (pos + 2 > end) return false;
        const uint16_t chunk = readU16(data + pos);
        pos += 2;
        const size_t left = count - out.packets.size();
        if ((chunk & 0x8000) == 0) {  // run length: T=0, 2-bit symbol, 13-bit run
            const uint8_t symbol = static_cast<uint8_t>(chunk >> 13 & 3);
            const size_t run = chunk & 0x1FFF;
            if (run == 0 || symbol == kReservedSymbol) return false;
            for (size_t i = 0; i < run && i < left; ++i) add(symbol);
        } else if ((chunk & 0x4000) == 0) {  // status vector of 14 one-bit symbols
            for (size_t i = 0; i < 14 && i < left; ++i) add(static_cast<uint8_t>(chunk >> (13 - i) & 1));
        } else {  // status vector of 7 two-bit symbols
            for (size_t i = 0; i < 7 && i < left; ++i) {
                const uint8_t symbol = static_cast<uint8_t>(chunk >> (12 - 2 * i) & 3);
                if (symbol == kReservedSymbol) return false;
                add(symbol);
            }
        }
    }
    int64_t time = static_cast<int64_t>(out.referenceTime) * kFeedbackReferenceUnitUs;
    for (auto& p : out.packets) {
        if (!p.received) continue;
        if (p.receiveTimeUs == kSmallDelta) {
            if (pos + 1 > end) return false;
            time += static_cast<int64_t>(data[pos]) * kFeedbackDeltaUnitUs;
            pos += 1;
        } else {
            if (pos + 2 > end) return false;
            time += static_cast<int64_t>(static_cast<int16_t>(readU16(data + pos))) * kFeedbackDeltaUnitUs;
            pos += 2;
        }
        p.receiveTimeUs = time;
    }
    if (end - pos > 3) return false;  // more than the zero padding to a whole word
    return true;
}

size_t writeTransportFeedback(uint8_t* out, size_t capacity, const TransportFeedback& fb) {
    const auto& packets = fb.packets;
    const size_t count = packets.size();
    if (!out || count == 0 || count > 0xFFFF) return 0;
    if (fb.referenceTime < -0x800000 || fb.referenceTime > 0x7FFFFF) return 0;

    // Symbols and deltas first: the chunks depend on which deltas need two bytes.
    std::vector<uint8_t> symbols(count);
    std::vector<int16_t> deltas;
    int64_t time = static_cast<int64_t>(fb.referenceTime) * kFeedbackReferenceUnitUs;
    for (size_t i = 0; i < count; ++i) {
        const auto& p = packets[i];
        if (p.sequence != static_cast<uint16_t>(fb.baseSequence + i)) return 0;
        if (!p.received) {
            symbols[i] = kNotReceived;
            continue;
        }
        const int64_t ticks =
            floorDiv(p.receiveTimeUs - time + kFeedbackDeltaUnitUs / 2, kFeedbackDeltaUnitUs);
        if (ticks < INT16_MIN || ticks > INT16_MAX) return 0;
        symbols[i] = (ticks >= 0 && ticks <= 255) ? kSmallDelta : kLargeDelta;
        deltas.push_back(static_cast<int16_t>(ticks));
        time += ticks * kFeedbackDeltaUnitUs;
    }

    size_t pos = kFeedbackHeader;
    auto put16 = [&](uint16_t v) {
        if (pos + 2 > capacity) return false;
        writeU16(out + pos, v);
        pos += 2;
        return true;
    };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && symbols[i + run] == symbols[i] && run < 0x1FFF) ++run;
        uint16_t chunk = 0;
        if (run >= 14 || i + run == count) {
            chunk = static_cast<uint16_t>(symbols[i] << 13 | run);
            i += run;
        } else {
            bool large = false;
            for (size_t k = i; k < i + 14 && k < count; ++k) large = large || symbols[k] == kLargeDelta;
            if (!large) {
                chunk = 0x8000;
                for (size_t k = 0; k < 14 && i < count; ++k, ++i)
                    chunk = static_cast<uint16_t>(chunk | symbols[i] << (13 - k));
            } else {
                chunk = 0xC000;
                for (size_t k = 0; k < 7 && i < count; ++k, ++i)
                    chunk = static_cast<uint16_t>(chunk | symbols[i] << (12 - 2 * k));
            }
        }
        if (!put16(chunk)) return 0;
    }
    size_t d = 0;
    for (size_t k = 0; k < count; ++k) {
        if (symbols[k] == kNotReceived) continue;
        const int16_t delta = deltas[d++];
        if (symbols[k] == kSmallDelta) {
            if (pos + 1 > capacity) return 0;
            out[pos++] = static_cast<uint8_t>(delta);
        } else if (!put16(static_cast<uint16_t>(delta))) {
            return 0;
        }
    }
    while (pos % 4 != 0) {
        if (pos + 1 > capacity) return 0;
        out[pos++] = 0;
    }
    if (pos / 4 - 1 > 0xFFFF) return 0;
    out[0] = static_cast<uint8_t>(0x80 | kRtcpTransportFeedbackFormat);
    out[1] = 205;
    writeU16(out + 2, static_cast<uint16_t>(pos / 4 - 1));
    writeU32(out + 4, fb.senderSsrc);
    writeU32(out + 8, fb.mediaSsrc);
    writeU16(out + 12, fb.baseSequence);
    writeU16(out + 14, static_cast<uint16_t>(count));
    const uint32_t reference = static_cast<uint32_t>(fb.referenceTime) & 0xFFFFFF;
    out[16] = static_cast<uint8_t>(reference >> 16);
    out[17] = static_cast<uint8_t>(reference >> 8);
    out[18] = static_cast<uint8_t>(reference);
    out[19] = fb.feedbackCount;
    return pos;
}

}  // namespace rtc
