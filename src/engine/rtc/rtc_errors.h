// Result codes of the WebRTC transport (0 is success). Every failure is also logged through the
// engine log facility with rill_log_error_code.
#pragma once

enum RtcErrorCode {
    RTC_OK = 0,
    RTC_ERROR_RTCP_FEEDBACK = 5007,  // unrecognised payload-specific feedback
    RTC_ERROR_STUN = 5008,
    RTC_ERROR_DTLS = 5009,
    RTC_ERROR_BUFFER = 5011,  // a packet would not fit its 1,500-byte buffer
    RTC_ERROR_SDP = 5012,
    RTC_ERROR_SRTP_INIT = 5013,  // SRTP session creation or key export
    RTC_ERROR_SRTP_PROTECT = 5014,
    RTC_ERROR_SRTP_UNPROTECT = 5015,
    RTC_ERROR_ARGUMENT = 5034,
    RTC_ERROR_NO_PEER = 6000,
};
