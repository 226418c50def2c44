// Per-uid stream bookkeeping of the engine context: which peers send and receive media, the
// synchronisation buffers of the receive path and the publisher that takes viewers' requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/p2p/rill_stream_callbacks.h"
#include "engine/rtc/rill_session_direction.h"

class RillMediaBuffer;

// One remote uid's decoded outputs and its clocks. The rings are borrowed from the decoder
// threads, which detach them before they destroy them.
struct RillSynBuffer {
    int32_t uid = -1;
    int32_t audioSampleRate = 48000;
    int32_t videoClock = 90000;
    RillMediaBuffer* videoRing = nullptr;
    RillMediaBuffer* audioRing = nullptr;
};

// Every operation takes the manager's own mutex: sessions, the send loop and the decoder
// threads call in from their threads.
class RillStreamManager : public RillSessionStreams {
  public:
    RillStreamManager() = default;
    RillStreamManager(const RillStreamManager&) = delete;
    RillStreamManager& operator=(const RillStreamManager&) = delete;
    ~RillStreamManager() override = default;

    // A direction where the peer sends (RillSessionDirection): uid leaves the sending-peer list
    // and, with add 1, joins it at the end; where the peer receives: the same on the
    // receiving-peer list.
    void updateUser(int32_t uid, int32_t direction, int32_t add);
    std::vector<int32_t> sendingPeers() const;
    std::vector<int32_t> receivingPeers() const;

    // Index of uid's synchronisation buffer, or -1.
    int32_t findSynBuffer(int32_t uid) const;
    // Creates uid's buffer when it has none.
    void ensureSynBuffer(int32_t uid);
    void eraseSynBuffer(int32_t uid);
    // Attaches (or, with null, detaches) a decoded ring; creates the buffer for a non-null ring.
    void setSynVideoRing(int32_t uid, RillMediaBuffer* ring);
    void setSynAudioRing(int32_t uid, RillMediaBuffer* ring);
    // A copy of uid's buffer; false when it has none.
    bool synBuffer(int32_t uid, RillSynBuffer* out) const;

    void setPublisher(RillSendRequestCallback* publisher);

    int32_t audioSampleRate() const;
    int32_t videoClock() const;
    // The RillAudioCodec of the audio that uid sends, as its offer named it; -1 when unknown.
    // The last kRemoteAudioCodecs uids are remembered.
    static constexpr size_t kRemoteAudioCodecs = 64;
    int32_t remoteAudioCodec(int32_t uid) const;

    // RillSessionStreams: remembers the remote audio codec and tells the listeners; passes the
    // request to the publisher.
    void onMediaParams(int32_t uid, const RillRemoteAudioParams* audio,
                       const RillRemoteVideoParams* video) override;
    void onSendRequest(int32_t uid, int32_t value, int32_t kind) override;

  private:
    static void updateList(std::vector<int32_t>& list, int32_t uid, bool add);
    RillSynBuffer* findLocked(int32_t uid);

    mutable std::mutex mutex_;
    RillSendRequestCallback* publisher_ = nullptr;  // borrowed
    std::vector<std::unique_ptr<RillSynBuffer>> synBuffers_;
    int32_t videoClock_ = 90000;
    int32_t audioSampleRate_ = 48000;
    std::map<int32_t, int32_t> remoteAudioCodecs_;  // uid -> codec id
    std::vector<int32_t> sendingPeers_;
    std::vector<int32_t> receivingPeers_;
};
