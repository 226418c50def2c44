// The ladder of shared encodings as rill_config.ini sets it: the rungs list, its fallback, and the
// switch back to one encoding.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/rill_context.h"
#include "engine/core/rill_ladder_config.h"
#include "testutil/temp_cwd.h"

namespace {

std::string describe(const RillLadderConfig& l) {
    std::string s;
    for (size_t i = 1; i < l.count; ++i)
        s += (i > 1 ? "," : "") + std::to_string(l.rung[i].scalePercent) + "%@" +
             std::to_string(l.rung[i].fps) + ":" + std::to_string(l.rung[i].kbps);
    return s;
}

TEST(LadderRungs, ReadOrFallBackToTheDefault) {
    const std::string fallback = "67%@30:1200,67%@10:300";
    struct Case {
        const char* text;
        bool read;
        std::string rungs;  // as read (the default when not)
    } cases[] = {
        {"67%@30:1200,67%@10:300", true, fallback},
        {" 50%@15:900 , 25%@5:200 ", true, "50%@15:900,25%@5:200"},
        {"", true, ""},  // no lower rungs: the top rung alone
        {"100%@30:2000", true, "100%@30:2000"},
        {"50%@15:900,25%@5:200,20%@2:100", true, "50%@15:900,25%@5:200,20%@2:100"},
        {"50%@15:900,25%@5:200,20%@2:100,10%@1:60", false, fallback},  // one too many
        {"50%@15:900,60%@5:200", false, fallback},                     // bigger than the rung above
        {"50%@15:900,50%@20:200", false, fallback},                    // faster than the rung above
        {"50%@15:900,50%@10:900", false, fallback},                    // not a lower rate
        {"50%@15:9000", false, fallback},                              // above the top rung's ceiling
        {"5%@15:900", false, fallback},
        {"50%@0:900", false, fallback},
        {"50%@15:10", false, fallback},
        {"50@15:900", false, fallback},
        {"50%@15:900,", false, fallback},
        {"50%@15:9999999", false, fallback},
        {"50%@15:900x", false, fallback},
    };
    for (const Case& c : cases) {
        RillLadderConfig l;
        l.rung[0] = RillRungConfig{100, 0, 8000};
        EXPECT_EQ(rill_parse_rungs(c.text, &l), c.read) << c.text;
        EXPECT_EQ(describe(l), c.rungs) << c.text;
    }
}

TEST(LadderRungs, FromTheConfigurationFile) {
    struct Case {
        const char* file;
        size_t count;
        int32_t topKbps;
        int32_t keepPercent = 75, upHoldMs = 2000, rungPreset = 1;
    } cases[] = {
        {"", 3, 8000},
        {"[ladder]\ntopRate=3000\n", 3, 3000},
        {"[ladder]\nladder=0\n", 1, 0},  // one encoding, no ceiling: as before the ladder
        {"[ladder]\nrungs=50%@15:900\n", 2, 8000},
        {"[ladder]\ntopRate=1000\nrungs=50%@15:900\n", 2, 1000},
        {"[ladder]\ntopRate=5\n", 3, 8000},     // out of range: the default
        {"[ladder]\ntopRate=1000\n", 1, 1000},  // the default rungs are not under it
        {"[ladder]\nkeepShare=125\nupHold=4000\n", 3, 8000, 125, 4000},
        {"[ladder]\nkeepShare=20\nupHold=-1\n", 3, 8000, 75, 2000},  // out of range: the defaults
        {"[ladder]\nrungPreset=3\n", 3, 8000, 75, 2000, 3},
        {"[ladder]\nrungPreset=7\n", 3, 8000, 75, 2000, 1},  // no such preset: the default
    };
    for (const Case& c : cases) {
        TempCwd cwd;
        cwd.write("rill_config.ini", c.file);
        RillContext context;
        testing::internal::CaptureStdout();
        context.loadConfig("rill_config.ini");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(context.config.ladder.count, c.count) << c.file;
        EXPECT_EQ(context.config.ladder.rung[0].kbps, c.topKbps) << c.file;
        EXPECT_EQ(context.config.ladder.rung[0].scalePercent, 100) << c.file;
        EXPECT_EQ(context.config.ladder.keepPercent, c.keepPercent) << c.file;
        EXPECT_EQ(context.config.ladder.upHoldMs, c.upHoldMs) << c.file;
        EXPECT_EQ(context.config.ladder.rungPreset, c.rungPreset) << c.file;
    }
}

}  // namespace
