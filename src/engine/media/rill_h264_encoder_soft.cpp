#include "engine/media/rill_h264_encoder_soft.h"

#include <cstring>

#include "base/rill_log.h"
#include "base/rill_time.h"

namespace {
// "ultrafast" gives up tools a later step back could not take up again.
constexpr int kFastestAdaptedPreset = 1;
}  // namespace

RillH264EncoderSoft::~RillH264EncoderSoft() {
    if (encoder_) api_.encoderClose(encoder_);
}

int RillH264EncoderSoft::init(RillContext* context, const RillVideoConfig* video) {
    if (initialised_) return 0;
    if (!context || !video) return -1;
    if (api_.load() != 0) return -1;
    video_ = *video;
    enc_ = rill_enc_for(context->config.enc, video_);

    x264_param_t param;
    api_.fillParams(&param, video_, enc_);
    encoder_ = api_.encoderOpen(&param);
    if (!encoder_) {
        rill_log_line(RILL_LOG_ERROR, "RE init x264_encoder_open failed\n");
        return -2;
    }
    presetInUse_ = enc_.preset;
    if (enc_.adaptPreset && api_.encoderReconfig && enc_.preset > kFastestAdaptedPreset && enc_.preset <= 4 &&
        video_.frame > 0)
        speed_ =
            std::make_unique<RillEncoderSpeed>(enc_.preset, kFastestAdaptedPreset, 1000000 / video_.frame);
    // The picture's planes point into each frame's payload (x264 copies what it keeps).
    const int sampleBytes = video_.bitDepth == 8 ? 1 : 2;
    const int w = video_.outWidth, h = video_.outHeight;
    picture_ = x264_picture_t{};
    picture_.img.i_csp = video_.bitDepth == 8 ? X264_CSP_I420 : X264_CSP_I420 | X264_CSP_HIGH_DEPTH;
    picture_.img.i_plane = 3;
    picture_.img.i_stride[0] = w * sampleBytes;
    picture_.img.i_stride[1] = picture_.img.i_stride[2] = w / 2 * sampleBytes;
    planeOffset_[0] = 0;
    planeOffset_[1] = w * h * sampleBytes;
    planeOffset_[2] = planeOffset_[1] + (w / 2) * (h / 2) * sampleBytes;
    pictureBytes_ = w * h * sampleBytes * 3 / 2;
    if (video_.bitDepth == 8) still_ = std::make_unique<RillStillBlocks>(w, h);
    // Without a ceiling the rate follows the picture's detail and still text is sharp anyway; under one,
    // still blocks would otherwise share the moving part's coarse quantizer, and the moving part may
    // cost more than the ceiling carries.
    if (still_ && video_.maxRate > 0)
        motion_ = std::make_unique<RillMotionBudget>(still_->blocksWide() * still_->blocksHigh());
    keyInterval_ = param.i_keyint_max;
    initialised_ = 1;
    return 0;
}

void RillH264EncoderSoft::changePreset(int preset) {
    RillEncConfig enc = enc_;
    enc.preset = preset;
    x264_param_t param;
    api_.fillParams(&param, video_, enc);
    if (api_.encoderReconfig(encoder_, &param) < 0) {
        rill_log_line(RILL_LOG_ERROR, "video encoder: x264 refused the \"%s\" preset; keeping \"%s\"",
                      rill_x264_preset_name(preset), rill_x264_preset_name(presetInUse_));
        speed_.reset();
        return;
    }
    rill_log_line(RILL_LOG_INFO,
                  "video encoder: \"%s\" preset from now on (\"%s\" configured, %d pictures a second)",
                  rill_x264_preset_name(preset), rill_x264_preset_name(enc_.preset), video_.frame);
    presetInUse_ = preset;
}

void RillH264EncoderSoft::requestKeyFrame(int32_t word) {
    if (word == 0) keyRequest_.store(1);
}

