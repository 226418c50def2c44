// The key-frame throttle under a scripted clock: an encoder at 25 pictures a second asks it
// before each picture whether to force a key frame.
#include <gtest/gtest.h>

#include <vector>

#include "engine/media/rill_key_frame_throttle.h"

namespace {

constexpr int64_t kPictureUs = 40000;
constexpr int64_t kSecond = 1000000;

// Runs an encoder from `from` to `to`; requests[i] is asked at its time (in order, between
// pictures). Returns the times of the forced key frames.
std::vector<int64_t> encode(RillKeyFrameThrottle& t, int64_t from, int64_t to,
                            const std::vector<int64_t>& requests, size_t* next) {
    std::vector<int64_t> forced;
    for (int64_t now = from; now < to; now += kPictureUs) {
        while (*next < requests.size() && requests[*next] <= now) {
            t.request();
            ++*next;
        }
        if (t.take(now)) forced.push_back(now);
    }
    return forced;
}

}  // namespace

TEST(KeyFrameThrottle, AFloodOfRequestsForcesAtMostOneKeyFrameASecond) {
    // One viewer asks every 5 ms for ten seconds (2,000 requests), another now and then.
    std::vector<int64_t> requests;
    for (int64_t at = 0; at < 10 * kSecond; at += 5000) requests.push_back(at);
    RillKeyFrameThrottle t;
    size_t next = 0;
    const auto forced = encode(t, 0, 10 * kSecond, requests, &next);
    ASSERT_FALSE(forced.empty());
    EXPECT_EQ(0, forced.front()) << "the first request is served at once";
    EXPECT_LE(forced.size(), 10u);
    EXPECT_GE(forced.size(), 9u) << "a viewer that keeps asking keeps getting key frames";
    for (size_t i = 1; i < forced.size(); ++i)
        EXPECT_GE(forced[i] - forced[i - 1], RillKeyFrameThrottle::kDefaultIntervalUs) << i;
}

TEST(KeyFrameThrottle, ALateRequesterIsServedWhenTheIntervalEnds) {
    struct Case {
        const char* name;
        std::vector<int64_t> requests;
        std::vector<int64_t> served;  // the first picture at or after each of these times
    } const cases[] = {
        {"one request", {0}, {0}},
        {"a second viewer within the interval waits for its end", {0, 300000}, {0, kSecond}},
        {"many within the interval share one key frame", {0, 100000, 400000, 900000}, {0, kSecond}},
        {"a request long after the last key frame is served at once", {0, 2500000}, {0, 2500000}},
        {"the interval counts from the last forced key frame", {0, 1200000, 1500000}, {0, 1200000, 2200000}},
    };
    for (const auto& c : cases) {
        RillKeyFrameThrottle t;
        size_t next = 0;
        const auto forced = encode(t, 0, 4 * kSecond, c.requests, &next);
        ASSERT_EQ(c.served.size(), forced.size()) << c.name;
        for (size_t i = 0; i < forced.size(); ++i) {
            EXPECT_GE(forced[i], c.served[i]) << c.name;
            EXPECT_LT(forced[i], c.served[i] + kPictureUs) << c.name;
        }
        EXPECT_FALSE(t.pending()) << c.name << ": nobody is left waiting";
    }
}

TEST(KeyFrameThrottle, AKeyFrameTheEncoderMadeByItselfServesWhatWaits) {
    RillKeyFrameThrottle t;
    EXPECT_TRUE(t.request());
    EXPECT_TRUE(t.take(0));
    EXPECT_TRUE(t.request());
    EXPECT_FALSE(t.request()) << "joins the pending one";
    EXPECT_FALSE(t.due(500000));
    EXPECT_EQ(kSecond, t.dueUs());
    t.onKeyFrame();  // the periodic key frame
    EXPECT_FALSE(t.pending());
    EXPECT_FALSE(t.take(2 * kSecond)) << "nothing left to force";
    EXPECT_EQ(INT64_MAX, t.dueUs());
}
