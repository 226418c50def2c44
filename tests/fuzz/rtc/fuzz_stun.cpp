// STUN decoding and the credential checks of a binding request.
#include <cstddef>
#include <cstdint>

#include "base/rill_log.h"
#include "engine/rtc/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    rtc::StunMessage m;
    // Integrity and fingerprint checks run only on messages that decode (return 0); integrity uses
    // a fixed password.
    if (rtc::decodeStun(data, size, m) == 0) {
        rtc::verifyStunIntegrity(data, size, m, "VOkJxbRl1RmTxUk/WvJxBt");
        rtc::verifyStunFingerprint(data, size, m);
        uint8_t out[576];
        sockaddr_in from{};
        // The reply takes the decoded transaction id and username, so long usernames meet the
        // 576-byte bound.
        rtc::writeStunBindingSuccess(m.transactionId, m.username, from, "pw", out, sizeof out);
    }
    return 0;
}
