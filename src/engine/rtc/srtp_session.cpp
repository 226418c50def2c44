/*
 * Holds one connection's two libsrtp contexts behind one mutex. create builds the sending context
 * from the send key and the receiving context from the receive key. Every protect or unprotect
 * call locks the mutex, checks that its context exists and transforms the packet in place. Protect
 * calls use only send_ and unprotect calls use only receive_, while ready() reports true only once
 * both contexts exist. Replay rejections come back as 1 rather than as an error, so callers can
 * drop duplicates without logging.
 */
#include "engine/rtc/srtp_session.h"

#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

// One key covers both RTP and RTCP in a direction. The ssrc types ssrc_any_outbound and
// ssrc_any_inbound let one policy cover every SSRC in that direction without listing them, and the
// memset zeroes every field that is not set below.
srtp_policy_t makePolicy(const uint8_t* key, srtp_ssrc_type_t type) {
    srtp_policy_t p;
    memset(&p, 0, sizeof p);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = type;
    p.key = const_cast<uint8_t*>(key);
    // Wide enough for a resend from the 1,000-packet retransmission cache (an index older than the
    // window is refused even with repeats allowed) and for the 1,024-slot receive cache; a wider
    // window costs a longer bit shift on every packet.
    p.window_size = 1024;
    // This lets the same RTP index be protected a second time, which an unchanged retransmission
    // from the cache needs.
    p.allow_repeat_tx = 1;
    p.next = nullptr;
    return p;
}

// replay_fail is an index already seen inside the window; replay_old is an index older than the
// window.
bool isReplay(srtp_err_status_t s) {
    return s == srtp_err_status_replay_fail || s == srtp_err_status_replay_old;
}

}  // namespace

SrtpSession::SrtpSession(std::shared_ptr<RtcCrypto> crypto) : crypto_(std::move(crypto)) {}

SrtpSession::~SrtpSession() {
    if (send_) srtp_dealloc(send_);
    if (receive_) srtp_dealloc(receive_);
}

int SrtpSession::create(const SrtpKeyingMaterial& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creation is refused while the shared crypto object is missing or not ready, before any
    // libsrtp context is created.
    if (!crypto_ || !crypto_->srtpReady()) return rill_log_error_code(RTC_ERROR_SRTP_INIT, "srtp init");
    srtp_policy_t sendPolicy = makePolicy(keys.sendKey, ssrc_any_outbound);
    srtp_err_status_t r = srtp_create(&send_, &sendPolicy);
    if (r != srtp_err_status_ok) {
        // The pointer is nulled so that ready(), the protect calls and the destructor treat the
        // context as absent.
        send_ = nullptr;
        rill_log_error_code(RTC_ERROR_SRTP_INIT, "srtp create send r0=%u", static_cast<unsigned>(r));
        return rill_log_error_code(RTC_ERROR_SRTP_INIT, "srtp init");
    }
    // The receiving policy takes the other key from the same keying material and matches any
    // inbound SSRC.
    srtp_policy_t recvPolicy = makePolicy(keys.receiveKey, ssrc_any_inbound);
    r = srtp_create(&receive_, &recvPolicy);
    if (r != srtp_err_status_ok) {
        receive_ = nullptr;
        rill_log_error_code(RTC_ERROR_SRTP_INIT, "srtp create recv r0=%u", static_cast<unsigned>(r));
        return rill_log_error_code(RTC_ERROR_SRTP_INIT, "srtp init");
    }
    return 0;
}

bool SrtpSession::ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_ && receive_;
}

int SrtpSession::protectRtp(uint8_t* packet, int* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!send_) return rill_log_error_code(RTC_ERROR_SRTP_PROTECT, "srtp not init");
    srtp_err_status_t r = srtp_protect(send_, packet, length);
    if (r != srtp_err_status_ok)
        return rill_log_error_code(RTC_ERROR_SRTP_PROTECT, "rtp protect r0=%u", static_cast<unsigned>(r));
    return 0;
}

int SrtpSession::protectRtcp(uint8_t* packet, int* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!send_) return rill_log_error_code(RTC_ERROR_SRTP_PROTECT, "srtp not init");
    srtp_err_status_t r = srtp_protect_rtcp(send_, packet, length);
    if (r != srtp_err_status_ok)
        return rill_log_error_code(RTC_ERROR_SRTP_PROTECT, "rtcp protect r0=%u", static_cast<unsigned>(r));
    return 0;
}

int SrtpSession::unprotectRtp(uint8_t* packet, int* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receive_) return rill_log_error_code(RTC_ERROR_SRTP_UNPROTECT, "not ready");
    srtp_err_status_t r = srtp_unprotect(receive_, packet, length);
    // A replay is checked before the general error test, so it returns 1 without being logged.
    if (isReplay(r)) return 1;
    if (r != srtp_err_status_ok)
        return rill_log_error_code(RTC_ERROR_SRTP_UNPROTECT, "rtp unprotect r0=%u", static_cast<unsigned>(r));
    return 0;
}

int SrtpSession::unprotectRtcp(uint8_t* packet, int* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receive_) return rill_log_error_code(RTC_ERROR_SRTP_UNPROTECT, "not ready");
    srtp_err_status_t r = srtp_unprotect_rtcp(receive_, packet, length);
    if (isReplay(r)) return 1;
    if (r != srtp_err_status_ok)
        return rill_log_error_code(RTC_ERROR_SRTP_UNPROTECT, "rtcp unprotect r0=%u",
                                   static_cast<unsigned>(r));
    return 0;
}

}  // namespace rtc
