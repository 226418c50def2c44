/*
 * Keeps, under one mutex, two lists of peer uids split by media direction, one sync record per uid
 * that points at its video and audio rings, the last remote audio codec per uid, and the latest
 * audio sample rate and video clock. Sessions reach it through the static onMediaParams and
 * onSendRequest hooks. Listeners and the publisher are read under the lock but called only after
 * it is released, so a callback may call back into the manager without deadlock.
 */
#include "engine/rillutil/rill_stream_manager.h"

#include <algorithm>

namespace {

// Direction 0 or 2 puts the uid in the sending list and 1 or 2 in the receiving list, so 2 lands
// in both lists and any other value in neither.
bool peerSends(int32_t direction) {
    return direction == 0 || direction == 2;
}

bool peerReceives(int32_t direction) {
    return direction == 1 || direction == 2;
}

}  // namespace

// Every copy is removed before the append, so each uid appears at most once and re-adding it moves
// it to the end.
void RillStreamManager::updateList(std::vector<int32_t>& list, int32_t uid, bool add) {
    list.erase(std::remove(list.begin(), list.end(), uid), list.end());
    if (add) list.push_back(uid);
}

void RillStreamManager::updateUser(int32_t uid, int32_t direction, int32_t add) {
    RillStreamListener* listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only add == 1 adds; any other value removes the uid from the lists its direction
        // selects.
        if (peerSends(direction)) updateList(sendingPeers_, uid, add == 1);
        if (peerReceives(direction)) updateList(receivingPeers_, uid, add == 1);
        listener = listener_;
    }
    if (listener != nullptr) listener->onUsersChanged();
}

std::vector<int32_t> RillStreamManager::sendingPeers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendingPeers_;
}

std::vector<int32_t> RillStreamManager::receivingPeers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivingPeers_;
}

// The caller must already hold mutex_.
RillSynBuffer* RillStreamManager::findLocked(int32_t uid) {
    for (auto& b : synBuffers_)
        if (b->uid == uid) return b.get();
    return nullptr;
}

// Returns the position in synBuffers_, or -1; that position can shift once the lock is released,
// for example after an erase.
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
    // A new record starts with the latest rate and clock that onMediaParams stored, not zero.
    b->audioSampleRate = audioSampleRate_;
    b->videoClock = videoClock_;
    synBuffers_.push_back(std::move(b));
}

void RillStreamManager::eraseSynBuffer(int32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    remoteAudioCodecs_.erase(uid);  // the uid has left
    synBuffers_.erase(
        std::remove_if(synBuffers_.begin(), synBuffers_.end(),
                       [uid](const std::unique_ptr<RillSynBuffer>& b) { return b->uid == uid; }),
        synBuffers_.end());
}

void RillStreamManager::setSynVideoRing(int32_t uid, RillMediaBuffer* ring) {
    // A null ring never creates a record; it only clears the ring of an existing one. The lock is
    // dropped between ensureSynBuffer and the lookup, so if the record is erased in between, the
    // ring is not stored.
    if (ring != nullptr) ensureSynBuffer(uid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (RillSynBuffer* b = findLocked(uid)) b->videoRing = ring;
}

void RillStreamManager::setSynAudioRing(int32_t uid, RillMediaBuffer* ring) {
    if (ring != nullptr) ensureSynBuffer(uid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (RillSynBuffer* b = findLocked(uid)) b->audioRing = ring;
}

// Copies the whole record into out; out is left untouched when the uid has no record.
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

void RillStreamManager::setListener(RillStreamListener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
}

void RillStreamManager::setMediaParamsListeners(RillStreamListener* first, RillStreamListener* second) {
    std::lock_guard<std::mutex> lock(mutex_);
    paramsListeners_[0] = first;
    paramsListeners_[1] = second;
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

void RillStreamManager::onMediaParams(RillStreamManager* manager, int32_t uid,
                                      const RillRemoteAudioParams* audio,
                                      const RillRemoteVideoParams* video) {
    if (manager == nullptr) return;
    RillStreamListener* listeners[2];
    {
        std::lock_guard<std::mutex> lock(manager->mutex_);
        listeners[0] = manager->paramsListeners_[0];
        listeners[1] = manager->paramsListeners_[1];
    }
    // Listeners see the parameters before the manager stores them, so a listener that reads
    // audioSampleRate() from here still gets the previous value.
    for (RillStreamListener* l : listeners)
        if (l != nullptr) l->onMediaParams(uid, audio, video);

    std::lock_guard<std::mutex> lock(manager->mutex_);
    // The codec is stored whenever audio is present, even with a zero sample rate; past
    // kRemoteAudioCodecs entries, the first entry of the map is dropped.
    if (audio != nullptr) {
        manager->remoteAudioCodecs_[uid] = audio->codec;
        // Uids only grow: the smallest is the oldest.
        if (manager->remoteAudioCodecs_.size() > kRemoteAudioCodecs)
            manager->remoteAudioCodecs_.erase(manager->remoteAudioCodecs_.begin());
    }
    // A rate or clock of zero or less is ignored and the old value kept; a positive one is written
    // to every record, the single record, and the default used for new records.
    if (audio != nullptr && audio->sampleRate > 0) {
        if (manager->singleSynBuffer_) manager->singleSynBuffer_->audioSampleRate = audio->sampleRate;
        for (auto& b : manager->synBuffers_) b->audioSampleRate = audio->sampleRate;
        manager->audioSampleRate_ = audio->sampleRate;
    }
    if (video != nullptr && video->clock > 0) {
        if (manager->singleSynBuffer_) manager->singleSynBuffer_->videoClock = video->clock;
        for (auto& b : manager->synBuffers_) b->videoClock = video->clock;
        manager->videoClock_ = video->clock;
    }
}

void RillStreamManager::onSendRequest(RillStreamManager* manager, int32_t uid, int32_t value, int32_t kind) {
    if (manager == nullptr) return;
    RillSendRequestCallback* publisher;
    {
        std::lock_guard<std::mutex> lock(manager->mutex_);
        publisher = manager->publisher_;
    }
    // Called without the lock, so the publisher may call back into the manager.
    if (publisher != nullptr) publisher->onSendRequest(uid, value, kind);
}
