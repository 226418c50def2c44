// The ladder of shared encodings: the coded picture at a capped rate on top, and below it a few
// smaller or slower encodings of the same capture for viewers whose links carry less. Each rung is
// encoded once and shared by every viewer on it.
//
// "rill_config.ini", section [ladder]:
//   ladder=1           0 keeps one encoding for every viewer, whatever its link
//   topRate=8000       kbit/s the top rung (the coded size, every captured picture, no ceiling)
//                      is taken to need until its own rate is known; estimates start there
//   rungs=67%@30:1200,67%@10:300
//                      the lower rungs, best first: size in percent of the coded size, frames per
//                      second at most, kbit/s ceiling
//   keepShare=75       a viewer keeps its rung while its estimate stays at or above this percent
//                      of what the rung sends (50..125; it moves onto a rung at 125 %)
//   upHold=2000        ms the estimate must hold a higher rung's need before the viewer moves up
//   rungPreset=1       x264 preset of the lower rungs, 0 "ultrafast" .. 4 "fast"
//
// The default lower rungs keep two thirds of the size (a 1080p desktop becomes 720p, where 12 px
// text is still 8 px and readable) rather than halving it, and give the lowest rung fewer
// pictures instead of a smaller one: on screen content a sharp picture at a low frame rate beats
// a blurred one at full rate. The lowest rung's 300 kbit/s leave room for the sound (about
// 100 kbit/s with its packets' headers) and for a key frame's burst on a 0.6 Mbit/s link, where
// 400 kbit/s kept the link's queue full and the picture froze about 30 times a minute. The lower rungs are
// encoded at "superfast": each lower rung then costs about a sixth of the top rung's encoding instead of a
// third to a half, and at their ceilings the picture is set by the rate rather than by the preset's search.
#pragma once

#include <cstddef>
#include <cstdint>

struct RillVideoConfig;  // rill_media_config.h, which holds the ladder's settings

struct RillRungConfig {
    int32_t scalePercent = 100;  // of the coded size, 10..100
    int32_t fps = 0;             // 0: every captured picture
    int32_t kbps = 0;            // VBV ceiling; 0: none
};

struct RillLadderConfig {
    static constexpr size_t kMaxRungs = 4;
    static constexpr const char* kDefaultRungs = "67%@30:1200,67%@10:300";
    int32_t enabled = 1;
    int32_t topRate = 8000;
    int32_t keepPercent = 75;
    int32_t upHoldMs = 2000;
    int32_t rungPreset = 1;
    // rung[0] is the top rung; count rungs are in use (1 when the ladder is off).
    size_t count = 1;
    RillRungConfig rung[kMaxRungs];
};

// Parses the `rungs` list into ladder->rung[1..] and sets ladder->count. A malformed item, a value
// out of range, a rung that is not below the one before it (in size, rate or frame rate) or more
// than kMaxRungs - 1 items make the whole list fall back to the default (or to the top rung alone
// when the default does not fit under it); false then.
bool rill_parse_rungs(const char* text, RillLadderConfig* ladder);

// The encoding of lower rung `rung` of a capture coded as `top`: its size in whole macroblocks (a
// 1920x1080 desktop at 67 % is 1280x720), its ceiling, and every n-th captured picture (n the most
// that keeps at least the rung's rate, as the rate control counts on a steady rate), encoded at
// x264 preset `preset`.
RillVideoConfig rill_rung_video(const RillVideoConfig& top, const RillRungConfig& rung, int32_t preset);
