/*
 * Keeps per-uid stream state behind one mutex: who sends and who receives, the receive path's
 * synchronisation buffers, the last remote audio codecs and the shared audio sample rate and video
 * clock. Sessions report offers through onMediaParams, which updates the shared clocks and writes
 * them into every existing buffer, while a new buffer copies the clocks current when it is made.
 * Readers get copies (lists, a buffer), so no caller keeps a pointer into guarded state. Requests
 * go to the publisher after the lock is released.
 */
#include "engine/p2p/rill_stream_manager.h"

#include <algorithm>

namespace {

// Directions 0 and 2 count as sending, 1 and 2 as receiving, so a session with direction 2 lands
// on both lists.
bool peerSends(int32_t direction) {
    return direction == RILL_DIR_PEER_SENDS || direction == RILL_DIR_BOTH;
}

bool peerReceives(int32_t direction) {
    return direction == RILL_DIR_PEER_RECEIVES || direction == RILL_DIR_BOTH;
}

}  // namespace

// Removing first keeps a uid at most once per list; with {3,7}, adding 3 gives {7,3} (moved to the
// end) and removing it gives {7}.
void RillStreamManager::updateList(std::vector<int32_t>& list, int32_t uid, bool add) {
    list.erase(std::remove(list.begin(), list.end(), uid), list.end());
    if (add) list.push_back(uid);
}

void RillStreamManager::updateUser(int32_t uid, int32_t direction, int32_t add) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only add == 1 adds; any other value, 2 included, removes.
    if (peerSends(direction)) updateList(sendingPeers_, uid, add == 1);
    if (peerReceives(direction)) updateList(receivingPeers_, uid, add == 1);
}

std::vector<int32_t> RillStreamManager::sendingPeers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendingPeers_;
}

std::vector<int32_t> RillStreamManager::receivingPeers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivingPeers_;
}

// The caller must hold mutex_; the pointer is good only while the lock is held and the buffer is
// not erased.
RillSynBuffer* RillStreamManager::findLocked(int32_t uid) {
    for (auto& b : synBuffers_)
        if (b->uid == uid) return b.get();
    return nullptr;
}

// An index shifts when an earlier buffer is erased, so it holds only until the next erase.
int32_t RillStreamManager::findSynBuffer(int32_t uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < synBuffers_.size(); ++i)
        if (synBuffers_[i]->uid == uid) return static_cast<int32_t>(i);
    return -1;
}

void RillStreamManager::ensureSynBuffer(int32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (findLocked(uid) != nullptr) return;
    auto b = std::make_unique<RillSynBuffer>();
    b->uid = uid;
    b->audioSampleRate = audioSampleRate_;
    b->videoClock = videoClock_;
    synBuffers_.push_back(std::move(b));
}

void RillStreamManager::eraseSynBuffer(int32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The remembered codec is dropped together with the buffer.
    remoteAudioCodecs_.erase(uid);  // the uid has left
    synBuffers_.erase(
        std::remove_if(synBuffers_.begin(), synBuffers_.end(),
                       [uid](const std::unique_ptr<RillSynBuffer>& b) { return b->uid == uid; }),
        synBuffers_.end());
}

// ensureSynBuffer locks on its own, so the mutex is taken a second time here; a null ring creates
// nothing and only clears a buffer that already exists.
void RillStreamManager::setSynVideoRing(int32_t uid, RillMediaBuffer* ring) {
    if (ring != nullptr) ensureSynBuffer(uid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (RillSynBuffer* b = findLocked(uid)) b->videoRing = ring;
}

void RillStreamManager::setSynAudioRing(int32_t uid, RillMediaBuffer* ring) {
    if (ring != nullptr) ensureSynBuffer(uid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (RillSynBuffer* b = findLocked(uid)) b->audioRing = ring;
}

// The copy carries the borrowed ring pointers, which stay valid only while the decoder threads
// keep them attached.
bool RillStreamManager::synBuffer(int32_t uid, RillSynBuffer* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& b : synBuffers_) {
        if (b->uid == uid) {
            *out = *b;
            return true;
        }
    }
    return false;
}

void RillStreamManager::setPublisher(RillSendRequestCallback* publisher) {
    std::lock_guard<std::mutex> lock(mutex_);
    publisher_ = publisher;
}

int32_t RillStreamManager::audioSampleRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioSampleRate_;
}

int32_t RillStreamManager::remoteAudioCodec(int32_t uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = remoteAudioCodecs_.find(uid);
    return it == remoteAudioCodecs_.end() ? -1 : it->second;
}

int32_t RillStreamManager::videoClock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoClock_;
}

void RillStreamManager::onMediaParams(int32_t uid, const RillRemoteAudioParams* audio,
                                      const RillRemoteVideoParams* video) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (audio != nullptr) {
        // With 64 uids remembered, say 1 to 64, a report from uid 65 makes 65 entries and uid 1 is
        // erased; a repeated report from a remembered uid does not grow the map.
        remoteAudioCodecs_[uid] = audio->codec;
        // Uids only grow: the smallest is the oldest.
        if (remoteAudioCodecs_.size() > kRemoteAudioCodecs)
            remoteAudioCodecs_.erase(remoteAudioCodecs_.begin());
    }
    // A sample rate of 0 or less keeps the current one (48000 at first); a positive one becomes
    // the rate of every uid's buffer, not only this uid's.
    if (audio != nullptr && audio->sampleRate > 0) {
        for (auto& b : synBuffers_) b->audioSampleRate = audio->sampleRate;
        audioSampleRate_ = audio->sampleRate;
    }
    if (video != nullptr && video->clock > 0) {
        for (auto& b : synBuffers_) b->videoClock = video->clock;
        videoClock_ = video->clock;
    }
}

// The publisher pointer is read under the lock and called after it is released, so the publisher
// may call back into this non-recursive mutex without deadlock.
void RillStreamManager::onSendRequest(int32_t uid, int32_t value, int32_t kind) {
    RillSendRequestCallback* publisher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        publisher = publisher_;
    }
    if (publisher != nullptr) publisher->onSendRequest(uid, value, kind);
}
