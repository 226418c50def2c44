#include "engine/media/rill_video_encoder_handle.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/rill_log.h"
#include "base/rill_process_exit.h"
#include "base/rill_time.h"
#include "engine/media/rill_encoder_factory.h"

namespace {

// What the encoder managed over the last ten seconds, for the log: whether it keeps up with the
// capture shows in the pictures a newer one replaced.
struct EncoderPace {
    static constexpr int64_t kPeriodUs = 10000000;
    int64_t periodStartUs = 0, costUs = 0;
    int pictures = 0;
    uint64_t replacedAtStart = 0;

    void add(int64_t nowUs, int64_t cost, uint64_t replaced) {
        if (periodStartUs == 0) {
            periodStartUs = nowUs;
            replacedAtStart = replaced;
        }
        ++pictures;
        costUs += cost;
        if (nowUs - periodStartUs < kPeriodUs) return;
        rill_log_line(RILL_LOG_INFO,
                      "video encoder: %d pictures in %.1f s, %.1f ms each, %llu replaced by newer ones",
                      pictures, (nowUs - periodStartUs) / 1e6, costUs / 1e3 / pictures,
                      static_cast<unsigned long long>(replaced - replacedAtStart));
        *this = EncoderPace{};
    }
};

}  // namespace

RillVideoEncoderHandle::RillVideoEncoderHandle(RillContext* context, const RillVideoConfig* video)
    : context_(context), video_(video ? *video : RillVideoConfig{}) {
    auto top = std::make_unique<Rung>();
    top->video = video_;
    rungs_.push_back(std::move(top));
}

RillVideoEncoderHandle::~RillVideoEncoderHandle() {
    stopAndWait();
}

size_t RillVideoEncoderHandle::addRung(const RillVideoConfig& video, int32_t fps, RillVideoEncoderBuffer* output,
                                       RillVideoMeta* meta) {
    auto rung = std::make_unique<Rung>();
    rung->video = video;
    rung->video.outWidth &= ~1;
    rung->video.outHeight &= ~1;
    // A little under the interval, so a capture that runs at exactly the rung's rate is not halved
    // by jitter.
    rung->minIntervalUs = fps > 0 ? 900000 / fps : 0;
    rung->output = output;
    rung->meta = meta;
    rungs_.push_back(std::move(rung));
    return rungs_.size() - 1;
}

void RillVideoEncoderHandle::setWatchedRungs(uint32_t mask) {
    const uint32_t before = watched_.exchange(mask);
    // A rung that starts needs a picture at once on a still screen too.
    if ((mask & ~before) != 0 && input_) input_->wakeup()->ring();
}

bool RillVideoEncoderHandle::watched(size_t rung) const {
    const uint32_t mask = watched_.load();
    if (mask == 0) return rung == 0;
    return rung < 32 && ((mask >> rung) & 1u) != 0;
}

void RillVideoEncoderHandle::stop() {
    loop_.store(0);
    if (input_) input_->wakeup()->ring();
}

void RillVideoEncoderHandle::requestKeyFrame(size_t rung, int32_t word) {
    if (rung >= rungs_.size()) return;
    Rung& r = *rungs_[rung];
    if (word == 0) {
        // A request that joins a pending one needs no wake-up: the thread already looks for it.
        if (!r.throttle.request()) return;
    } else {
        r.keyRequestWord.store(word);
        r.keyRequest.store(1);
    }
    // A still screen brings no picture: the waiting thread wakes for the request itself.
    if (input_) input_->wakeup()->ring();
}

void RillVideoEncoderHandle::resetRings() {
    if (input_) input_->reset();
    for (auto& rung : rungs_)
        if (rung->output) rung->output->reset();
}

void RillVideoEncoderHandle::Rung::onEncodedFrame(RillMediaFrame* frame) {
    if (frame->frameType == RILL_FRAME_KEY) throttle.onKeyFrame();
    if (output && frame->length > 4) output->putFrame(frame);
}

