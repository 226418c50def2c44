/*
 * Keeps the peer sessions and runs the send loop that fans encoded media out to them. Offers and
 * outgoing connects build a SessionRecord, finish their handshake on the caller's thread, then
 * admit it into sessions_ under sessionsMutex_. Removals are only queued (by the timer, alerts,
 * ended viewers and closeOutgoing) and carried out by run. On each pass run also asks for key
 * frames, adapts rungs and reports viewers. It then copies one frame per ring to the admitted
 * sessions on that rung and to the relay feeds. Uids in held_ get nothing sent, and what they send
 * is dropped.
 */
#include "engine/p2p/rill_p2p_rtc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/rill_log.h"
#include "base/rill_time.h"
#include "engine/core/rill_context.h"
#include "engine/p2p/rill_parameter_sets.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/rtc/rill_local_address.h"

namespace {

// The longest the send loop sleeps while no frame waits or nobody is connected.
constexpr int kIdleSleepMs = 2;

// True when the peer sends media to us: only then does a session count toward receivingCount_.
bool peerSends(int32_t direction) {
    return direction == RILL_DIR_PEER_SENDS || direction == RILL_DIR_BOTH;
}

void idle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
}

// A ring that does not exist holds nothing.
bool ringEmpty(const RillMediaBuffer* ring) {
    return ring == nullptr || ring->frameCount() == 0;
}

// A viewer waits to move onto a lower rung.
bool movingDown(const rtc::RungSwitcher& switcher) {
    // A higher index is a lower rung (rung 0 is the top), so a pending index above the current one
    // means moving down.
    const size_t pending = switcher.pendingRung();
    return pending != rtc::RungSwitcher::kNone && pending > switcher.currentRung();
}
}  // namespace

RillP2pRtc::RillP2pRtc(RillContext* context, RillStreamManager* streams,
                       std::shared_ptr<RillRtcSessionFactory> sessions, RillP2pRtcOptions options)
    : context_(context),
      streams_(streams),
      factory_(std::move(sessions)),
      options_(std::move(options)),
      audioCodec_(context->config.audio.audioEncoderType) {
    // Without an injected clock, the monotonic microsecond clock times handshakes, liveness, end
    // notices and viewer checks.
    if (!options_.clock) options_.clock = rill_monotonic_us;
    // From construction on, onTimer runs every timeoutIntervalMs.
    timer_.start(RillP2pRtcOptions::kTimeoutTimerId, options_.timeoutIntervalMs,
                 static_cast<RillTimer::Listener*>(this));
}

// The send loop stops first, so nothing walks sendList_ while the records go. The list is swapped
// out under the lock, and each session is disconnected outside it.
RillP2pRtc::~RillP2pRtc() {
    stopAndWait();
    // The timer walks the session list: it goes before the sessions do.
    timer_.stop();
    std::list<std::unique_ptr<SessionRecord>> doomed;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        doomed.swap(sessions_);
    }
    for (auto& record : doomed) {
        record->session->disconnect();
        record->session.reset();
    }
}

// Writes rung 0 only; a later setVideoRungs or setEncodedVideoRing replaces it.
void RillP2pRtc::setParameterSetRecord(const uint8_t* sequenceHeader, const int32_t* length) {
    rungs_[0].parameterSets = sequenceHeader;
    rungs_[0].parameterSetsLength = length;
}

// An empty list still leaves one empty rung, so rungs_[0] and run's rung loop stay valid; a list
// longer than kMaxRungs is cut. Per-rung rate state restarts: the last rate becomes -1 (unknown)
// and watched-since becomes INT64_MIN (not watched). Each ring gets frameBell_, so a new frame
// wakes run.
void RillP2pRtc::setVideoRungs(const std::vector<RillVideoRungOutput>& rungs) {
    rungs_ = rungs.empty() ? std::vector<RillVideoRungOutput>(1) : rungs;
    if (rungs_.size() > rtc::RungSwitcher::kMaxRungs) rungs_.resize(rtc::RungSwitcher::kMaxRungs);
    rungRates_.assign(rungs_.size(), rtc::RecentRate{});
    rungLastRates_.assign(rungs_.size(), -1);
    rungWatchedSinceUs_.assign(rungs_.size(), INT64_MIN);
    for (auto& rung : rungs_)
        if (rung.ring) rung.ring->setWakeup(frameBell_);
}

// An unknown uid yields rung 0, the top rung.
size_t RillP2pRtc::videoRungOf(int32_t uid) const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& record : sessions_)
        if (record->info.uid == uid) return record->rung.load();
    return 0;
}

void RillP2pRtc::setReceivedAudioRing(RillAudioEncoderBuffer* ring) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    receivedAudio_ = ring;
}

void RillP2pRtc::setReceivedVideoRing(RillVideoDecoderBuffer* ring) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    receivedVideo_ = ring;
}

