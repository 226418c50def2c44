// The receiving direction: a run of RTP packets assembled into frames. Each packet is prefixed by
// a 2-byte word: its low 11 bits are the packet's length, its top 5 bits the time since the
// previous packet in 4 ms steps. The timer runs every 100 ms of that time, as the transport runs
// it, and for 1.2 s after the last packet so that awaited packets age out.
#include <cstddef>
#include <cstdint>

#include "base/rill_log.h"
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
    constexpr int64_t kTick = 100000;
    int64_t now = 1000000, nextTimer = now;
    auto runTimer = [&] {
        if (now < nextTimer) return;
        r.onTimer(now, now);
        nextTimer = now + kTick;
    };
    size_t pos = 0;
    while (pos + 2 <= size) {
        const unsigned word = static_cast<unsigned>(data[pos] << 8 | data[pos + 1]);
        size_t n = word & 0x7FF;
        now += static_cast<int64_t>(word >> 11) * 4000;
        pos += 2;
        if (n > size - pos) n = size - pos;
        runTimer();
        r.onRtp(data + pos, n, now);
        pos += n;
    }
    for (int64_t end = now + 1200000; now < end; now += kTick) runTimer();
    return 0;
}
