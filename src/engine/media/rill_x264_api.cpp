#include "engine/media/rill_x264_api.h"

#include <algorithm>
#include <thread>

#include "engine/core/rill_media_config.h"

#define RILL_STR2(x) #x
#define RILL_STR(x) RILL_STR2(x)

int RillX264Api::load() {
    if (library_.load("libx264", "libx264.so." RILL_STR(X264_BUILD)) != 0) return -1;
    char openName[64];
    snprintf(openName, sizeof(openName), "x264_encoder_open_%d", X264_BUILD);
    bool ok = library_.bind(paramDefault, "x264_param_default");
    ok &= library_.bind(paramDefaultPreset, "x264_param_default_preset");
    ok &= library_.bind(paramApplyProfile, "x264_param_apply_profile");
    ok &= library_.bind(encoderOpen, openName);
    ok &= library_.bind(encoderEncode, "x264_encoder_encode");
    ok &= library_.bind(encoderHeaders, "x264_encoder_headers");
    ok &= library_.bind(encoderClose, "x264_encoder_close");
    library_.bind(encoderReconfig, "x264_encoder_reconfig");  // optional: null when missing
    return ok ? 0 : -1;
}

int rill_x264_thread_count(int codedHeight) {
    const unsigned cores = std::thread::hardware_concurrency();
    // A slice of fewer than about 4 rows of macroblocks costs more in prediction than it saves.
    const int byHeight = std::max(1, codedHeight / 64);
    return std::max(1, std::min({static_cast<int>(cores == 0 ? 1 : cores), 8, byHeight}));
}

namespace {
constexpr int kVbvBufferMs = 300;
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast"};
}  // namespace

const char* rill_x264_preset_name(int preset) {
    return preset >= 0 && preset <= 4 ? kPresets[preset] : "default";
}

void RillX264Api::fillParams(x264_param_t* param, const RillVideoConfig& video,
                             const RillEncConfig& enc) const {
    const bool named = enc.preset >= 0 && enc.preset <= 4;
    if (named)
        paramDefaultPreset(param, kPresets[enc.preset], "zerolatency");
    else
        paramDefault(param);

    param->i_width = video.outWidth;
    param->i_height = video.outHeight;
    param->i_bframe = 0;
    param->b_cabac = 0;
    param->b_interlaced = 0;
    param->i_bitdepth = video.bitDepth;
    param->i_level_idc = enc.level_idc;
    if (!named) {
        param->rc.i_rc_method = X264_RC_CQP;
        param->rc.i_qp_constant = 26;
        param->rc.i_qp_min = 10;
        param->rc.i_qp_max = 30;
    }
    param->i_fps_num = video.frame > 0 ? video.frame : 10;
    param->i_fps_den = 1;
    if (video.maxRate > 0) {
        // A ceiling with a small buffer: a viewer's link takes each picture as one burst, so a
        // key frame may be at most about a third of a second of the rate, or a weak link's queue
        // overflows and the key frame is lost.
        param->rc.i_vbv_max_bitrate = video.maxRate;
        param->rc.i_vbv_buffer_size = std::max(video.maxRate * kVbvBufferMs / 1000, 50);
        // x264 reads the still blocks' offsets (RillStillBlocks) only with its adaptive quantizer
        // on, which "ultrafast" turns off.
        if (param->rc.i_aq_mode == X264_AQ_NONE) {
            param->rc.i_aq_mode = X264_AQ_VARIANCE;
            param->rc.f_aq_strength = 1.0f;
        }
    }
    // Under a ceiling a key frame is coarse and undoes the refinement of the still parts of the
    // screen (RillStillBlocks); their viewers ask for a key frame when they need one, so the
    // periodic ones come every 30 s there (the 720p rung's text: SSIM 0.74 against 0.68 with 8
    // key frames in 40 s instead of 1).
    param->i_keyint_max = (video.maxRate > 0 ? 30 : 6) * param->i_fps_num;
    param->i_keyint_min = param->i_fps_num;
    // No scene-cut key frames: on a busy desktop (a scrolled page, a switched window) x264 sees a
    // new scene once or twice a second, and every viewer gets a key frame many times the size of
    // an ordinary one each time. Key frames come every keyint_max pictures and when a viewer asks.
    param->i_scenecut_threshold = 0;
    param->i_log_level = X264_LOG_ERROR;
    param->rc.b_mb_tree = 0;
    // The encoder says which blocks stand still since the picture before (RillStillBlocks).
    param->analyse.b_mb_info = 1;
    param->b_repeat_headers = enc.createMeta ? 0 : 1;
    // Sliced threads: every core works on its own slice of the same picture, so each picture
    // comes out of the call that takes it in (no frame delay, even on a still screen, when no
    // next picture would push it out). The frame's units go out one after another.
    // `enc_threads` is therefore not applied.
    param->i_threads = rill_x264_thread_count(video.outHeight);
    param->b_sliced_threads = 1;
    param->i_sync_lookahead = 0;
    param->rc.i_lookahead = 0;
    // The pictures are converted with BT.601 coefficients to limited range; saying so lets a
    // decoder that would assume BT.709 for HD pictures show the desktop's own colours.
    param->vui.i_colorprim = 6;  // SMPTE 170M
    param->vui.i_transfer = 6;
    param->vui.i_colmatrix = 6;
    param->vui.b_fullrange = 0;
    // Applied last, so the encoder and the header builder end with the same parameter sets.
    paramApplyProfile(param, "baseline");
}