// Uids come from a counter under sessionsMutex_, so every session takes a fresh uid, even one
// whose handshake then fails. A null remote address becomes empty, and a long one is cut to the
// field's size. The direction starts as both and is replaced by the session's own once the
// handshake is done.
RillSessionInfo RillP2pRtc::makeInfo(int32_t localPort, int32_t role, const char* remoteAddress) {
    RillSessionInfo info;
    info.localPort = localPort;
    info.remotePort = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        info.uid = nextUid_++;
    }
    info.role = role;
    info.direction = RILL_DIR_BOTH;
    info.listener = this;
    info.streams = streams_;
    std::snprintf(info.remoteAddress, sizeof info.remoteAddress, "%s", remoteAddress ? remoteAddress : "");
    return info;
}

// setupMutex_ lets only one session be created at a time, and the local addresses are refreshed
// into the config before each one. A null from the factory is returned as it is; init runs only on
// a real session.
std::unique_ptr<RillRtcSession> RillP2pRtc::createSession(const RillSessionInfo& info) {
    std::lock_guard<std::mutex> lock(setupMutex_);
    rill_fill_local_ip(context_->config.sys);
    std::unique_ptr<RillRtcSession> session = factory_->createSession(context_, info);
    if (session) session->init();
    return session;
}

int32_t RillP2pRtc::addIncomingSession(const char* offer, char* reply, size_t replySize,
                                       const char* peerAddress, int32_t localPort, bool* directionIsBoth,
                                       const char* userAgent, bool held) {
    // directionIsBoth ends up true only for an admitted session whose negotiated direction is
    // both.
    if (directionIsBoth != nullptr) *directionIsBoth = false;
    auto record = std::make_unique<SessionRecord>();
    record->info = makeInfo(localPort, RILL_ROLE_ANSWERER, peerAddress);
    record->userAgent = userAgent != nullptr ? userAgent : "";
    // Wall-clock milliseconds since the epoch, reported to the viewer listener as the time the
    // viewer came.
    record->sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A held session starts not admitted: admit then puts its uid in held_ and keeps its key-frame
    // request back.
    record->admitted = !held;
    record->session = createSession(record->info);
    if (!record->session) return rill_log_error_code(4002, "session create failure");
    if (record->session->isConnected()) return 0;

    // A null offer is passed on as an empty text of length 0.
    const int32_t r = record->session->setRemote(offer ? offer : "", offer ? std::strlen(offer) : 0);
    if (r != 0) return r;  // the record and its uid are discarded
    record->info.direction = record->session->direction();
    const int32_t answered = record->session->makeAnswer(reply, replySize);
    if (answered != 0) return answered;  // no answer reached the viewer: no session either

    const int32_t direction = record->info.direction;
    admit(std::move(record));
    if (directionIsBoth != nullptr) *directionIsBoth = direction == RILL_DIR_BOTH;
    return 0;
}

// Returns 0 once the connection is made and admitted, or the create or connectServer error.
int32_t RillP2pRtc::addOutgoingSession(int32_t /*urlKind*/, const char* serverAddress, int32_t localPort,
                                       int32_t remotePort, const char* app, const char* stream) {
    auto record = std::make_unique<SessionRecord>();
    record->info = makeInfo(localPort, RILL_ROLE_OUTGOING, serverAddress);
    record->info.remotePort = remotePort;
    std::snprintf(record->info.appName, sizeof record->info.appName, "%s", app ? app : "");
    std::snprintf(record->info.streamName, sizeof record->info.streamName, "%s", stream ? stream : "");
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // The uid is recorded for closeOutgoing before connectServer runs.
        outgoingUid_ = record->info.uid;
    }
    record->session = createSession(record->info);
    if (!record->session) return rill_log_error_code(4002, "session create failure");
    if (record->session->isConnected()) return 0;
    // The HTTP exchange with the server: the session is this thread's own until admitted.
    const int32_t r = record->session->connectServer();
    if (r != 0) return r;
    record->info.direction = record->session->direction();
    admit(std::move(record));
    return 0;
}