void RillH264EncoderSoft::encode(RillMediaFrame* frame, RillEncoderCallback* callback) {
    if (!initialised_ || !frame || !frame->payload) return;
    if (frame->length < pictureBytes_) return;  // not a whole picture of the coded size
    for (int plane = 0; plane < 3; ++plane) picture_.img.plane[plane] = frame->payload + planeOffset_[plane];

    const bool keyRequested = keyRequest_.exchange(0) != 0;
    picture_.i_type = keyRequested ? X264_TYPE_IDR : X264_TYPE_AUTO;
    picture_.i_pts = nextPts_++;
    // x264 makes a key frame when asked, and when keyint_max pictures have gone by without one.
    const bool keyExpected = keyRequested || sinceKey_ + 1 >= keyInterval_;
    if (still_) {
        still_->take(frame->payload, keyExpected, motion_ ? motion_->blocks() : RillStillBlocks::kNoBudget);
        picture_.prop.mb_info = still_->constantFlags();
        picture_.prop.quant_offsets = motion_ ? still_->quantOffsets() : nullptr;
        // The picture as the viewer will see it: changed blocks over the budget still show the
        // picture before.
        if (motion_)
            for (int plane = 0; plane < 3; ++plane)
                picture_.img.plane[plane] = still_->shown() + planeOffset_[plane];
    }

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t out;
    const int64_t startUs = rill_monotonic_us();
    if (api_.encoderEncode(encoder_, &nals, &nalCount, &picture_, &out) < 0)
        fprintf(stderr, "x264_encoder_encode failed/n");
    if (speed_) {
        const int64_t endUs = rill_monotonic_us();
        const int preset = speed_->add(endUs - startUs, endUs);
        if (preset != presetInUse_) changePreset(preset);
    }

    const bool outOfBand = enc_.createMeta;
    int written = 0;
    int frameType = RILL_FRAME_ORDINARY;
    bool overflow = false;
    for (int i = 0; i < nalCount; ++i) {
        const x264_nal_t& nal = nals[i];
        if (nal.i_type == NAL_SLICE_IDR) frameType = RILL_FRAME_KEY;
        if (outOfBand &&
            (nal.i_ref_idc == NAL_PRIORITY_DISPOSABLE || nal.i_type == NAL_SPS || nal.i_type == NAL_PPS))
            continue;
        const int startCode = nal.b_long_startcode ? 4 : 3;
        const uint8_t* unit = nal.p_payload + startCode;
        const int unitBytes = nal.i_payload - startCode;
        if (unitBytes <= 0) continue;
        // Out of band, the first unit goes bare and every later one (the picture's further
        // slices) after a 4-byte start code; in band, every unit after its 4-byte length.
        const int head = outOfBand ? (written > 0 ? 4 : 0) : 4;
        if (written + head + unitBytes > kOutputAreaBytes) {
            overflow = true;
            break;
        }
        const uint32_t prefix = outOfBand ? 1u : static_cast<uint32_t>(unitBytes);
        for (int b = head - 1; b >= 0; --b) output_[written++] = static_cast<uint8_t>(prefix >> (8 * b));
        std::memcpy(output_.data() + written, unit, unitBytes);
        written += unitBytes;
    }
    if (overflow) {
        // A cut frame would corrupt every picture that refers to it: drop it and restart the
        // reference chain with a key frame.
        rill_log_line(RILL_LOG_ERROR, "encoded frame exceeds %d bytes, dropped", kOutputAreaBytes);
        keyRequest_.store(1);
        written = 0;
    }
    if (motion_ && nalCount > 0)
        motion_->coded(out.i_qpplus1 - 1, still_->changedCoded(), frameType == RILL_FRAME_KEY);
    if (frameType == RILL_FRAME_KEY) {
        if (still_ && !keyExpected) still_->keyFrameMade();
        sinceKey_ = 0;
    } else {
        ++sinceKey_;
    }
    frame->payload = output_.data();
    frame->length = written;
    frame->frameType = frameType;
    if (callback) callback->onEncodedFrame(frame);
    if (keyRequested) rill_log_text(RILL_LOG_TRACE, "\nsendkey.frametype==%d\n", frameType);
}
