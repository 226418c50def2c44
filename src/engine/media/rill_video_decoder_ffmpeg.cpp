/*
 * Decodes received H.264 or H.265 frames into contiguous I420 pictures for the output ring. init
 * picks a named hardware decoder or FFmpeg's software one. decode turns each frame into one Annex
 * B packet, holding parameter sets that arrive alone until a frame with a picture comes. It then
 * sends the packet and drains every decoded picture through handOn. handOn copies the picture's
 * planes into i420_ and puts that into the ring.
 */
#include "engine/media/rill_video_decoder_ffmpeg.h"

#include <cstring>

#include "base/rill_log.h"
#include "engine/core/rill_codec.h"
#include "engine/media/rill_h264_sps.h"
#include "engine/media/rill_nal_split.h"

RillVideoDecoderFfmpeg::~RillVideoDecoderFfmpeg() {
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_frame_free(&picture_);
}

// A second call returns 0 without reopening; hwType 1 to 3 picks the column of kHw, any other
// value the software decoder for the codec id.
int RillVideoDecoderFfmpeg::init(int codec, int hwType) {
    if (codec_) return 0;
    static const char* const kHw[2][3] = {{"h264_vaapi", "h264_nvdec", "h264_mediacodec"},
                                          {"hevc_vaapi", "hevc_nvdec", "hevc_mediacodec"}};
    const int kind = codec == RILL_VIDEO_H265 ? 1 : 0;  // row of kHw
    const AVCodec* decoder =
        hwType >= 1 && hwType <= 3
            ? avcodec_find_decoder_by_name(kHw[kind][hwType - 1])
            : avcodec_find_decoder(codec == RILL_VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) {
        rill_log_line(RILL_LOG_ERROR, "video decoder for codec %d (hardware type %d) not found", codec,
                      hwType);
        return -1;
    }
    codecId_ = decoder->id;
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    picture_ = av_frame_alloc();
    // The receive path refuses larger H.264 streams before they get here; this holds every other
    // stream to the same bound inside the decoder, before it allocates its pictures.
    if (codec_) codec_->max_pixels = kRillMaxReceivedPixels;
    // On failure only codec_ is freed and set to null, so decode then returns 2 for every frame.
    if (!codec_ || !packet_ || !picture_ || avcodec_open2(codec_, decoder, nullptr) < 0) {
        rill_log_line(RILL_LOG_ERROR, "video decoder cannot be opened");
        avcodec_free_context(&codec_);
        return -1;
    }
    return 0;
}

int RillVideoDecoderFfmpeg::decode(const RillMediaFrame* frame) {
    if (!codec_ || !frame || !frame->payload || frame->length <= 0) return 2;
    const uint8_t* p = frame->payload;
    // A start code is three bytes 00 00 01 or four bytes 00 00 00 01 at the very front; anything
    // else is taken as one bare NAL unit.
    const bool annexB =
        frame->length >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
    // Parameter sets arriving on their own are kept and sent with the next picture: the
    // decoder refuses a packet without a picture and forgets what it held.
    const size_t held = pending_.size();
    // A bare unit gets a 4-byte start code: assign zero-fills input_, so only byte 3 needs setting
    // to 1. The zeroed padding after the data is what FFmpeg requires.
    const size_t prefix = annexB ? 0 : 4;
    input_.assign(held + prefix + frame->length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (held > 0) std::memcpy(input_.data(), pending_.data(), held);
    if (!annexB) input_[held + 3] = 1;
    std::memcpy(input_.data() + held + prefix, p, frame->length);
    const int size = static_cast<int>(held + prefix + frame->length);
    bool picture = false;
    // Only the new bytes are scanned. For example, H.264 0x67 gives type 7 (SPS, no picture) and
    // 0x65 gives type 5 (IDR picture); for H.265 every type below 32 counts as a picture.
    rill_for_each_nal(input_.data() + held, size - static_cast<int>(held), [&](const uint8_t* unit, int) {
        const int type = codecId_ == AV_CODEC_ID_HEVC ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
        picture |= codecId_ == AV_CODEC_ID_HEVC ? type < 32 : (type >= 1 && type <= 5);
    });
    // The held bytes and the new ones are kept together, so several parameter sets pile up. A
    // total over kMaxPendingBytes leaves pending_ as it was, and the frame still returns 0.
    if (!picture) {
        if (static_cast<size_t>(size) <= kMaxPendingBytes)
            pending_.assign(input_.begin(), input_.begin() + size);
        return 0;
    }
    pending_.clear();
    packet_->data = input_.data();
    packet_->size = size;
    packet_->pts = frame->pts;

    // Any send error returns 2 so the caller can ask for a key frame; the held parameter sets were
    // already dropped.
    int ret = avcodec_send_packet(codec_, packet_);
    if (ret < 0) {
        if (ret == AVERROR(EAGAIN))
            rill_log_line(RILL_LOG_ERROR, "avcodec_send_packet err(EAGAIN)");
        else if (ret == AVERROR_EOF)
            rill_log_line(RILL_LOG_ERROR, "avcodec_send_packet err(AVERROR_EOF)");
        else if (ret == AVERROR_INVALIDDATA)
            rill_log_line(RILL_LOG_ERROR, "avcodec_send_packet err(AVERROR_INVALIDDATA)");
        else
            rill_log_line(RILL_LOG_ERROR, "avcodec_send_packet err(%d)", ret);
        return 2;
    }
    // One packet can yield zero or more pictures; each is unreferenced after handOn so picture_
    // can be reused.
    while ((ret = avcodec_receive_frame(codec_, picture_)) == 0) {
        handOn(picture_, frame);
        av_frame_unref(picture_);
    }
    // EAGAIN (needs more input) and EOF end the drain normally; only other codes are logged.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        rill_log_line(RILL_LOG_ERROR, "avcodec_receive_packet err(%d)", ret);
    return 0;
}

void RillVideoDecoderFfmpeg::handOn(const AVFrame* picture, const RillMediaFrame* source) {
    // Pictures in any other pixel format are skipped, and width_ and height_ keep their previous
    // values.
    if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) return;
    // Chroma is rounded up for odd sizes: 1919x1079 gives 960x540 chroma planes.
    const int w = picture->width, h = picture->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    width_ = w;
    height_ = h;
    i420_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* dst = i420_.data();
    const int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    // The copy is row by row because linesize may exceed the visible width; i420_ holds the planes
    // back to back with no padding.
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < heights[plane]; ++row, dst += widths[plane])
            std::memcpy(dst, picture->data[plane] + static_cast<size_t>(row) * picture->linesize[plane],
                        widths[plane]);
    if (!output_) return;
    // The ring takes its size from the first picture only; later size changes do not reinitialise
    // it.
    if (output_->width() == 0) output_->initVideo(w, h, RILL_PIX_I420);
    RillMediaFrame out;
    out.uid = source->uid;
    out.pts = source->pts;
    out.dts = source->dts;
    out.payload = i420_.data();
    out.length = static_cast<int32_t>(i420_.size());
    output_->putFrame(&out);
}