void RillP2pRtc::admit(std::unique_ptr<SessionRecord> record) {
    // With more than one rung, each session gets a switcher built from the rungs' kbps (2500
    // becomes 2 500 000 bps), the ladder's keep percent as a share (80 becomes 0.8) and upHoldMs
    // in microseconds. With one rung there is no switcher, so the session stays on rung 0.
    if (rungs_.size() > 1) {
        rtc::RungSwitcher::Config c;
        for (const auto& rung : rungs_) c.rungBps.push_back(static_cast<int64_t>(rung.kbps) * 1000);
        // The top rung first: on a LAN most links carry it, and a weak one shows in the first
        // second of feedback.
        c.initialRung = 0;
        c.keepShare = context_->config.ladder.keepPercent / 100.0;
        c.upHoldUs = static_cast<int64_t>(context_->config.ladder.upHoldMs) * 1000;
        record->switcher = std::make_unique<rtc::RungSwitcher>(c);
    }
    const int32_t uid = record->info.uid;
    const int32_t direction = record->info.direction;
    size_t count;
    bool receiving = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // A held session's key frame is asked for when it is let in.
        if (record->admitted) {
            // awaitingKeyFrame_ counts the sessions whose first key frame has not been asked yet;
            // askKeyFramesForConnected lowers it again.
            ++awaitingKeyFrame_;
        } else {
            record->keyFrameAsked = true;
            setHeld(record->info.uid, true);
        }
        // Under the lock, so that a pause in between reaches this page too.
        if (record->info.role == RILL_ROLE_ANSWERER) record->session->setNotice(noticeFor(*record));
        sessions_.push_back(std::move(record));
        count = sessions_.size();
        if (peerSends(direction)) {
            ++receivingCount_;
            receiving = true;
        }
    }
    // The post is made outside the lock, after the record is already in the list.
    if (receiving && poster_ != nullptr) poster_->postMessage(nullptr, RILL_MSG_RECV_PEER_ADDED, uid, 0);
    streams_->updateUser(uid, direction, 1);
    // count is taken under the lock, so only the session that made the list one long resets the
    // rings.
    if (count == 1) {
        // The first viewer starts with fresh frames, not with what piled up while nobody watched.
        if (encodedAudio_ != nullptr) encodedAudio_->reset();
        for (auto& rung : rungs_)
            if (rung.ring != nullptr) rung.ring->reset();
    }
    askKeyFramesForConnected();
}

// A session is asked for once it is admitted and connected, on its current rung. The requests go
// out after the lock is released, one per session, so two new sessions on the same rung ask twice.
void RillP2pRtc::askKeyFramesForConnected() {
    if (awaitingKeyFrame_.load() == 0) return;
    std::vector<size_t> asked;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (auto& record : sessions_) {
            if (record->keyFrameAsked || !record->admitted.load() || !record->session->isConnected())
                continue;
            record->keyFrameAsked = true;
            --awaitingKeyFrame_;
            asked.push_back(record->rung.load());
        }
    }
    for (size_t rung : asked)
        if (handle_ != nullptr) handle_->requestKeyFrame(rung);
}

// The outgoing uid becomes -1 whatever it was; the removal itself happens later in the send loop.
void RillP2pRtc::closeOutgoing() {
    int32_t uid;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        uid = outgoingUid_;
        outgoingUid_ = -1;
    }
    queueRemoval(uid);
}

// Only queues the uid; drainRemovals on the send loop does the work. A uid queued twice is
// harmless: the second removeSession finds no record and returns.
void RillP2pRtc::queueRemoval(int32_t uid) {
    std::lock_guard<std::mutex> lock(removalMutex_);
    removals_.push_back(uid);
}

// Unlinks the record under the lock, keeping awaitingKeyFrame_ and watching_ in step, then tears
// it down outside the lock. The listener hears onViewerLeft only for a viewer already reported as
// joined or waiting, with the watching count after it left. Only a sending peer lowers
// receivingCount_; at 0 RECV_PEER_REMOVED is posted, and the handle always learns the remaining
// count.
void RillP2pRtc::removeSession(int32_t uid) {
    std::unique_ptr<SessionRecord> record;
    size_t watching = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if ((*it)->info.uid == uid) {
                record = std::move(*it);
                sessions_.erase(it);
                if (!record->keyFrameAsked) --awaitingKeyFrame_;
                if (record->joined) --watching_;
                watching = watching_;
                break;
            }
        }
    }
    if (!record) return;
    const int32_t direction = record->info.direction;
    if (record->session->isConnected()) record->session->disconnect();
    setHeld(uid, false);  // after the disconnect: nothing of it arrives any more
    if (record->reported && viewers_ != nullptr) {
        RillViewer viewer = viewerOf(*record);
        viewer.admitted = record->joined;
        viewers_->onViewerLeft(viewer, watching);
    }
    record.reset();

    streams_->updateUser(uid, direction, 0);
    if (!peerSends(direction)) return;
    int32_t remaining;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        remaining = --receivingCount_;
    }
    if (remaining < 1 && poster_ != nullptr)
        poster_->postMessage(nullptr, RILL_MSG_RECV_PEER_REMOVED, uid, 0);
    if (handle_ != nullptr) handle_->removeUser(uid, remaining);
}

void RillP2pRtc::drainRemovals() {
    while (true) {
        int32_t uid;
        {
            // Not held while a session is torn down: its threads may be queueing a removal.
            std::lock_guard<std::mutex> lock(removalMutex_);
            // Empty queue: the drain ends. Each uid is taken out alone, so a removal queued while
            // a session is torn down is handled in the same drain.
            if (removals_.empty()) return;
            uid = removals_.front();
            removals_.pop_front();
        }
        removeSession(uid);
    }
}

// sessionsMutex_ is held through every call of op, so op must not take it.
template <class Op>
void RillP2pRtc::forEachConnected(Op op) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto& record : sessions_)
        if (record->session->isConnected()) op(*record);
}

