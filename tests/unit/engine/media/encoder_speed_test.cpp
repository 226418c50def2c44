// When the encoder steps to a faster preset and back: a script of picture costs against a
// 40 ms capture interval, with the preset expected after each stretch.
#include <gtest/gtest.h>

#include "engine/media/rill_encoder_speed.h"

namespace {

constexpr int64_t kIntervalUs = 40000;

struct Stretch {
    int64_t costUs;   // each picture's encoding time
    int pictures;     // one every kIntervalUs
    int presetAfter;  // expected at the end of the stretch
    const char* why;
};

void play(RillEncoderSpeed& speed, const std::vector<Stretch>& script) {
    int64_t nowUs = 0;
    for (const Stretch& s : script) {
        for (int i = 0; i < s.pictures; ++i) {
            nowUs += kIntervalUs;
            speed.add(s.costUs, nowUs);
        }
        EXPECT_EQ(speed.preset(), s.presetAfter) << s.why;
    }
}

}  // namespace

TEST(EncoderSpeed, StepsFasterWhilePicturesTakeTooLongAndBackOnlyAfterLastingRoom) {
    RillEncoderSpeed speed(3, 1, kIntervalUs);
    play(speed, {
                    {30000, 200, 3, "pictures that fit keep the configured preset"},
                    {38000, 7, 3, "a block is judged only when it is whole"},
                    {38000, 1, 2, "a block over 85 % of the interval steps faster"},
                    {60000, 8, 1, "the next slow block steps again"},
                    {60000, 80, 1, "never faster than the fastest allowed"},
                    {10000, 72, 1, "room to spare for under 3 s is not enough"},
                    {10000, 8, 2, "after 3 s of room it steps back one preset"},
                    {10000, 80, 3, "and after 3 s more, the next"},
                    {10000, 200, 3, "never slower than the configured preset"},
                });
}

TEST(EncoderSpeed, AStepBackThatRunsOutOfTimeAtOnceWaitsTwiceAsLongNextTime) {
    RillEncoderSpeed speed(3, 1, kIntervalUs);
    play(speed, {
                    {40000, 8, 2, "too slow"},
                    {15000, 80, 3, "room for 3 s: back"},
                    {40000, 8, 2, "too slow again at once"},
                    {15000, 120, 2, "the next step back waits 6 s, not 3"},
                    {15000, 40, 3, "then it comes"},
                    {15000, 160, 3, "and it holds"},
                    {40000, 8, 2, "a later overload"},
                    {15000, 80, 3, "finds the first hold again, since the last step back held"},
                });
}

TEST(EncoderSpeed, MiddlingPicturesNeitherStepFasterNorBack) {
    // 60 % of the interval: the next slower preset would not fit, the faster one is not needed.
    RillEncoderSpeed speed(3, 1, kIntervalUs);
    play(speed, {{40000, 8, 2, "too slow"}, {24000, 400, 2, "16 s of middling pictures"}});
}
