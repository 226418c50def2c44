/*
 * Builds the H.264 sequence header for parameter sets sent out of band. It opens a short-lived
 * x264 encoder with the same parameters as the software encoder (rill_enc_for), takes the SPS and
 * PPS from its headers and stores them in the meta. Once meta->ready is set, a call returns 0 at
 * once.
 */
#include "engine/media/rill_h264_encoder_meta.h"

#include "base/rill_log.h"
#include "engine/media/rill_x264_api.h"

int RillH264EncoderMeta::buildVideoMeta(RillVideoMeta* meta, const RillVideoConfig* video,
                                        const RillEncConfig* enc) {
    if (!meta || !video || !enc) return -1;
    if (meta->ready) return 0;
    RillX264Api api;
    if (api.load() != 0) return -1;
    x264_param_t param;
    api.fillParams(&param, *video, rill_enc_for(*enc, *video));
    x264_t* encoder = api.encoderOpen(&param);
    if (!encoder) {
        fprintf(stderr, "x264_encoder_open failed/n");
        return -2;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    int spsLength = 0, ppsLength = 0;
    if (api.encoderHeaders(encoder, &nals, &count) >= 0) {
        for (int i = 0; i < count; ++i) {
            // Strips the 3- or 4-byte Annex B start code so the record holds bare units.
            const int startCode = nals[i].b_long_startcode ? 4 : 3;
            if (nals[i].i_type == NAL_SPS) {
                sps = nals[i].p_payload + startCode;
                spsLength = nals[i].i_payload - startCode;
            } else if (nals[i].i_type == NAL_PPS) {
                pps = nals[i].p_payload + startCode;
                ppsLength = nals[i].i_payload - startCode;
            }
        }
    }
    // If the headers fail or either set is missing, the result is -1. The set is stored before
    // encoderClose because the payload pointers point into the encoder's buffers.
    const int result = sps && pps ? rill_video_meta_set_h264(meta, sps, spsLength, pps, ppsLength) : -1;
    api.encoderClose(encoder);
    if (result != 0) rill_log_line(RILL_LOG_ERROR, "x264 parameter sets do not fit the record");
    return result;
}
