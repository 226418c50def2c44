// libx264 loaded at run time: the one place that knows its library and function names. The
// parameter and picture structures come from the x264.h this program was built with, so the
// encoder entry is looked up under that header's API number (x264_encoder_open_<X264_BUILD>);
// a library of another API number is refused rather than fed mismatched structures.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
#include <x264.h>
}

#include "engine/media/rill_codec_library.h"

struct RillEncConfig;
struct RillVideoConfig;

// Threads (one slice each) for pictures of the coded height: one per core, at most 8, and no
// slice thinner than 4 rows of macroblocks.
int rill_x264_thread_count(int codedHeight);
// The name of preset index 0..4 ("ultrafast" .. "fast"); "default" for any other index.
const char* rill_x264_preset_name(int preset);

class RillX264Api {
  public:
    // 0 when the library and every function were found.
    int load();

    void (*paramDefault)(x264_param_t*) = nullptr;
    int (*paramDefaultPreset)(x264_param_t*, const char*, const char*) = nullptr;
    int (*paramApplyProfile)(x264_param_t*, const char*) = nullptr;
    x264_t* (*encoderOpen)(x264_param_t*) = nullptr;
    int (*encoderEncode)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*) = nullptr;
    int (*encoderHeaders)(x264_t*, x264_nal_t**, int*) = nullptr;
    void (*encoderClose)(x264_t*) = nullptr;
    // Optional: null when the library lacks it, and the encoder then keeps its first settings.
    int (*encoderReconfig)(x264_t*, x264_param_t*) = nullptr;

    // The parameter set shared by the encoder and the header builder.
    void fillParams(x264_param_t* param, const RillVideoConfig& video, const RillEncConfig& enc) const;

  private:
    RillCodecLibrary library_;
};