bool RillVideoEncoderHandle::takes(size_t r, int64_t pts, int64_t nowUs) const {
    if (!watched(r)) return false;
    const Rung& rung = *rungs_[r];
    if (!rung.running || rung.minIntervalUs == 0 || rung.throttle.due(nowUs)) return true;
    return pts - rung.lastPts >= rung.minIntervalUs;
}

uint8_t* RillVideoEncoderHandle::pictureFor(const Rung& rung, uint64_t serial) {
    const int w = video_.width, h = video_.height, ow = rung.video.outWidth, oh = rung.video.outHeight;
    if (w == ow && h == oh) return last_.data();
    Scaled* target = nullptr;
    for (auto& s : scaled_)
        if (s.width == ow && s.height == oh) target = &s;
    if (target == nullptr) {
        const int b = video_.bitDepth == 8 ? 1 : 2;
        scaled_.push_back(Scaled{ow, oh, 0, std::vector<uint8_t>(static_cast<size_t>(ow) * oh * b * 3 / 2)});
        target = &scaled_.back();
    }
    if (target->serial == serial) return target->bytes.data();
    // Planes of an I420 picture of even size lie back to back; a bit depth other than 8 gives
    // 16-bit samples.
    uint8_t* src = last_.data();
    uint8_t* dst = target->bytes.data();
    if (video_.bitDepth == 8) {
        libyuv::I420Scale(src, w, src + w * h, w / 2, src + w * h + (w / 2) * (h / 2), w / 2, w, h, dst, ow,
                          dst + ow * oh, ow / 2, dst + ow * oh + (ow / 2) * (oh / 2), ow / 2, ow, oh,
                          libyuv::kFilterBilinear);
    } else {
        const auto* in = reinterpret_cast<const uint16_t*>(src);
        auto* out = reinterpret_cast<uint16_t*>(dst);
        libyuv::I420Scale_16(in, w, in + w * h, w / 2, in + w * h + (w / 2) * (h / 2), w / 2, w, h, out, ow,
                             out + ow * oh, ow / 2, out + ow * oh + (ow / 2) * (oh / 2), ow / 2, ow, oh,
                             libyuv::kFilterBilinear);
    }
    target->serial = serial;
    return dst;
}

void RillVideoEncoderHandle::encodeRung(Rung& rung, int64_t pts, uint64_t serial, int64_t nowUs) {
    RillVideoEncoder& encoder = *rung.encoder;
    if (rung.keyRequest.exchange(0)) encoder.requestKeyFrame(rung.keyRequestWord.load());
    // Taken even when the rung restarts, which makes a key frame anyway: the restart serves it.
    // (An encoder's very first picture is a key frame by itself.)
    if (rung.throttle.take(nowUs) || (!rung.running && rung.encodedBefore)) encoder.requestKeyFrame(0);
    RillMediaFrame frame;
    frame.uid = uid_;
    frame.pts = pts;
    frame.payload = pictureFor(rung, serial);
    frame.length = rung.video.bitDepth == 8 ? rung.video.outWidth * rung.video.outHeight * 3 / 2
                                            : rung.video.outWidth * rung.video.outHeight * 3;
    rung.running = true;
    rung.encodedBefore = true;
    rung.lastPts = pts;
    encoder.encode(&frame, &rung);
}

void RillVideoEncoderHandle::openRung(Rung& rung, std::unique_ptr<RillVideoEncoder> given) {
    // An empty parameter-set record is filled here, before the first picture, rather than on the
    // thread that answers the first viewer: opening an encoder for its headers takes 0.1 to 0.3 s
    // at 1080p, which that viewer's answer no longer waits for. Every frame comes after it.
    if (rung.meta != nullptr && !rung.meta->ready) {
        std::unique_ptr<RillVideoEncoderMeta> builder = RillEncoderFactory::createVideoMeta(rung.video);
        if (!builder || builder->buildVideoMeta(rung.meta, &rung.video, &context_->config.enc) != 0) {
            rill_log_line(RILL_LOG_ERROR, "video parameter sets cannot be built");
            rill_exit_process(1);
        }
    }
    rung.encoder = given ? std::move(given) : RillEncoderFactory::createVideoEncoder(rung.video);
    if (!rung.encoder || rung.encoder->init(context_, &rung.video) != 0) {
        // A codec that cannot be opened ends the process.
        rill_log_line(RILL_LOG_ERROR, "video encoder cannot be opened");
        rill_exit_process(1);
    }
    rung.encoder->setVideoMeta(rung.meta);
}

