// The engine's single entry object: owns the publisher, the session manager, the signalling
// server and, once a peer sends media, the receive path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/rill_coded_buffers.h"
#include "engine/p2p/rill_decoder_i.h"
#include "engine/p2p/rill_p2p_decoder.h"
#include "engine/p2p/rill_p2p_handle.h"
#include "engine/p2p/rill_p2p_publisher_i.h"
#include "engine/p2p/rill_p2p_rtc.h"
#include "engine/p2p/rill_rtc_session.h"
#include "engine/p2p/rill_stream_manager.h"
#include "engine/p2p/rill_sys_message.h"
#include "engine/signal/rill_http_server.h"

class RillContext;

// The implementations the handle builds its objects from; the host passes the real ones,
// tests their fakes.
struct RillP2pParts {
    std::function<std::unique_ptr<RillP2pPublisherI>(RillContext*)> createPublisher;
    std::shared_ptr<RillRtcSessionFactory> sessions;
    RillDecoderFactory decoders;
    RillP2pRtcOptions rtcOptions;
    // Decides on each offer and hears who joins and leaves (borrowed; outlives the handle). Null:
    // every offer is answered and nobody is told.
    RillViewerListener* viewers = nullptr;
};

// What a parsed connectUrl address holds.
struct RillUrlRecord {
    int32_t kind = 0;  // 0 rtmp, 2 webrtc
    int32_t port = 0;
    char address[30] = {};
    char app[20] = {};
    char stream[128] = {};
};

class RillP2pHandleImpl : public RillP2pHandle,
                          public RillP2pRtcI,
                          private RillP2pDecoder::Listener,
                          private RillHttpServer::OfferListener {
  public:
    static constexpr int32_t kReceivedAudioSlots = 30;
    static constexpr int32_t kReceivedVideoSlots = 8;

    // Creates the publisher, starts screen capture and the signalling server on the context's
    // httpPort (a port that cannot be bound ends the process).
    RillP2pHandleImpl(bool hasAudio, RillContext* context, RillSysMessageI* host, RillP2pParts parts);
    ~RillP2pHandleImpl() override;

    // An offer from a signalling connection: 0 with the reply written, or the session's error
    // (reply left empty). With [rtc] maxViewers sessions, or handshakesPerAddress sessions of the
    // peer's address still in their handshake, the offer is refused at once: kOfferRefusedFull
    // and a 503 reply that says which.
    // The viewer listener may refuse the offer (kOfferRefusedNotAllowed and a 403 reply), or have
    // the session held until admitViewer.
    int32_t acceptOffer(const char* peerAddress, const char* offer, char* reply, size_t replySize,
                        const char* userAgent = nullptr);
    static constexpr int32_t kOfferRefusedFull = 4003;
    static constexpr int32_t kOfferRefusedNotAllowed = 4030;
    // What the refusal asks a peer to wait before it tries again.
    static constexpr int kRefusalRetrySeconds = 5;
    int32_t connectUrl(const char* url) override;
    void disconnect() override;
    void startCapture() override;
    // Their hosts become hosts the station is reached by, too.
    void allowPageOrigins(const std::vector<std::string>& origins) override;
    int32_t addRelayFeed(const RillRelayTarget& target) override;
    void removeRelayFeed(int32_t id) override;
    // Under mutex_: the signalling server answers from construction on, and an offer may be
    // creating the session manager (which is handed the poster) at this moment.
    void setMessagePoster(RillSysMessagePoster* poster) override {
        std::lock_guard<std::mutex> lock(mutex_);
        poster_ = poster;
    }

    bool admitViewer(int32_t uid) override;
    bool endViewer(int32_t uid, RillViewerEnd why) override;
    void setSharingPaused(bool paused) override;
    std::vector<RillViewerLink> viewerLinks() override;

    void removeUser(int32_t uid, int32_t receivingCount) override;
    void requestKeyFrame(size_t rung) override;
    void setWatchedRungs(uint32_t mask) override;

    bool hasAudio() const { return hasAudio_; }
    bool sendingStarted() const { return sendingStarted_; }
    RillP2pRtc* sessionManager() { return rtc_.get(); }
    RillStreamManager& streams() { return streams_; }
    RillP2pDecoder* decoder();
    const RillUrlRecord& urlRecord() const { return url_; }

  private:
    void startScreenCapture();
    void ensurePublishing();
    void startSending(bool receive);
    // Why an offer from this address finds no place, or null. Under mutex_.
    const char* sessionsFull(const char* peerAddress) const;
    // RillHttpServer::OfferListener, on an answering thread of the server.
    void onOffer(const char* offer, size_t length, char* reply, const char* peerAddress) override;
    void onViewerOffer(const char* offer, size_t length, char* reply, const char* peerAddress,
                       const char* userAgent) override;
    // RillP2pDecoder::Listener, on the decoder thread: the session manager exists before the
    // decoder is made and goes after it.
    void onKeyFrameWanted(int32_t uid) override;

    // Passed by argument
    RillContext* context_;
    RillSysMessageI* host_;  // kept, not called
    RillP2pParts parts_;
    RillSysMessagePoster* poster_ = nullptr;  // under mutex_
    // Allocated by this
    // Which peers send and receive, the receive path's rings and the publisher's requests; goes
    // after every object below that points at it.
    RillStreamManager streams_;
    // Messages 4 and 5, in order; held through the outgoing exchange with a remote server,
    // which may take as long as that server wants. Taken before mutex_.
    std::mutex outgoingMutex_;
    std::mutex mutex_;  // serialises offers and message 1, and the steps of 4 and 5 around the exchange
    bool hasAudio_;
    int32_t captureMode_ = 1;
    bool captureStarted_ = false;
    bool publishingPrepared_ = false;
    bool sendingStarted_ = false;
    bool paused_ = false;
    RillUrlRecord url_;
    std::unique_ptr<RillP2pPublisherI> publisher_;
    std::unique_ptr<RillP2pRtc> rtc_;
    std::mutex decoderMutex_;  // the decoder pointer against removeUser on the send loop
    std::unique_ptr<RillP2pDecoder> decoder_;
    std::unique_ptr<RillAudioEncoderBuffer> receivedAudio_;
    std::unique_ptr<RillVideoDecoderBuffer> receivedVideo_;
    // The pages whose requests the server answers: the configured list and the station's own;
    // and the hosts it answers requests without a page for: its addresses and the configured ones.
    rill::OriginPolicy origins_;
    rill::HostPolicy hosts_;
    RillHttpServer server_;
};
