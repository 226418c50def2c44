// The receiving direction: a run of RTP packets (each prefixed by a 2-byte length) assembled
// into frames, with timer ticks between them.
#include <cstddef>
#include <cstdint>

#include "engine/rillutil/rill_log.h"
#include "engine/rtc/rtp_receiver.h"

namespace {
struct Sink : rtc::RtpReceiver::Listener {
    void onReceivedFrame(const rtc::RtcReceivedFrame& f) override {
        volatile uint8_t x = f.length ? f.payload[f.length - 1] : 0;
        (void)x;
    }
    void sendRtcp(uint8_t*, size_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rill_log_set_threshold(-1);
    Sink sink;
    rtc::RtpReceiver::Config c;
    c.videoPayloadType = 96;
    c.audioPayloadType = 111;
    rtc::RtpReceiver r(c, &sink);
    int64_t now = 1000000;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t n = static_cast<size_t>(data[pos] << 8 | data[pos + 1]) % 1600;
        pos += 2;
        if (n > size - pos) n = size - pos;
        r.onRtp(data + pos, n, now);
        pos += n;
        now += 30000;
        r.onTimer(now, now);
    }
    return 0;
}
