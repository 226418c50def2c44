/*
 * Opens an FFmpeg hardware video encoder. The hardware type picks a row of kTargets, which gives
 * the encoder name for each codec, the device type, the device string and the pixel format. open
 * creates the device context, fills the codec context from the video configuration and attaches a
 * hardware frames pool before avcodec_open2. A failing step returns its error and leaves whatever
 * it made in the members, which the destructor frees.
 */
#include "engine/media/rill_ffmpeg_hw.h"

#include <cstdio>

#include "base/rill_log.h"
#include "engine/core/rill_codec.h"

namespace {

// Rows are in videoEncHwType order 1, 2, 3, and open indexes the table with videoEncHwType - 1.
struct HwTarget {
    const char* h264;
    const char* hevc;
    AVHWDeviceType type;
    const char* device;
    AVPixelFormat format;
};

const HwTarget kTargets[] = {
    {"h264_vaapi", "hevc_vaapi", AV_HWDEVICE_TYPE_VAAPI, "/dev/dri/renderD128", AV_PIX_FMT_VAAPI},
    {"h264_nvenc", "hevc_nvenc", AV_HWDEVICE_TYPE_CUDA, "CUDA", AV_PIX_FMT_CUDA},
    {"h264_mediacodec", "hevc_mediacodec", AV_HWDEVICE_TYPE_MEDIACODEC, "MEDIACODEC", AV_PIX_FMT_MEDIACODEC},
};

// Prints the code and returns it, so each failing step can return in one statement.
int createError(int ret) {
    fprintf(stderr, "\nhw create error!..ret=%d\n", ret);
    return ret;
}

}  // namespace

RillFfmpegHwEncoder::~RillFfmpegHwEncoder() {
    avcodec_free_context(&codec);
    av_buffer_unref(&device);
}

int RillFfmpegHwEncoder::open(const RillVideoConfig& video) {
    // Keeps the table index within its three rows: type 0 or 4 returns AVERROR(EINVAL).
    if (video.videoEncHwType < 1 || video.videoEncHwType > 3) return createError(AVERROR(EINVAL));
    const HwTarget& target = kTargets[video.videoEncHwType - 1];
    const AVCodec* encoder =
        avcodec_find_encoder_by_name(video.videoEncoderType == RILL_VIDEO_H265 ? target.hevc : target.h264);
    if (!encoder) return createError(AVERROR_ENCODER_NOT_FOUND);
    int ret = av_hwdevice_ctx_create(&device, target.type, target.device, nullptr, 0);
    if (ret < 0) return createError(ret);

    codec = avcodec_alloc_context3(encoder);
    if (!codec) return createError(AVERROR(ENOMEM));
    // A frame rate of 0 or less falls back to 10. With a time base of 1/fps, each pts step is one
    // picture.
    const int fps = video.frame > 0 ? video.frame : 10;
    // The rate is multiplied by 1000, so 2000 becomes 2 000 000 bit/s.
    codec->bit_rate = static_cast<int64_t>(video.rate) * 1000;
    codec->width = video.outWidth;
    codec->height = video.outHeight;
    codec->time_base = AVRational{1, fps};
    codec->framerate = AVRational{fps, 1};
    codec->profile = video.videoEncoderType == RILL_VIDEO_H265 ? FF_PROFILE_HEVC_MAIN
                                                               : FF_PROFILE_H264_CONSTRAINED_BASELINE;
    codec->pix_fmt = target.format;
    // Global headers go to the context's extradata instead of each key frame.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // If the frames pool cannot be made, initialised or referenced, the failure is only printed
    // and avcodec_open2 still runs.
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (!frames) {
        fprintf(stderr, "Failed to create VAAPI frame context.\n");
    } else {
        auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
        fc->format = target.format;
        // A bit depth of 8 uploads NV12, and any other depth uploads P010.
        fc->sw_format = video.bitDepth == 8 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_P010;
        fc->width = video.outWidth;
        fc->height = video.outHeight;
        fc->initial_pool_size = 20;
        if ((ret = av_hwframe_ctx_init(frames)) < 0)
            fprintf(stderr, "Failed to initialize VAAPI frame context.Error code: %d\n", ret);
        else if (!(codec->hw_frames_ctx = av_buffer_ref(frames)))
            fprintf(stderr, "Failed to set hwframe context.\n");
        // When av_buffer_ref succeeded the codec holds its own reference, so the local one is
        // dropped in every case.
        av_buffer_unref(&frames);
    }
    if ((ret = avcodec_open2(codec, encoder, nullptr)) < 0) {
        rill_log_line(RILL_LOG_ERROR, "avcodec_open2 failure");
        return ret;
    }
    return 0;
}