// Snapshots the list under the lock, then calls op without it, starting at index start modulo the
// count; successive frames thus change which session goes first. With 3 sessions and start 4 the
// order is 1, 2, 0, and with no sessions nothing runs. Only the send loop calls it, since
// sendList_ is shared. Removals in this file happen in drainRemovals on that same loop, so the
// records stay alive.
template <class Op>
void RillP2pRtc::forEachConnectedUnlocked(Op op, size_t start) {
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        sendList_.clear();
        for (auto& record : sessions_) sendList_.push_back(record.get());
    }
    const size_t count = sendList_.size();
    for (size_t i = 0; i < count; ++i) {
        SessionRecord* record = sendList_[(start + i) % count];
        if (record->session->isConnected()) op(*record);
    }
}

// Every session with the uid gets the request and an unknown uid does nothing; the result is
// always 0.
int32_t RillP2pRtc::forwardRequest(int32_t uid, int32_t kind) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto& record : sessions_)
        if (record->info.uid == uid) record->session->sendRequest(kind);
    return 0;
}

// Each connected session gets the record with its own uid written in. The result is the last
// session's, or 0 when none is connected.
int32_t RillP2pRtc::broadcastMediaConfig(RillMediaConfigRecord* record) {
    int32_t result = 0;
    if (record == nullptr) return result;
    forEachConnected([&](SessionRecord& s) {
        record->uid = s.info.uid;
        result = s.session->notifyMediaConfig(record);
    });
    return result;
}

int32_t RillP2pRtc::receivingCount() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return receivingCount_;
}

size_t RillP2pRtc::sessionCount() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessions_.size();
}

// Counts answering sessions from this exact address that are not yet connected; outgoing sessions
// never count.
size_t RillP2pRtc::handshakesFrom(const char* remoteAddress) const {
    size_t count = 0;
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& record : sessions_)
        if (record->info.role == RILL_ROLE_ANSWERER && !record->session->isConnected() &&
            std::strcmp(record->info.remoteAddress, remoteAddress) == 0)
            ++count;
    return count;
}

RillViewer RillP2pRtc::viewerOf(const SessionRecord& record) {
    RillViewer v;
    v.uid = record.info.uid;
    v.address = record.info.remoteAddress;
    v.userAgent = record.userAgent;
    v.sinceMs = record.sinceMs;
    v.admitted = record.admitted.load();
    return v;
}

// The end state comes first, then waiting for a held viewer, then paused or playing. ByHost leaves
// the switch and shares the host text.
std::string RillP2pRtc::noticeFor(const SessionRecord& record) const {
    if (record.endAtUs != 0) {
        switch (record.endReason) {
            case RillViewerEnd::Refused:
                return "{\"state\":\"ended\",\"reason\":\"refused\"}";
            case RillViewerEnd::TimedOut:
                return "{\"state\":\"ended\",\"reason\":\"timeout\"}";
            case RillViewerEnd::ByHost:
                break;
        }
        return "{\"state\":\"ended\",\"reason\":\"host\"}";
    }
    if (!record.admitted.load()) return "{\"state\":\"waiting\"}";
    return paused_.load() ? "{\"state\":\"paused\"}" : "{\"state\":\"playing\"}";
}

// Returns false for an unknown uid, an outgoing session or one being ended, and true for one
// already admitted. admit marked a held session as asked, so clearing that mark and raising
// awaitingKeyFrame_ makes the send loop ask for its key frame. A viewer already reported as
// waiting joins here; one not reported yet joins in checkViewers.
bool RillP2pRtc::admitViewer(int32_t uid) {
    RillViewer viewer;
    size_t watching = 0;
    bool nowJoined = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        SessionRecord* record = nullptr;
        for (auto& r : sessions_)
            if (r->info.uid == uid && r->info.role == RILL_ROLE_ANSWERER) record = r.get();
        if (record == nullptr || record->endAtUs != 0) return false;
        if (record->admitted.load()) return true;
        record->admitted = true;
        setHeld(uid, false);
        // Its first picture must be a key frame: asked for by the send loop.
        if (record->keyFrameAsked) {
            record->keyFrameAsked = false;
            ++awaitingKeyFrame_;
        }
        record->session->setNotice(noticeFor(*record));
        if (record->reported) {
            record->joined = nowJoined = true;
            watching = ++watching_;
            viewer = viewerOf(*record);
        }
    }
    rill_log_line(RILL_LOG_INFO, "viewer %s let in", viewer.address.c_str());
    if (nowJoined && viewers_ != nullptr) viewers_->onViewerJoined(viewer, watching);
    return true;
}

// A second call keeps the first reason and deadline but still returns true. The session stays
// until checkViewers sees the notice delivered or the grace over, and then its removal is queued.
bool RillP2pRtc::endViewer(int32_t uid, RillViewerEnd why) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto& record : sessions_) {
        if (record->info.uid != uid || record->info.role != RILL_ROLE_ANSWERER) continue;
        if (record->endAtUs == 0) {
            record->admitted = false;  // nothing more goes out, nothing more is decoded
            setHeld(uid, true);
            record->endReason = why;
            record->endAtUs = options_.clock() + kEndNoticeGraceUs;
            record->session->setNotice(noticeFor(*record));
        }
        return true;
    }
    return false;
}

