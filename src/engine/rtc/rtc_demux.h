// First-byte demultiplexing of the connection's one UDP flow (RFC 7983):
//
//               +----------------+
//               |        [0..3] -+--> STUN
//               |      [16..19] -+--> ZRTP (ignored)
//   packet -->  |      [20..63] -+--> DTLS
//               |      [64..79] -+--> TURN channel (ignored)
//               |    [128..191] -+--> RTP/RTCP
//               +----------------+
//
// RTP and RTCP are told apart by the second byte: 192..223 is an RTCP packet type (RFC 5761).
// This program reads STUN only for first bytes 0 and 1, and needs 13 bytes for RTP and RTCP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc {

enum class DatagramKind { Stun, Dtls, Rtp, Rtcp, Other };

inline DatagramKind classifyDatagram(const uint8_t* data, size_t length) {
    if (!data || length == 0) return DatagramKind::Other;
    const uint8_t b = data[0];
    if (b < 128 || b > 191 || length < 13) {
        if (b <= 1) return DatagramKind::Stun;
        if (b >= 20 && b <= 63) return DatagramKind::Dtls;
        return DatagramKind::Other;
    }
    return data[1] >= 192 && data[1] <= 223 ? DatagramKind::Rtcp : DatagramKind::Rtp;
}

}  // namespace rtc
