/*
 * Exercises RillStreamManager's two kinds of bookkeeping: the sending and receiving peer lists
 * that updateUser keeps per uid and direction, and the per-uid sync buffers that remote media
 * parameters are copied into.
 */
#include <gtest/gtest.h>

#include "engine/p2p/rill_stream_manager.h"

namespace {

// Trace: after the first three calls, sending is {1, 3} and receiving is {2, 3}. Re-adding 1 gives
// sending {3, 1}. A last argument of 0 takes the uid out of the lists its direction names.
TEST(StreamManager, UpdateUserKeepsEachUidOnceInTheListsItsDirectionNames) {
    RillStreamManager m;
    m.updateUser(1, RILL_DIR_PEER_SENDS, 1);
    m.updateUser(2, RILL_DIR_PEER_RECEIVES, 1);
    m.updateUser(3, RILL_DIR_BOTH, 1);
    m.updateUser(1, RILL_DIR_PEER_SENDS, 1);  // again: moves to the end, not twice
    EXPECT_EQ((std::vector<int32_t>{3, 1}), m.sendingPeers());
    EXPECT_EQ((std::vector<int32_t>{2, 3}), m.receivingPeers());
    m.updateUser(3, RILL_DIR_BOTH, 0);
    m.updateUser(2, RILL_DIR_PEER_RECEIVES, 0);
    EXPECT_EQ(std::vector<int32_t>{1}, m.sendingPeers());
    EXPECT_TRUE(m.receivingPeers().empty());
}

// Buffers are indexed in creation order, so erasing 7 moves 9 from index 1 to 0. Parameters given
// for uid 7 land in 9 and in 10, which is made later.
TEST(StreamManager, RemoteParametersReachEveryBufferAndLaterOnes) {
    RillStreamManager m;
    m.ensureSynBuffer(7);
    m.ensureSynBuffer(9);
    EXPECT_EQ(1, m.findSynBuffer(9));
    EXPECT_EQ(-1, m.findSynBuffer(8));

    RillRemoteAudioParams audio;
    audio.sampleRate = 16000;
    RillRemoteVideoParams video;
    video.clock = 0;  // not above 0: ignored
    m.onMediaParams(7, &audio, &video);
    RillSynBuffer b;
    ASSERT_TRUE(m.synBuffer(9, &b));
    EXPECT_EQ(16000, b.audioSampleRate);
    EXPECT_EQ(90000, b.videoClock);
    m.ensureSynBuffer(10);
    ASSERT_TRUE(m.synBuffer(10, &b));
    EXPECT_EQ(16000, b.audioSampleRate);
    m.eraseSynBuffer(7);
    EXPECT_EQ(0, m.findSynBuffer(9));
}

}  // namespace