// Every answering page gets a fresh notice; an ended one keeps its end text, because noticeFor
// checks the end first.
void RillP2pRtc::setPaused(bool paused) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    paused_ = paused;
    for (auto& record : sessions_)
        if (record->info.role == RILL_ROLE_ANSWERER) record->session->setNotice(noticeFor(*record));
}

// Lists only viewers that have joined, so held or waiting sessions are not included.
std::vector<RillViewerLink> RillP2pRtc::viewerLinks() const {
    std::vector<RillViewerLink> links;
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& record : sessions_)
        if (record->joined)
            links.push_back(RillViewerLink{record->info.uid, record->rung.load(),
                                           record->session->estimatedBitrateBps()});
    return links;
}

size_t RillP2pRtc::watchingCount() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return watching_;
}

// A uid is admitted unless it is in held_, so a uid never held counts as admitted.
bool RillP2pRtc::admittedUid(int32_t uid) const {
    std::lock_guard<std::mutex> lock(heldMutex_);
    return held_.count(uid) == 0;
}

// heldMutex_ is separate from sessionsMutex_: setHeld is called while sessionsMutex_ is held, and
// received frames look uids up without it.
void RillP2pRtc::setHeld(int32_t uid, bool held) {
    std::lock_guard<std::mutex> lock(heldMutex_);
    if (held)
        held_.insert(uid);
    else
        held_.erase(uid);
}

// An ended viewer is queued once, when its page has the notice or the deadline passes. Each
// answering session is reported once, when first found connected: as joined if admitted (raising
// watching_), otherwise as waiting. Listener calls and removals happen after the lock is dropped.
void RillP2pRtc::checkViewers(int64_t nowUs) {
    std::vector<std::pair<RillViewer, size_t>> joined;
    std::vector<RillViewer> waiting;
    std::vector<int32_t> ended;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (auto& record : sessions_) {
            if (record->info.role != RILL_ROLE_ANSWERER) continue;
            if (record->endAtUs != 0) {
                if (!record->endQueued && (record->session->noticeDelivered() || nowUs >= record->endAtUs)) {
                    record->endQueued = true;
                    ended.push_back(record->info.uid);
                }
                continue;
            }
            if (record->reported || !record->session->isConnected()) continue;
            record->reported = true;
            if (record->admitted.load()) {
                record->joined = true;
                joined.emplace_back(viewerOf(*record), ++watching_);
            } else {
                waiting.push_back(viewerOf(*record));
            }
        }
    }
    for (int32_t uid : ended) queueRemoval(uid);
    if (viewers_ == nullptr) return;
    for (const auto& j : joined) viewers_->onViewerJoined(j.first, j.second);
    for (const auto& w : waiting) viewers_->onViewerWaiting(w);
}

// Includes every connected session, outgoing ones too, unlike viewerLinks, which lists joined
// viewers only.
std::vector<RillViewerEstimate> RillP2pRtc::viewerEstimates() const {
    std::vector<RillViewerEstimate> v;
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& record : sessions_)
        if (record->session->isConnected())
            v.push_back(RillViewerEstimate{record->info.uid, record->session->estimatedBitrateBps(),
                                           record->rung.load()});
    return v;
}

// While any removal is still pending, the whole tick is skipped and the next tick checks again.
// Connected sessions that are no longer alive, and unconnected ones whose handshake expired, are
// queued; nothing is removed here.
void RillP2pRtc::onTimer(int id) {
    if (id != RillP2pRtcOptions::kTimeoutTimerId) return;
    {
        std::lock_guard<std::mutex> lock(removalMutex_);
        if (!removals_.empty()) return;
    }
    const int64_t now = options_.clock();
    std::vector<int32_t> silent, unfinished;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (auto& record : sessions_) {
            if (record->session->isConnected()) {
                if (!record->session->isAlive(now)) silent.push_back(record->info.uid);
            } else if (record->session->handshakeExpired(now)) {
                unfinished.push_back(record->info.uid);
            }
        }
    }
    for (int32_t uid : silent) {
        rill_log_line(RILL_LOG_TRACE, "\nremove timeout session:%d", uid);
        queueRemoval(uid);
    }
    for (int32_t uid : unfinished) {
        rill_log_line(RILL_LOG_TRACE, "\nremove session without handshake:%d", uid);
        queueRemoval(uid);
    }
}

void RillP2pRtc::setEncodedAudioRing(RillAudioEncoderBuffer* ring) {
    encodedAudio_ = ring;
    if (ring) ring->setWakeup(frameBell_);
}

// Collapses the ladder to one rung with this ring, dropping any rungs set before.
void RillP2pRtc::setEncodedVideoRing(RillVideoEncoderBuffer* ring) {
    rungs_.resize(1);
    rungs_[0].ring = ring;
    if (ring) ring->setWakeup(frameBell_);
}

bool RillP2pRtc::anyVideoFrame() const {
    for (const auto& rung : rungs_)
        if (!ringEmpty(rung.ring)) return true;
    return false;
}

