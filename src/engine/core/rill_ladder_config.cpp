/*
 * Parses the lower rungs of the encoding ladder and derives each lower rung's video settings.
 * rill_parse_rungs tries the given text, then the default list, then the top rung alone. parseList
 * checks each rung against the one above it, starting from rung[0], which the caller must fill
 * first. rill_rung_video scales a copy of the top video configuration for one rung.
 */
#include "engine/core/rill_ladder_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/rill_media_config.h"

namespace {

// Reads a decimal number of at most 6 digits at *p; false when there is none.
bool readNumber(const char*& p, int32_t* value) {
    const char* start = p;
    int32_t v = 0;
    while (*p >= '0' && *p <= '9' && p - start < 6) v = v * 10 + (*p++ - '0');
    // The loop stops after six digits and a seventh digit fails here, so at most 999999 is read
    // and the int32 cannot overflow.
    if (p == start || (*p >= '0' && *p <= '9')) return false;
    *value = v;
    return true;
}

void skipSpaces(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}

bool parseList(const char* p, RillLadderConfig* ladder) {
    size_t count = 1;
    skipSpaces(p);
    if (*p == '\0') {
        ladder->count = 1;
        return true;
    }
    while (true) {
        // count starts at 1 because rung[0] is the top rung. With kMaxRungs 4, a fourth listed
        // item fails the whole list.
        if (count >= RillLadderConfig::kMaxRungs) return false;
        RillRungConfig r;
        skipSpaces(p);
        // Each item reads as scale%@fps:kbps, for example 67%@30:1200.
        if (!readNumber(p, &r.scalePercent) || *p++ != '%' || *p++ != '@') return false;
        if (!readNumber(p, &r.fps) || *p++ != ':') return false;
        if (!readNumber(p, &r.kbps)) return false;
        if (r.scalePercent < 10 || r.scalePercent > 100 || r.fps < 1 || r.fps > 240 || r.kbps < 50)
            return false;
        const RillRungConfig& above = ladder->rung[count - 1];
        const bool smaller = r.scalePercent <= above.scalePercent;
        // A rung above with fps 0 or kbps 0 sets no limit on that value, so the top rung's
        // every-picture setting admits any fps below it.
        const bool slower = above.fps == 0 || r.fps <= above.fps;
        if (!smaller || !slower || (above.kbps > 0 && r.kbps >= above.kbps)) return false;
        ladder->rung[count++] = r;
        skipSpaces(p);
        if (*p == '\0') break;
        if (*p++ != ',') return false;
    }
    ladder->count = count;
    return true;
}

}  // namespace

bool rill_parse_rungs(const char* text, RillLadderConfig* ladder) {
    if (ladder == nullptr) return false;
    if (text != nullptr && parseList(text, ladder)) return true;
    // The default fails too when the top rung's ceiling is under its rates: the top rung alone.
    if (!parseList(RillLadderConfig::kDefaultRungs, ladder)) ladder->count = 1;
    return false;
}

RillVideoConfig rill_rung_video(const RillVideoConfig& top, const RillRungConfig& rung, int32_t preset) {
    RillVideoConfig v = top;
    v.preset = preset;
    // Example: 1920 * 67 / 100 = 1286, rounded down to a multiple of 16 gives 1280, and 1080 gives
    // 723 and then 720. Tiny sizes floor at 16.
    v.outWidth = std::max(16, top.outWidth * rung.scalePercent / 100 / 16 * 16);
    v.outHeight = std::max(16, top.outHeight * rung.scalePercent / 100 / 16 * 16);
    v.maxRate = rung.kbps;
    // n = top.frame / rung.fps. Example: top 30 and rung 10 give n 3 and frame 10, while top 25
    // and rung 10 give n 2 and frame 12. A top frame of 0 takes the rung's fps as is.
    if (rung.fps > 0) v.frame = top.frame > 0 ? top.frame / std::max(1, top.frame / rung.fps) : rung.fps;
    return v;
}
