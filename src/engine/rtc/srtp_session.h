// The connection's two libsrtp sessions (AES-CM-128 / HMAC-SHA1-80 for RTP and RTCP): one for
// sending (ssrc_any_outbound) and one for receiving (ssrc_any_inbound), replay window 8,192,
// repeated transmission allowed so that retransmitted packets can be protected again.
#pragma once

#include <srtp2/srtp.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/rtc/dtls_session.h"
#include "engine/rtc/rtc_crypto.h"

namespace rtc {

// Room an SRTP/SRTCP packet needs beyond its plaintext.
constexpr int kSrtpTrailer = SRTP_MAX_TRAILER_LEN;

class SrtpSession {
  public:
    explicit SrtpSession(std::shared_ptr<RtcCrypto> crypto);
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // 0 or 5013 ("srtp init").
    int create(const SrtpKeyingMaterial& keys);
    bool ready() const;

    // In place; *length grows by the tag. The buffer needs kSrtpTrailer spare bytes. 0 or 5014.
    int protectRtp(uint8_t* packet, int* length);
    int protectRtcp(uint8_t* packet, int* length);
    // In place; 0, 5015, or 1 for a replayed packet (to be dropped silently).
    int unprotectRtp(uint8_t* packet, int* length);
    int unprotectRtcp(uint8_t* packet, int* length);

  private:
    std::shared_ptr<RtcCrypto> crypto_;
    mutable std::mutex mutex_;
    srtp_t send_ = nullptr;
    srtp_t receive_ = nullptr;
};

}  // namespace rtc