// Runs every kAdaptIntervalUs from run. A rung's peak rate is stored as its last rate only when
// the rate is not negative and some viewer has had the rung as its current one for at least
// kRungRateAfterUs. Otherwise the stored value is used, which is -1 until a rate has been stored.
// The rates go to every switcher.
void RillP2pRtc::adaptRungs(int64_t nowUs) {
    if (rungs_.size() < 2) return;
    uint32_t watched = 0;
    // A rung nobody watches is not encoded and tells no rate of its own: the rate it had while
    // last watched is a better guess of what it needs than its ceiling (a busy desktop's top rung
    // seldom reaches it), and a viewer that moves up on a wrong guess comes down again at once.
    // Only the rate of a rung watched for a whole second is taken: one that starts has sent
    // little yet, and once nobody watches, the last seconds' rate fades.
    std::vector<int64_t> rates(rungRates_.size());
    for (size_t rung = 0; rung < rates.size(); ++rung) {
        const int64_t now = rungRates_[rung].peakBps(nowUs);
        const int64_t since = rungWatchedSinceUs_[rung];
        if (now >= 0 && since != INT64_MIN && nowUs - since >= kRungRateAfterUs) rungLastRates_[rung] = now;
        rates[rung] = rungLastRates_[rung];
    }
    uint32_t current = 0;
    forEachConnectedUnlocked([&](SessionRecord& s) {
        if (!s.switcher) return;
        rtc::RungSwitcher& switcher = *s.switcher;
        for (size_t rung = 0; rung < rates.size(); ++rung) switcher.setRungRate(rung, rates[rung]);
        // Probing the link beyond what the best rung needs would only load it.
        s.session->setWantedBitrate(switcher.needBps(0));
        const int64_t estimate = s.session->estimatedBitrateBps();
        if (estimate > 0) switcher.onEstimate(estimate, nowUs);
        const size_t wanted = switcher.keyFrameRequest(nowUs);
        if (wanted != rtc::RungSwitcher::kNone && handle_ != nullptr) handle_->requestKeyFrame(wanted);
        // While a move down is pending the viewer's video is held back. If the move is called off,
        // one key frame on the current rung is asked for; resumeAsked keeps it to one.
        if (movingDown(switcher)) {
            s.videoHeld = true;
        } else if (s.videoHeld && !s.resumeAsked && handle_ != nullptr) {
            // The move down was called off: the viewer's decoder missed the pictures held back.
            handle_->requestKeyFrame(switcher.currentRung());
            s.resumeAsked = true;
        }
        // current marks the rungs viewers are on, and watched also adds pending rungs, so a rung
        // is encoded before a viewer switches onto it. A viewer on 0 moving to 2 gives watched
        // 0b101.
        current |= 1u << switcher.currentRung();
        watched |= 1u << switcher.currentRung();
        if (switcher.pendingRung() != rtc::RungSwitcher::kNone) watched |= 1u << switcher.pendingRung();
    });
    // A rung gets a start time when it becomes someone's current rung and loses it when nobody is
    // on it, which restarts the wait before its rate counts.
    for (size_t rung = 0; rung < rungWatchedSinceUs_.size(); ++rung) {
        int64_t& since = rungWatchedSinceUs_[rung];
        if ((current & (1u << rung)) == 0)
            since = INT64_MIN;
        else if (since == INT64_MIN)
            since = nowUs;
    }
    if (!relayPass_.empty()) watched |= 1u;  // the feeds take the top rung
    // The handle hears the mask only when it changes.
    if (watched != watchedRungs_ && handle_ != nullptr) {
        watchedRungs_ = watched;
        handle_->setWatchedRungs(watched);
    }
}

// Called for each key frame taken from a rung. If a switcher does not take the frame, a hold left
// from a called-off move ends when this is the viewer's own rung and no move down is pending. If
// it takes the frame, the viewer moves onto the rung and its session restarts video from this key
// frame.
void RillP2pRtc::moveOntoRung(size_t rung) {
    if (rungs_.size() < 2) return;
    forEachConnectedUnlocked([&](SessionRecord& s) {
        if (!s.switcher) return;
        if (!s.switcher->onKeyFrame(rung)) {
            if (s.videoHeld && s.rung.load() == rung && !movingDown(*s.switcher))
                s.videoHeld = s.resumeAsked = false;
            return;
        }
        s.videoHeld = s.resumeAsked = false;
        s.rung = static_cast<uint32_t>(rung);
        s.session->startVideoAnew();
        const RillVideoRungOutput& r = rungs_[rung];
        char rate[24] = "every picture";
        if (r.fps > 0) std::snprintf(rate, sizeof rate, "%d fps", r.fps);
        rill_log_line(RILL_LOG_INFO,
                      "viewer %s moves to rung %zu (%dx%d, %s, %d kbit/s) at an estimate of %lld kbit/s",
                      s.info.remoteAddress, rung, r.width, r.height, rate, r.kbps,
                      static_cast<long long>(s.session->estimatedBitrateBps() / 1000));
    });
}

