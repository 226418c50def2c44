/*
 * Drives an FFmpeg hardware encoder from I420 pictures. init opens hw_ and allocates a software
 * NV12 frame of the output size. encode converts each picture into that frame, uploads it into a
 * fresh hardware frame, sends it and drains every packet. Each packet passes through
 * rill_hw_packet_to_frame into output_ and on to the callback. buildVideoMeta opens its own
 * encoder only to read SPS and PPS out of its extradata.
 */
#include "engine/media/rill_video_encoder_ffmpeg.h"

#include <libyuv/convert_from.h>

#include <cstring>

#include "base/rill_log.h"
#include "engine/core/rill_codec.h"
#include "engine/media/rill_nal_split.h"

int rill_hw_packet_to_frame(const uint8_t* packet, int size, int codec, uint8_t* out, int outSize,
                            int32_t* frameType) {
    *frameType = RILL_FRAME_ORDINARY;
    // packet[4] is the header byte of the first unit after a 4-byte start code; 0x67 is an H.264
    // SPS and 0x40 an H.265 VPS.
    if (!packet || size <= 4 || size - 4 > outSize) return 0;
    // A packet that starts with the video parameter set (H.265) or the SPS (H.264) is a key frame.
    *frameType = packet[4] == (codec == RILL_VIDEO_H265 ? 0x40 : 0x67) ? RILL_FRAME_KEY : RILL_FRAME_ORDINARY;
    std::memcpy(out, packet + 4, static_cast<size_t>(size - 4));
    return size - 4;
}

RillVideoEncoderFfmpeg::~RillVideoEncoderFfmpeg() {
    av_frame_free(&software_);
    av_packet_free(&packet_);
}

int RillVideoEncoderFfmpeg::init(RillContext* context, const RillVideoConfig* video) {
    // A repeat call returns 0; a failed open leaves initialised_ at 0, so encode does nothing.
    if (initialised_) return 0;
    if (!context || !video) return -1;
    video_ = *video;
    enc_ = context->config.enc;
    const int ret = hw_.open(video_);
    if (ret != 0) return ret;
    software_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!software_ || !packet_) return -1;
    software_->format = AV_PIX_FMT_NV12;
    software_->width = video_.outWidth;
    software_->height = video_.outHeight;
    if (av_frame_get_buffer(software_, 0) < 0) return -1;
    initialised_ = 1;
    return 0;
}

void RillVideoEncoderFfmpeg::requestKeyFrame(int32_t word) {
    if (word == 0) keyRequest_.store(1);
}

void RillVideoEncoderFfmpeg::encode(RillMediaFrame* frame, RillEncoderCallback* callback) {
    if (!initialised_ || !frame || !frame->payload) return;
    const int w = video_.outWidth, h = video_.outHeight;
    // The input must hold a whole 8-bit I420 picture: 1280x720 needs 1382400 bytes.
    if (frame->length < w * h * 3 / 2) return;
    const uint8_t* y = frame->payload;
    libyuv::I420ToNV12(y, w, y + w * h, w / 2, y + w * h + (w / 2) * (h / 2), w / 2, software_->data[0],
                       software_->linesize[0], software_->data[1], software_->linesize[1], w, h);
    // Each picture gets a new frame from the encoder's hardware frame pool, freed once sent.
    AVFrame* hw = av_frame_alloc();
    if (!hw || av_hwframe_get_buffer(hw_.codec->hw_frames_ctx, hw, 0) < 0) {
        fprintf(stderr, "\nERROR:av_hwframe_get_buffer failure!\n");
        av_frame_free(&hw);
        return;
    }
    av_hwframe_transfer_data(hw, software_, 0);
    // Timestamps count from 0 per encoder, independent of frame->pts.
    hw->pts = nextPts_++;
    hw->pict_type = keyRequest_.exchange(0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int sent = avcodec_send_frame(hw_.codec, hw);
    av_frame_free(&hw);
    if (sent < 0) return;
    // Every packet overwrites frame's payload and length in place and reuses output_, so the
    // callback must use the data before returning.
    while (avcodec_receive_packet(hw_.codec, packet_) == 0) {
        frame->payload = output_.data();
        frame->length = rill_hw_packet_to_frame(packet_->data, packet_->size, video_.videoEncoderType,
                                                output_.data(), kOutputAreaBytes, &frame->frameType);
        if (callback) callback->onEncodedFrame(frame);
        av_packet_unref(packet_);
    }
}

int RillFfmpegEncoderMeta::buildVideoMeta(RillVideoMeta* meta, const RillVideoConfig* video,
                                          const RillEncConfig* /*enc*/) {
    if (!meta || !video) return -1;
    // A ready record returns 0 without opening anything.
    if (meta->ready) return 0;
    RillFfmpegHwEncoder hw;
    const int ret = hw.open(*video);
    if (ret != 0) return ret;
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    int spsLength = 0, ppsLength = 0;
    rill_for_each_nal(hw.codec->extradata, hw.codec->extradata_size, [&](const uint8_t* unit, int length) {
        // The H.264 type mask is applied to every unit, so H.265 extradata finds no SPS and PPS
        // and returns -1.
        const int type = unit[0] & 0x1F;
        if (type == 7) sps = unit, spsLength = length;
        if (type == 8) pps = unit, ppsLength = length;
    });
    // The H.265 record form is not built: only H.264 parameter sets are written.
    if (!sps || !pps) return -1;
    return rill_video_meta_set_h264(meta, sps, spsLength, pps, ppsLength);
}
