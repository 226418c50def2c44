// Applying an offer: parsing, planning the answer's sections and writing the answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/rill_log.h"
#include "engine/rtc/sdp_answer.h"
#include "engine/rtc/sdp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    rtc::SdpDescription d;
    // A nonzero return means the offer did not parse, and nothing is planned or written from it.
    if (rtc::parseSdp(reinterpret_cast<const char*>(data), size, d) != 0) return 0;
    rtc::LocalSdpParams p;
    p.ufrag = "abcd";
    p.pwd = "0123456789abcdef0123456789abcdef";
    p.fingerprint = "AA:BB";
    p.audioSsrc = 1;
    p.videoSsrc = 2;
    p.addresses = {"10.213.0.1"};
    // The input length's parity picks the boolean argument, so both values come from one corpus; a
    // 10-byte offer passes true, an 11-byte one false.
    p.sections = rtc::planAnswerSections(d, size % 2 == 0, 0);
    std::string out;
    rtc::writeLocalSdp(p, 1, out);
    return 0;
}
