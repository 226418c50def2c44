/*
 * Captures what the machine plays by recording the monitor source of the default PulseAudio sink.
 * init() discovers that source and its format once, using a short-lived main loop and context.
 * run() then opens a blocking record stream on that source and reads 10 ms chunks into
 * accumulator_. The accumulator calls onCapturedFrame with finished frames, which reach ring_ only
 * while output is enabled. init() must succeed before run(); otherwise run() opens nothing and
 * returns at once.
 */
#include "engine/media/rill_pulse_audio_device.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <chrono>
#include <vector>

#include "base/rill_log.h"

namespace {

// Each flag is set by one callback and waited on separately, one query step at a time.
struct SinkQuery {
    std::string defaultSink;
    std::string monitor;
    int rate = 0, channels = 0;
    bool haveName = false;
    bool done = false;
};

// Runs the main loop until `done` or the time limit; false on time-out or a dead context.
bool iterateUntil(pa_mainloop* loop, pa_context* context, const bool& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done && std::chrono::steady_clock::now() < end) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
        pa_mainloop_prepare(loop, 50 * 1000);
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
    }
    return done;
}

// The default sink's monitor source and format, from the server's own view.
bool queryDefaultSink(SinkQuery* q) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Lumacast");
    bool ok = false;
    // With NOAUTOSPAWN, no sound server is started, so a missing server makes the whole query
    // fail.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool ready = false;
        pa_context_set_state_callback(
            context,
            [](pa_context* c, void* flag) {
                // Only READY sets the flag. Failure states end the wait through iterateUntil
                // instead.
                if (pa_context_get_state(c) == PA_CONTEXT_READY) *static_cast<bool*>(flag) = true;
            },
            &ready);
        if (iterateUntil(loop, context, ready, 2000)) {
            // Cleared so that later state changes, including the disconnect below, no longer call
            // into the flag.
            pa_context_set_state_callback(context, nullptr, nullptr);
            auto* op = pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* user) {
                    auto* query = static_cast<SinkQuery*>(user);
                    // haveName is set even without a default sink so that the wait ends. The empty
                    // name then makes the query fail.
                    if (info && info->default_sink_name) query->defaultSink = info->default_sink_name;
                    query->haveName = true;
                },
                q);
            if (op) pa_operation_unref(op);
            if (iterateUntil(loop, context, q->haveName, 2000) && !q->defaultSink.empty()) {
                op = pa_context_get_sink_info_by_name(
                    context, q->defaultSink.c_str(),
                    [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                        auto* query = static_cast<SinkQuery*>(user);
                        // A nonzero eol ends the list, on success or error. If no entry came,
                        // monitor stays empty and the query returns false.
                        if (eol != 0) {
                            query->done = true;
                            return;
                        }
                        if (!info) return;
                        query->monitor = info->monitor_source_name ? info->monitor_source_name : "";
                        query->rate = static_cast<int>(info->sample_spec.rate);
                        query->channels = info->sample_spec.channels;
                    },
                    q);
                if (op) pa_operation_unref(op);
                ok = iterateUntil(loop, context, q->done, 2000) && !q->monitor.empty() && q->rate > 0;
            }
        }
        // Disconnect happens only after a successful connect. Unref happens for any created
        // context.
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ok;
}

}  // namespace

RillPulseAudioDevice::RillPulseAudioDevice(RillContext* context)
    : context_(context),
      accumulator_(context ? context->config.audio.sample : 48000,
                   context ? context->config.audio.channel : 2) {}

RillPulseAudioDevice::~RillPulseAudioDevice() {
    stopAndWait();
}

int RillPulseAudioDevice::init() {
    // Repeated calls after a success change nothing.
    if (initialised_) return 0;
    SinkQuery query;
    if (!queryDefaultSink(&query)) {
        rill_log_line(RILL_LOG_ERROR, "no sound server or default playback device to capture from");
        return kRillNoAudioDevice;
    }
    source_ = query.monitor;
    rate_ = query.rate;
    // Anything wider than stereo is requested as 2 channels. For example, 6 becomes 2 and 1 stays
    // 1.
    channels_ = query.channels >= 2 ? 2 : 1;
    // The accumulator converts from the source's rate and channels to its output format.
    if (accumulator_.setInputFormat(rate_, channels_) != 0) return kRillNoAudioDevice;
    rill_log_text(RILL_LOG_TRACE, "\ncapture: sample==%d,channle==%d,nBlockAlign==%d,blockSize==%d\n", rate_,
                  channels_, channels_ * 2, rate_ / 100);
    initialised_ = true;
    return 0;
}

void RillPulseAudioDevice::onCapturedFrame(const uint8_t* bytes, int length) {
    // Frames are dropped while output is off or no ring is set.
    if (output_.load() != 1 || !ring_) return;
    RillMediaFrame frame;
    frame.payload = const_cast<uint8_t*>(bytes);
    frame.length = length;
    ring_->putAudio(&frame);
}

void RillPulseAudioDevice::run() {
    pa_simple* stream = nullptr;
    if (initialised_) {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate_),
                                    static_cast<uint8_t>(channels_)};
        // 10 ms fragments keep the reads short, so that stop is seen quickly.
        pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(rate_ / 100 * channels_ * 2)};
        int error = 0;
        stream = pa_simple_new(nullptr, "Lumacast", PA_STREAM_RECORD, source_.c_str(), "screen sound",
                               &sampleFormat, nullptr, &attr, &error);
        if (!stream) rill_log_line(RILL_LOG_ERROR, "start capture fail: %s", pa_strerror(error));
    }
    // 10 ms of interleaved samples: 960 at 48000 Hz stereo. The fallback size is used only when
    // uninitialised, when the loop does not run.
    std::vector<int16_t> chunk(static_cast<size_t>(rate_ > 0 ? rate_ / 100 : 480) *
                               (channels_ > 0 ? channels_ : 2));
    const auto sink = [this](const uint8_t* block, int length) { onCapturedFrame(block, length); };
    while (stream && loop_.load() == 1) {
        int error = 0;
        // Blocks until the chunk is full. A read error ends the capture.
        if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
            rill_log_line(RILL_LOG_ERROR, "audio capture read failed: %s", pa_strerror(error));
            break;
        }
        // The sample count divided by channels gives frames: 960 / 2 = 480.
        accumulator_.push(chunk.data(), static_cast<int>(chunk.size()) / channels_, sink);
    }
    if (stream) pa_simple_free(stream);
}
