#include "engine/media/rill_video_encoder_handle.h"

#include <libyuv/scale.h>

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
    : context_(context), video_(video ? *video : RillVideoConfig{}) {}

RillVideoEncoderHandle::~RillVideoEncoderHandle() {
    stopAndWait();
}

void RillVideoEncoderHandle::stop() {
    loop_.store(0);
    if (input_) input_->wakeup()->ring();
}

void RillVideoEncoderHandle::requestKeyFrame(int32_t word) {
    if (word == 0) {
        // A request that joins a pending one needs no wake-up: the thread already looks for it.
        if (!keyThrottle_.request()) return;
    } else {
        keyRequestWord_.store(word);
        keyRequest_.store(1);
    }
    // A still screen brings no picture: the waiting thread wakes for the request itself.
    if (input_) input_->wakeup()->ring();
}

void RillVideoEncoderHandle::resetRings() {
    if (input_) input_->reset();
    if (output_) output_->reset();
}

void RillVideoEncoderHandle::onEncodedFrame(RillMediaFrame* frame) {
    if (frame->frameType == RILL_FRAME_KEY) keyThrottle_.onKeyFrame();
    if (output_ && frame->length > 4) output_->putFrame(frame);
}

void RillVideoEncoderHandle::encodePicture(RillVideoEncoder& encoder, RillMediaFrame& frame,
                                           uint8_t* picture) {
    const int w = video_.width, h = video_.height, ow = video_.outWidth, oh = video_.outHeight;
    uint8_t* coded = picture;
    if (picture != last_.data() && (w != ow || h != oh)) {
        // Planes of an I420 picture of even size lie back to back; a bit depth other than 8 gives
        // 16-bit samples.
        uint8_t* dst = scaled_.data();
        if (video_.bitDepth == 8) {
            libyuv::I420Scale(picture, w, picture + w * h, w / 2, picture + w * h + (w / 2) * (h / 2), w / 2,
                              w, h, dst, ow, dst + ow * oh, ow / 2, dst + ow * oh + (ow / 2) * (oh / 2),
                              ow / 2, ow, oh, libyuv::kFilterBilinear);
        } else {
            const auto* src = reinterpret_cast<const uint16_t*>(picture);
            auto* out = reinterpret_cast<uint16_t*>(dst);
            libyuv::I420Scale_16(src, w, src + w * h, w / 2, src + w * h + (w / 2) * (h / 2), w / 2, w, h,
                                 out, ow, out + ow * oh, ow / 2, out + ow * oh + (ow / 2) * (oh / 2), ow / 2,
                                 ow, oh, libyuv::kFilterBilinear);
        }
        coded = dst;
    }
    if (coded != last_.data()) std::memcpy(last_.data(), coded, last_.size());
    if (keyRequest_.exchange(0)) encoder.requestKeyFrame(keyRequestWord_.load());
    if (keyThrottle_.take(rill_monotonic_us())) encoder.requestKeyFrame(0);
    frame.uid = uid_;
    frame.payload = last_.data();
    frame.length = static_cast<int32_t>(last_.size());
    encoder.encode(&frame, this);
}

void RillVideoEncoderHandle::run() {
    const int b = video_.bitDepth == 8 ? 1 : 2;
    const size_t inputBytes = static_cast<size_t>(video_.width) * video_.height * b * 3 / 2;
    const size_t codedBytes = static_cast<size_t>(video_.outWidth) * video_.outHeight * b * 3 / 2;
    if (video_.width != video_.outWidth || video_.height != video_.outHeight) scaled_.resize(codedBytes);
    last_.assign(codedBytes, 0);

    // An empty parameter-set record is filled here, before the first picture, rather than on the
    // thread that answers the first viewer: opening an encoder for its headers takes 0.1 to 0.3 s
    // at 1080p, which that viewer's answer no longer waits for. Every frame comes after it.
    if (meta_ != nullptr && !meta_->ready) {
        std::unique_ptr<RillVideoEncoderMeta> builder = RillEncoderFactory::createVideoMeta(video_);
        if (!builder || builder->buildVideoMeta(meta_, &video_, &context_->config.enc) != 0) {
            rill_log_line(RILL_LOG_ERROR, "video parameter sets cannot be built");
            rill_exit_process(1);
        }
    }
    std::unique_ptr<RillVideoEncoder> encoder =
        givenEncoder_ ? std::move(givenEncoder_) : RillEncoderFactory::createVideoEncoder(video_);
    if (!encoder || encoder->init(context_, &video_) != 0) {
        // A codec that cannot be opened ends the process.
        rill_log_line(RILL_LOG_ERROR, "video encoder cannot be opened");
        rill_exit_process(1);
    }
    encoder->setVideoMeta(meta_);

    EncoderPace pace;
    bool haveLast = false;
    bool mismatchLogged = false;
    int64_t lastPts = 0;
    int64_t lastTakenUs = 0;
    RillMediaFrame frame;
    while (loop_.load() == 1) {
        // Read before looking at the ring: a picture put in between rings after it.
        const std::shared_ptr<RillWakeup> bell = input_ ? input_->wakeup() : nullptr;
        const uint64_t rings = bell ? bell->rings() : 0;
        uint8_t* picture = input_ ? input_->takeFrame(&frame) : nullptr;
        if (!picture) {
            if (haveLast && keyThrottle_.due(rill_monotonic_us())) {
                // Still screen: encode the last picture again for the requested key frame.
                const int64_t now = rill_monotonic_us();
                frame = RillMediaFrame{};
                frame.pts = lastPts + (now - lastTakenUs > 0 ? now - lastTakenUs : 1);
                lastPts = frame.pts;
                lastTakenUs = now;
                encodePicture(*encoder, frame, last_.data());
                continue;
            }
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
        encodePicture(*encoder, frame, picture);
        const int64_t cost = rill_monotonic_us() - lastTakenUs;
        input_->noteConsumerCost(cost);
        pace.add(lastTakenUs + cost, cost, input_->replacedCount());
    }
    if (input_ && input_->replacedCount() > 0)
        rill_log_line(RILL_LOG_INFO, "%llu pictures were replaced by newer ones while the encoder was busy",
                      static_cast<unsigned long long>(input_->replacedCount()));
    encoder.reset();
}
