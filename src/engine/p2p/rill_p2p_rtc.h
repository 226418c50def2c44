// The session manager: the list of peer sessions, the send loop that gives every encoded frame
// once to every connected session, and the removal of closed and silent sessions and of those
// that never finish their handshake.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/rill_thread.h"
#include "base/rill_timer.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/p2p/rill_p2p_rtc_i.h"
#include "engine/p2p/rill_relay_feed.h"
#include "engine/p2p/rill_rtc_session.h"
#include "engine/p2p/rill_stream_callbacks.h"
#include "engine/p2p/rill_stream_manager.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/p2p/rill_viewer_listener.h"
#include "engine/rtc/recent_rate.h"
#include "engine/rtc/rung_switcher.h"

class RillContext;
class RillParameterSetExtractor;

struct RillP2pRtcOptions {
    static constexpr int kTimeoutTimerId = 5;
    // How often connected sessions are tested for silence.
    int timeoutIntervalMs = 5000;
    // The clock handed to isAlive; the engine's monotonic microseconds by default.
    std::function<int64_t()> clock;
};

// One connected session's bandwidth estimate and the rung of the video ladder it watches.
struct RillViewerEstimate {
    int32_t uid = 0;
    int64_t bitrateBps = 0;
    size_t rung = 0;
};

// One rung of the video ladder as the send loop sees it: its ring of encoded frames, its
// parameter-set record (both borrowed) and what it is, for the switching and the log.
struct RillVideoRungOutput {
    RillVideoEncoderBuffer* ring = nullptr;
    const uint8_t* parameterSets = nullptr;
    const int32_t* parameterSetsLength = nullptr;
    int32_t width = 0, height = 0;
    int32_t fps = 0;   // 0: every captured picture
    int32_t kbps = 0;  // its ceiling; 0: none
};