// run sees the change at the top of its next pass and ends.
void RillP2pRtc::stop() {
    loop_ = 0;
}

// Without a packager the loop never runs and the error is logged. Without createMeta, parameter
// sets are found in each key frame by the extractor. sending_ is 1 from setup until the loop ends.
void RillP2pRtc::run() {
    sending_ = 0;
    const RillMediaConfig& config = context_->config;
    std::unique_ptr<RillMediaPackagerI> packager = factory_->createPackager();
    if (packager) {
        packager->init(config.sys.transType, config.audio.sample, config.audio.channel,
                       config.audio.audioEncoderType);
        packager->setOutputMode(config.sys.transType);
    }
    std::unique_ptr<RillParameterSetExtractor> extractor;
    if (!config.enc.createMeta)
        extractor = std::make_unique<RillParameterSetExtractor>(config.video.videoEncoderType);
    // Frames are copied out of the ring: a full ring refills the slot a frame came from at once.
    std::vector<uint8_t> videoArea(RillVideoEncoderBuffer::kSlotBytes);
    if (!packager) rill_log_line(RILL_LOG_ERROR, "media packager create failure");
    sending_ = 1;

    // Each pass drains removals, asks for key frames and services feeds before it looks at the
    // rings, so all of these continue even when the rings stay empty.
    while (loop_ == 1 && packager) {
        // Removals come first, so that a closed session goes even while no frame arrives.
        drainRemovals();
        askKeyFramesForConnected();
        const int64_t now = rill_monotonic_us();
        // The feeds' reports and requests go on also while nothing is encoded (a still desktop).
        takeRelayFeeds();
        serviceRelayFeeds(now);
        if (now >= nextAdaptUs_) {
            nextAdaptUs_ = now + kAdaptIntervalUs;
            adaptRungs(now);
        }
        if (now >= nextViewerCheckUs_) {
            nextViewerCheckUs_ = now + kViewerCheckIntervalUs;
            checkViewers(options_.clock());
        }
        const uint64_t rings = frameBell_->rings();  // before looking: a frame in between rings
        if (!anyVideoFrame() && ringEmpty(encodedAudio_)) {
            // Woken by the next encoded frame; the limit keeps removals and key-frame requests
            // going while none comes.
            frameBell_->waitAfter(rings, std::chrono::milliseconds(kIdleSleepMs));
            continue;
        }
        // Frames wait but nobody takes them: they stay in the rings and the loop sleeps, and admit
        // empties the rings when the first session arrives.
        if (sessionCount() == 0 && relayPass_.empty()) {
            idle();
            continue;
        }
        // Each pass sends at most one audio frame and one frame per rung.
        publishAudioFrame(*packager);
        for (size_t rung = 0; rung < rungs_.size(); ++rung)
            publishVideoFrame(rung, *packager, extractor.get(), videoArea);
    }

    sending_ = 0;
    packager.reset();
    extractor.reset();
}

// Audio goes to every admitted session, whatever its rung or video hold, and to every feed this
// pass.
void RillP2pRtc::publishAudioFrame(RillMediaPackagerI& packager) {
    if (ringEmpty(encodedAudio_)) return;
    uint8_t payload[RillAudioEncoderBuffer::kSlotBytes];
    RillMediaFrame frame;
    frame.payload = payload;
    if (encodedAudio_->takeFrameCopy(&frame, sizeof payload) != 0) return;
    // Paused: the sound is taken and dropped, so that the viewers hear silence, not the past.
    if (paused_.load()) return;
    packager.packAudio(frame);
    forEachConnectedUnlocked([&](SessionRecord& s) {
        if (s.admitted.load()) s.session->publishAudio(packager);
    });
    for (const auto& feed : relayPass_) feed->publishAudio(packager);
}