void RillVideoEncoderHandle::run() {
    const int b = video_.bitDepth == 8 ? 1 : 2;
    const size_t inputBytes = static_cast<size_t>(video_.width) * video_.height * b * 3 / 2;
    last_.assign(inputBytes, 0);
    scaled_.clear();
    scaled_.reserve(rungs_.size());  // pointers into it stay valid while a picture is encoded
    for (size_t r = 0; r < rungs_.size(); ++r) openRung(*rungs_[r], r == 0 ? std::move(givenEncoder_) : nullptr);
    if (rungs_.size() > 1) {
        for (size_t r = 1; r < rungs_.size(); ++r)
            rill_log_line(RILL_LOG_INFO, "video rung %zu: %dx%d, %.0f pictures a second at most, %d kbit/s", r,
                          rungs_[r]->video.outWidth, rungs_[r]->video.outHeight,
                          rungs_[r]->minIntervalUs > 0 ? 900000.0 / rungs_[r]->minIntervalUs : 0.0,
                          rungs_[r]->video.maxRate);
    }

    EncoderPace pace;
    bool haveLast = false;
    bool mismatchLogged = false;
    int64_t lastPts = 0;
    int64_t lastTakenUs = 0;
    uint64_t serial = 0;
    RillMediaFrame frame;
    while (loop_.load() == 1) {
        // Read before looking at the ring: a picture put in between rings after it.
        const std::shared_ptr<RillWakeup> bell = input_ ? input_->wakeup() : nullptr;
        const uint64_t rings = bell ? bell->rings() : 0;
        uint8_t* picture = input_ ? input_->takeFrame(&frame) : nullptr;
        if (!picture) {
            // Still screen: the last picture again for each rung whose key frame is due, or that
            // a viewer has just started watching.
            bool encoded = false;
            const int64_t now = rill_monotonic_us();
            for (size_t r = 0; haveLast && r < rungs_.size(); ++r) {
                Rung& rung = *rungs_[r];
                if (!watched(r)) rung.running = false;
                if (!watched(r) || (rung.running && !rung.throttle.due(now))) continue;
                const int64_t pts = std::max(rung.lastPts, lastPts) + (now - lastTakenUs > 0 ? now - lastTakenUs : 1);
                encodeRung(rung, pts, serial, now);
                encoded = true;
            }
            if (encoded) continue;
            // Woken by the next picture, a key-frame request or stop; the limit is a backstop.
            if (bell)
                bell->waitAfter(rings, std::chrono::milliseconds(20));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (haveLast && frame.pts <= lastPts) continue;  // stale picture
        if (static_cast<size_t>(frame.length) < inputBytes) {
            if (!mismatchLogged)
                rill_log_line(RILL_LOG_ERROR, "picture of %d bytes does not fit %dx%d, dropped", frame.length,
                              video_.width, video_.height);
            mismatchLogged = true;
            continue;
        }
        haveLast = true;
        lastPts = frame.pts;
        lastTakenUs = rill_monotonic_us();
        input_->noteConsumerStart(lastTakenUs);
        std::memcpy(last_.data(), picture, inputBytes);
        ++serial;
        for (size_t r = 0; r < rungs_.size(); ++r) {
            if (takes(r, frame.pts, lastTakenUs))
                encodeRung(*rungs_[r], frame.pts, serial, lastTakenUs);
            else if (!watched(r))
                rungs_[r]->running = false;
        }
        const int64_t cost = rill_monotonic_us() - lastTakenUs;
        input_->noteConsumerCost(cost);
        pace.add(lastTakenUs + cost, cost, input_->replacedCount());
    }
    if (input_ && input_->replacedCount() > 0)
        rill_log_line(RILL_LOG_INFO, "%llu pictures were replaced by newer ones while the encoder was busy",
                      static_cast<unsigned long long>(input_->replacedCount()));
    for (auto& rung : rungs_) rung->encoder.reset();
}