class RillP2pRtc : public RillThread,
                   public RillMediaConfigCallback,
                   private RillSessionListener,
                   private RillTimer::Listener {
  public:
    // Starts the time-out timer.
    // streams (borrowed, outlives this) keeps the lists of sending and receiving peers and is
    // told what each session learns.
    RillP2pRtc(RillContext* context, RillStreamManager* streams,
               std::shared_ptr<RillRtcSessionFactory> sessions,
               RillP2pRtcOptions options = RillP2pRtcOptions());
    // Stops the send loop and the timer, disconnects and frees every session.
    ~RillP2pRtc() override;

    void setHandle(RillP2pRtcI* handle) { handle_ = handle; }
    // Where the notices of receiving peers (messages 6 and 7) go; set before `start`, may stay null.
    void setMessagePoster(RillSysMessagePoster* poster) { poster_ = poster; }
    // Told who joins, waits and leaves (from the send loop); set before `start`, may stay null.
    void setViewerListener(RillViewerListener* listener) { viewers_ = listener; }
    // Set by the publisher before the send loop starts. The rings ring the loop's doorbell, so
    // an encoded frame is sent the moment it is stored.
    void setEncodedAudioRing(RillAudioEncoderBuffer* ring);
    // The rungs of the video ladder, best first. With more than one, each session watches one
    // rung, chosen from its bandwidth estimate: the highest whose ceiling fits the estimate with
    // headroom; down at once, up once the estimate has held; the move happens at a key frame of
    // the new rung, which is asked for. The lowest rung always flows.
    void setVideoRungs(const std::vector<RillVideoRungOutput>& rungs);
    // A ladder of one rung: the ring, and the encoder's sequence header and its length, read at
    // every key frame (all borrowed).
    void setEncodedVideoRing(RillVideoEncoderBuffer* ring);
    void setParameterSetRecord(const uint8_t* sequenceHeader, const int32_t* length);
    // The rung the session with uid watches (0 when there is no such session). Any thread.
    size_t videoRungOf(int32_t uid) const;
    // Set by the P2P handle for the receive path.
    void setReceivedAudioRing(RillAudioEncoderBuffer* ring);
    void setReceivedVideoRing(RillVideoDecoderBuffer* ring);

    // The two adders may run at once, from different threads.
    // Answers an incoming offer: 0 and the reply written, or the session's error (no session).
    // userAgent is the offer request's (null: none). A held session gets no media, and what it
    // sends is not decoded, until admitViewer.
    int32_t addIncomingSession(const char* offer, char* reply, size_t replySize, const char* peerAddress,
                               int32_t localPort, bool* directionIsBoth, const char* userAgent = nullptr,
                               bool held = false);
    // Opens a session to a remote media server (message 4). Its exchange with the server takes
    // as long as the server does; nothing an incoming offer needs is held meanwhile.
    int32_t addOutgoingSession(int32_t urlKind, const char* serverAddress, int32_t localPort,
                               int32_t remotePort, const char* app, const char* stream);
    // Queues the outgoing session for removal (message 5).
    void closeOutgoing();
    void queueRemoval(int32_t uid);

    // Sends a request of `kind` to the sessions with `uid`; 0. The request (a PLI) goes out under
    // the session list's lock, which keeps the session from being destroyed meanwhile: only the
    // send loop destroys sessions, and this runs on the decoder thread. Sending takes only the
    // session's SRTP lock and a datagram; no callback a session makes needs the list's lock.
    int32_t forwardRequest(int32_t uid, int32_t kind);
    // Hands the record to every connected session, with its uid written in; the last result.
    int32_t broadcastMediaConfig(RillMediaConfigRecord* record);

    // Media servers' feeds: each gets the top rung and the sound once, whatever its audience, and
    // keeps the send loop going while no viewer of the station's own is connected. Any thread.
    int32_t addRelayFeed(std::shared_ptr<RillRelayFeed> feed);
    void removeRelayFeed(int32_t id);
    size_t relayFeedCount() const;
    // The viewer operations of the person at the PC; any thread. False when no such viewer is
    // (still) there.
    // A held viewer gets the media from its next key frame on.
    bool admitViewer(int32_t uid);
    // Media stops at once; the page is told why, and the session goes once it has heard (or after
    // kEndNoticeGraceUs).
    bool endViewer(int32_t uid, RillViewerEnd why);
    static constexpr int64_t kEndNoticeGraceUs = 2000000;
    // Paused: the sound stops going out, and every page is told; the picture is the publisher's
    // business (a still black one).
    void setPaused(bool paused);
    bool paused() const { return paused_.load(); }
    // The viewers that watch (reported joined): their rung and estimate.
    std::vector<RillViewerLink> viewerLinks() const;
    size_t watchingCount() const;

    void stop() override;
    void run() override;

    int32_t receivingCount() const;
    size_t sessionCount() const;
    // Viewers' sessions from this address whose handshake has not finished.
    size_t handshakesFrom(const char* remoteAddress) const;
    // The estimate of every connected session's link (its transport logs it as it moves).
    std::vector<RillViewerEstimate> viewerEstimates() const;
    bool isSending() const { return sending_.load() == 1; }

    // Time-out test (the timer's callback): queues connected sessions that stayed silent and
    // sessions whose handshake did not finish by its deadline.
    void onTimer(int id) override;

  private:
    struct SessionRecord {
        RillSessionInfo info;
        std::unique_ptr<RillRtcSession> session;
        bool keyFrameAsked = false;  // under sessionsMutex_
        // Which rung it watches: the send loop's switcher decides; read by other threads.
        std::unique_ptr<rtc::RungSwitcher> switcher;  // null with a ladder of one rung
        std::atomic<uint32_t> rung{0};
        // Send loop only. While a viewer waits to move down, its pictures are held back: the rung
        // it leaves would only fill a link that cannot carry it, in front of the lower rung's key
        // frame. Once held, it takes pictures again from a key frame of its rung.
        bool videoHeld = false;
        bool resumeAsked = false;  // held with the move called off: a key frame of its rung is asked
        // Who watches (incoming sessions only).
        std::string userAgent;
        int64_t sinceMs = 0;
        std::atomic<bool> admitted{true};  // media flows; false while held or ending
        bool reported = false;             // under sessionsMutex_: told joined or waiting
        bool joined = false;               // under sessionsMutex_: told joined
        int64_t endAtUs = 0;               // under sessionsMutex_: ending, gone by then at the latest
        bool endQueued = false;            // under sessionsMutex_
        RillViewerEnd endReason = RillViewerEnd::ByHost;
    };
    // How often the send loop looks for viewers to report and endings to finish.
    static constexpr int64_t kViewerCheckIntervalUs = 20000;
    // How often the send loop reads the sessions' estimates and moves them between rungs.
    static constexpr int64_t kAdaptIntervalUs = 100000;

    RillSessionInfo makeInfo(int32_t localPort, int32_t role, const char* remoteAddress);
    // Creates and initialises a new session's transport (null when the factory fails).
    std::unique_ptr<RillRtcSession> createSession(const RillSessionInfo& info);
    // Steps shared by incoming and outgoing sessions once the transport is set up.
    // Appends the session; a peer that sends media is counted and announced (message 6).
    void admit(std::unique_ptr<SessionRecord> record);
    void removeSession(int32_t uid);
    void drainRemovals();
    // The key frame of a new session is asked for once it can receive it: one made before its
    // handshake is done reaches nobody, and on a still desktop nothing else would follow.
    void askKeyFramesForConnected();
    void publishAudioFrame(RillMediaPackagerI& packager);
    void publishVideoFrame(size_t rung, RillMediaPackagerI& packager, RillParameterSetExtractor* extractor,
                           std::vector<uint8_t>& area);
    // Send loop: feeds each connected session's estimate to its switcher, asks for the key frames
    // moves wait for and tells the encoder which rungs are watched.
    void adaptRungs(int64_t nowUs);
    // Send loop: a key frame of rung goes out now; sessions waiting for it move onto the rung,
    // and those held on it take pictures again.
    void moveOntoRung(size_t rung);
    // Send loop: reports viewers whose handshake finished; removes the ended ones whose page
    // heard it (or whose grace ran out).
    void checkViewers(int64_t nowUs);
    // What a session's page is told of its state, under sessionsMutex_.
    std::string noticeFor(const SessionRecord& record) const;
    static RillViewer viewerOf(const SessionRecord& record);
    // Whether what uid sends may be decoded: not while it is held or ending. The session's own
    // receive thread asks, also from inside a request sent under sessionsMutex_: its own lock.
    bool admittedUid(int32_t uid) const;
    void setHeld(int32_t uid, bool held);
    bool anyVideoFrame() const;
    // Send loop: a copy of the feeds, taken once per pass.
    void takeRelayFeeds();
    // Send loop: reports and requests of the feeds; a key frame of the top rung when one asks.
    void serviceRelayFeeds(int64_t nowUs);
    template <class Op>
    void forEachConnected(Op op);
    // The send loop's walk: the list is copied under the lock and the frame goes out without it,
    // so that an offer being answered never waits for a whole frame's fan-out. Safe because
    // sessions are only destroyed by the send loop itself (removals) or after it has stopped.
    // The walk begins at the session at `start` (modulo the count) and wraps around.
    template <class Op>
    void forEachConnectedUnlocked(Op op, size_t start = 0);

    // A close notify queues the session's removal; received frames go to the received rings.
    void onSessionAlert(int32_t uid, const char* type, const char* description) override;
    void onReceivedAudio(const RillMediaFrame& frame) override;
    void onReceivedVideo(const RillMediaFrame& frame) override;

    // Passed by argument
    RillContext* context_;
    RillStreamManager* streams_;
    RillSysMessagePoster* poster_ = nullptr;
    RillViewerListener* viewers_ = nullptr;
    std::shared_ptr<RillRtcSessionFactory> factory_;
    RillP2pRtcOptions options_;
    RillP2pRtcI* handle_ = nullptr;
    RillAudioEncoderBuffer* encodedAudio_ = nullptr;
    std::vector<RillVideoRungOutput> rungs_{1};  // set before the send loop starts
    std::vector<rtc::RecentRate> rungRates_;     // send loop only: what each rung sent lately
    std::vector<int64_t>
        rungWatchedSinceUs_;  // send loop only: since when a viewer is on it; INT64_MIN: none
    static constexpr int64_t kRungRateAfterUs = 1000000;
    std::vector<int64_t> rungLastRates_;  // send loop only: the last such rate known; -1: none
    std::mutex receivedMutex_;            // the received rings against the sessions' receive threads
    RillAudioEncoderBuffer* receivedAudio_ = nullptr;
    RillVideoDecoderBuffer* receivedVideo_ = nullptr;

    // Allocated by this
    std::shared_ptr<RillWakeup> frameBell_ = std::make_shared<RillWakeup>();
    std::atomic<int> sending_{0};
    int32_t audioCodec_;
    int32_t receivingCount_ = 0;  // send loop and adders, under sessionsMutex_
    mutable std::mutex sessionsMutex_;
    std::list<std::unique_ptr<SessionRecord>> sessions_;  // oldest first
    std::vector<SessionRecord*> sendList_;                // send loop only
    // Where the next video frame's fan-out begins (send loop only). It moves on by one session
    // each frame: sending a frame to twenty viewers takes a while, and with a fixed order the
    // newest viewer would always get every picture last.
    size_t videoFanOutStart_ = 0;
    int32_t nextUid_ = 0;
    std::mutex setupMutex_;                 // the shared steps of a session's creation (the local address)
    std::atomic<int> awaitingKeyFrame_{0};  // sessions whose key frame is not asked for yet
    int32_t outgoingUid_ = -1;
    int64_t nextAdaptUs_ = 0;        // send loop only
    int64_t nextViewerCheckUs_ = 0;  // send loop only
    std::atomic<bool> paused_{false};
    mutable std::mutex heldMutex_;  // taken after sessionsMutex_, never before
    std::set<int32_t> held_;        // under heldMutex_: uids not (or no longer) let in
    size_t watching_ = 0;           // under sessionsMutex_: viewers reported joined and not yet left
    uint32_t watchedRungs_ = 0;     // send loop only: the mask last told to the encoder
    std::mutex removalMutex_;
    std::deque<int32_t> removals_;
    mutable std::mutex relayMutex_;
    std::vector<std::pair<int32_t, std::shared_ptr<RillRelayFeed>>> relayFeeds_;  // under relayMutex_
    int32_t nextRelayId_ = 1;                                                     // under relayMutex_
    std::vector<std::shared_ptr<RillRelayFeed>> relayPass_;                       // send loop only
    RillTimer timer_;
};