// The frame is copied into area, one slot long. start grows by one per frame, so the fan-out order
// rotates.
void RillP2pRtc::publishVideoFrame(size_t rung, RillMediaPackagerI& packager,
                                   RillParameterSetExtractor* extractor, std::vector<uint8_t>& area) {
    const RillVideoRungOutput& source = rungs_[rung];
    if (ringEmpty(source.ring)) return;
    RillMediaFrame frame;
    frame.payload = area.data();
    if (source.ring->takeFrameCopy(&frame, static_cast<int32_t>(area.size())) != 0) return;
    const int32_t codec = context_->config.video.videoEncoderType;
    const size_t start = videoFanOutStart_++;
    // Only the sessions on this rung get its frames (with one rung, every session is on rung 0),
    // and only those let in.
    auto send = [&](SessionRecord& s) {
        if (s.rung.load() == rung && s.admitted.load() && !s.videoHeld) s.session->publishVideo(packager);
    };

    // Viewers waiting for this rung move onto it first, so they get this very frame and its
    // parameter sets. The sets come from the rung's record when set, otherwise from the extractor,
    // and go out as their own item stamped with the frame's pts.
    if (frame.frameType == RILL_FRAME_KEY) {
        moveOntoRung(rung);
        const uint8_t* sets = nullptr;
        int32_t setsLength = 0;
        if (source.parameterSets != nullptr && source.parameterSetsLength != nullptr) {
            sets = source.parameterSets;
            setsLength = *source.parameterSetsLength;
        } else if (extractor != nullptr && extractor->extract(frame.payload, frame.length)) {
            sets = extractor->bytes();
            setsLength = extractor->length();
        }
        if (sets != nullptr && setsLength > 0) {
            packager.packVideoHeaders(sets, setsLength, codec);
            packager.setItemKind(RILL_FRAME_PARAMETER_SETS);
            packager.setHeaderTime(frame.pts);
            forEachConnectedUnlocked(send, start);
            if (rung == 0)
                for (const auto& feed : relayPass_) feed->publishVideo(packager);
        }
        // The payload is advanced past end plus codeLength bytes, as returned by
        // rill_parameter_sets_end: with end 30 and codeLength 4, 34 bytes are cut and the length
        // shrinks by 34.
        if (!context_->config.enc.createMeta) {
            int32_t codeLength = 0;
            const int32_t end = rill_parameter_sets_end(frame.payload, frame.length, codec, &codeLength);
            if (end < 0) return;  // parameter sets not found: the frame is dropped
            frame.payload += end + codeLength;
            frame.length -= end + codeLength;
        }
    }
    packager.packVideo(frame, codec);
    forEachConnectedUnlocked(send, start);
    // The rate counts the frame's length after any cut, whether or not any session is on the rung.
    if (rungRates_.size() > rung) rungRates_[rung].add(frame.length, rill_monotonic_us());
    // The feeds take the top rung: the media server's viewers adapt on its side, not here.
    if (rung == 0)
        for (const auto& feed : relayPass_) feed->publishVideo(packager);
}

// A null feed yields -1. Ids come from a counter under relayMutex_ and are not reused in this
// file.
int32_t RillP2pRtc::addRelayFeed(std::shared_ptr<RillRelayFeed> feed) {
    if (!feed) return -1;
    std::lock_guard<std::mutex> lock(relayMutex_);
    const int32_t id = nextRelayId_++;
    relayFeeds_.emplace_back(id, std::move(feed));
    return id;
}

// doomed is declared before the lock, so if it holds the last reference the feed is destroyed
// after relayMutex_ is released.
void RillP2pRtc::removeRelayFeed(int32_t id) {
    std::shared_ptr<RillRelayFeed> doomed;  // the send loop may still hold it for this pass
    std::lock_guard<std::mutex> lock(relayMutex_);
    for (auto it = relayFeeds_.begin(); it != relayFeeds_.end(); ++it) {
        if (it->first == id) {
            doomed = std::move(it->second);
            relayFeeds_.erase(it);
            return;
        }
    }
}

size_t RillP2pRtc::relayFeedCount() const {
    std::lock_guard<std::mutex> lock(relayMutex_);
    return relayFeeds_.size();
}

// Copied once per pass: a feed added or removed takes effect at the next pass, and the loop reads
// relayPass_ without the lock.
void RillP2pRtc::takeRelayFeeds() {
    relayPass_.clear();
    std::lock_guard<std::mutex> lock(relayMutex_);
    for (const auto& entry : relayFeeds_) relayPass_.push_back(entry.second);
}

// The service call comes before the ||, so every feed is serviced even after one wants a key
// frame; any number of wishes becomes one top-rung request.
void RillP2pRtc::serviceRelayFeeds(int64_t nowUs) {
    bool keyFrame = false;
    for (const auto& feed : relayPass_) keyFrame = feed->service(nowUs) || keyFrame;
    if (keyFrame && handle_ != nullptr) handle_->requestKeyFrame(0);
}

// Only a warning whose description is exactly "CN" queues the session's removal; every other alert
// is ignored.
void RillP2pRtc::onSessionAlert(int32_t uid, const char* type, const char* description) {
    if (type == nullptr || description == nullptr) return;
    if (std::strcmp(type, "warning") == 0 && std::strcmp(description, "CN") == 0) queueRemoval(uid);
}

// Called from session threads. The ring is read under receivedMutex_, so setReceivedAudioRing can
// replace or clear it between frames; a null ring drops the frame.
void RillP2pRtc::onReceivedAudio(const RillMediaFrame& frame) {
    // What a viewer not (or no longer) let in sends is never decoded.
    if (frame.payload == nullptr || frame.length <= 0 || !admittedUid(frame.uid)) return;
    std::lock_guard<std::mutex> lock(receivedMutex_);
    if (receivedAudio_ != nullptr) receivedAudio_->putFrame(&frame);
}

void RillP2pRtc::onReceivedVideo(const RillMediaFrame& frame) {
    if (frame.payload == nullptr || frame.length <= 0 || !admittedUid(frame.uid)) return;
    std::lock_guard<std::mutex> lock(receivedMutex_);
    if (receivedVideo_ != nullptr) receivedVideo_->putFrame(&frame);
}
