// CPU per captured 1080p picture for the encoder ladder against one encoding, on a busy synthetic
// desktop (bars that move every picture over still text-like rows), 25 pictures a second: one
// encoding with no ceiling (the ladder off), the ladder with only its top rung watched, and the
// ladder with every rung watched. Each configuration runs SECONDS on the same pictures; the
// encoder thread's CPU per picture is the process CPU over the window divided by the pictures
// the encoder took (rung 0, watched in every row, encodes each picture taken; on a busy machine
// the encoder skips pictures and the ratio still holds). Usage: bench_ladder_cost [SECONDS] [RUNGS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/rill_log.h"
#include "base/rill_time.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/core/rill_ladder_config.h"
#include "engine/core/rill_video_buffer.h"
#include "engine/media/rill_video_encoder_handle.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Picture n of the busy desktop: rows of fine still "text" noise, and vertical bars that move by
// 24 pixels each picture across the middle third.
void paint(std::vector<uint8_t>& p, int n) {
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = p.data() + y * kWidth;
        const bool text = (y / 16) % 2 == 0 && y % 16 < 12;
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245 + 12345;
            row[x] = text && ((seed >> 16) & 3) == 0 ? 30 : 235;
        }
        if (y > kHeight / 3 && y < 2 * kHeight / 3)
            for (int x = 0; x < kWidth; ++x) row[x] = ((x + n * 24) / 60) % 2 ? 40 : 200;
    }
    std::memset(p.data() + kWidth * kHeight, 128, kWidth * kHeight / 2);
}

struct Result {
    int pictures = 0;
    std::vector<int> frames;
    std::vector<long long> bytes;
    double cpu = 0;
};

Result run(const RillLadderConfig& ladder, uint32_t watched, double seconds,
           const std::vector<std::vector<uint8_t>>& pics) {
    RillContext context;
    context.config.video.frame = kFps;
    context.config.enc.preset = 3;  // "faster", as configured
    // The top rung keeps its preset: stepping to a faster one under load would make the rows'
    // costs incomparable.
    context.config.enc.adaptPreset = 0;
    context.config.ladder = ladder;
    RillVideoConfig video = context.config.video;
    video.width = video.outWidth = kWidth;
    video.height = video.outHeight = kHeight;
    video.maxRate = 0;  // as in the program: the top rung has no ceiling
    RillVideoBuffer input(1);
    input.initVideo(kWidth, kHeight, 1);
    std::vector<std::unique_ptr<RillVideoEncoderBuffer>> rings;
    std::vector<std::unique_ptr<RillVideoMeta>> metas;
    RillVideoEncoderHandle encoder(&context, &video);
    for (size_t r = 0; r < ladder.count; ++r) {
        rings.push_back(std::make_unique<RillVideoEncoderBuffer>(60));
        metas.push_back(std::make_unique<RillVideoMeta>());
        if (r == 0) {
            encoder.setOutputBuffer(rings[0].get());
            encoder.setVideoMetaRecord(metas[0].get());
        } else {
            const RillVideoConfig v = rill_rung_video(video, ladder.rung[r], ladder.rungPreset);
            encoder.addRung(v, v.frame, rings[r].get(), metas[r].get());
        }
    }
    encoder.setInputBuffer(&input);
    encoder.setWatchedRungs(watched);
    encoder.start();
    Result result;
    result.frames.assign(ladder.count, 0);
    result.bytes.assign(ladder.count, 0);
    auto drain = [&](bool count) {
        for (size_t r = 0; r < rings.size(); ++r) {
            RillMediaFrame f;
            while (rings[r]->takeFrame(&f))
                if (count) {
                    ++result.frames[r];
                    result.bytes[r] += f.length;
                }
        }
    };
    // One second to open the encoders and settle, then the measured window.
    const int64_t interval = 1000000 / kFps;
    int64_t next = rill_monotonic_us();
    int n = 0;
    double startCpu = 0;
    const int warm = kFps, total = warm + static_cast<int>(seconds * kFps);
    for (; n < total; ++n) {
        if (n == warm) {
            drain(false);
            startCpu = cpuSeconds();
        }
        RillMediaFrame f;
        const auto& pic = pics[n % pics.size()];
        f.payload = const_cast<uint8_t*>(pic.data());
        f.length = static_cast<int32_t>(pic.size());
        f.pts = next;
        input.putFrame(&f);
        next += interval;
        const int64_t wait = next - rill_monotonic_us();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
        drain(n >= warm);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain(true);
    result.cpu = cpuSeconds() - startCpu;
    result.pictures = total - warm;
    encoder.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10;
    const char* rungs = argc > 2 ? argv[2] : RillLadderConfig::kDefaultRungs;
    rill_log_set_threshold(RILL_LOG_ERROR);
    std::vector<std::vector<uint8_t>> pics(kFps * 2, std::vector<uint8_t>(kWidth * kHeight * 3 / 2));
    for (size_t i = 0; i < pics.size(); ++i) paint(pics[i], static_cast<int>(i));

    RillLadderConfig single;
    single.rung[0] = RillRungConfig{100, 0, 0};
    single.count = 1;
    RillLadderConfig ladder;
    ladder.rung[0] = RillRungConfig{100, 0, 8000};
    if (!rill_parse_rungs(rungs, &ladder)) fprintf(stderr, "rungs \"%s\" not read; the default\n", rungs);

    struct Row {
        const char* name;
        const RillLadderConfig* ladder;
        uint32_t watched;
    } rows[] = {{"one encoding (ladder=0)", &single, 1},
                {"ladder, top rung watched", &ladder, 1},
                {"ladder, every rung watched", &ladder, (1u << ladder.count) - 1}};
    printf("busy 1920x1080 desktop, %d pictures a second, %.0f s each, rungs %s\n", kFps, seconds, rungs);
    double base = 0;
    for (const Row& row : rows) {
        const Result r = run(*row.ladder, row.watched, seconds, pics);
        const double perPicture = r.cpu * 1000 / std::max(1, r.frames[0]);
        if (base == 0) base = perPicture;
        printf("%-28s CPU %.2f ms per picture taken (%.2fx), %d of %d taken", row.name, perPicture,
               perPicture / base, r.frames[0], r.pictures);
        for (size_t i = 0; i < r.frames.size(); ++i)
            printf("  rung %zu: %d frames, %.0f kbit/s", i, r.frames[i], r.bytes[i] * 8 / 1000.0 / seconds);
        printf("\n");
    }
    return 0;
}
