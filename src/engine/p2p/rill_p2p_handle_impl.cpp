/*
 * Implements the P2P handle: it owns the signalling HTTP server, the stream manager, the publisher
 * of the local screen and sound, the session manager (rtc_), and the received rings and decoder.
 * The constructor starts screen capture and then the server. Offers from the server and calls from
 * the message thread both go through mutex_, which guards rtc_, the publisher setup and the flags.
 * Publishing is prepared lazily on the first offer, relay feed or outgoing URL; startSending then
 * starts the session manager, opens the publisher's output once, and builds the decoder once a
 * session also receives. decoderMutex_ guards the decoder separately, so removals and lookups need
 * not take mutex_.
 */
#include "engine/p2p/rill_p2p_handle_impl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/rill_log.h"
#include "base/rill_text.h"
#include "engine/core/rill_context.h"
#include "engine/signal/origin_policy.h"
#include "engine/signal/rill_answer.h"
#include "engine/signal/rill_stream_url.h"

// server_.start() comes last, so no request arrives before the allow lists, the publisher and
// screen capture are in place. Without parts_.createPublisher, publisher_ stays null and each
// later use checks for it.
RillP2pHandleImpl::RillP2pHandleImpl(bool hasAudio, RillContext* context, RillSysMessageI* host,
                                     RillP2pParts parts)
    : context_(context),
      host_(host),
      parts_(std::move(parts)),
      hasAudio_(hasAudio),
      server_(context->config.sys.httpPort, static_cast<RillHttpServer::OfferListener*>(this),
              RillHttpServer::Options{&origins_, &hosts_, context->config.rtc.requestsPerAddress}) {
    if (parts_.createPublisher) publisher_ = parts_.createPublisher(context_);
    streams_.setPublisher(publisher_.get());
    startScreenCapture();

    origins_.addAllowedOrigins(context_->config.rtc.allowedOrigins);
    hosts_.addAllowedHosts(context_->config.rtc.allowedOrigins);
    hosts_.addAllowedHosts(context_->config.rtc.announcedIps);
    server_.start();
}

// After the server stops, mutex_ is held through the teardown so no other call is midway; the
// publisher is detached from streams_ before it stops.
RillP2pHandleImpl::~RillP2pHandleImpl() {
    // No offer may run into the objects below while they go.
    server_.stop();
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.setPublisher(nullptr);
    if (publisher_) publisher_->stop();
    if (rtc_) rtc_->stop();
    {
        std::lock_guard<std::mutex> decoderLock(decoderMutex_);
        if (decoder_) decoder_->stop();
        // The decoder threads call into the session manager, whose send loop reads the
        // publisher's rings: each goes after the ones that use it.
        decoder_.reset();
    }
    // rtc_ goes after the decoder that calls into it and before the publisher whose rings it
    // reads; the received rings go last because both held pointers to them.
    rtc_.reset();
    publisher_.reset();
    receivedVideo_.reset();
    receivedAudio_.reset();
}

// Each origin is added both to the origin policy and to the host list.
void RillP2pHandleImpl::allowPageOrigins(const std::vector<std::string>& origins) {
    for (const std::string& origin : origins) {
        origins_.addAllowedOrigin(origin);
        hosts_.addAllowedHost(origin);
    }
}

// The feed is opened before the lock is taken, so a slow open does not hold up offers;
// startSending(false) starts sending without building a decoder.
int32_t RillP2pHandleImpl::addRelayFeed(const RillRelayTarget& target) {
    auto feed = std::make_shared<RillRelayFeed>(target);
    if (feed->open() != 0)
        return rill_log_error_code(-1, "relay feed to %s cannot be opened", target.address.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    ensurePublishing();
    const int32_t id = rtc_->addRelayFeed(std::move(feed));
    startSending(false);
    return id;
}

void RillP2pHandleImpl::removeRelayFeed(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rtc_) rtc_->removeRelayFeed(id);
}

// Both server callbacks reach acceptOffer with a reply buffer of kHttpReplySize.
void RillP2pHandleImpl::onOffer(const char* offer, size_t /*length*/, char* reply, const char* peerAddress) {
    acceptOffer(peerAddress, offer, reply, rill::kHttpReplySize);
}

void RillP2pHandleImpl::onViewerOffer(const char* offer, size_t /*length*/, char* reply,
                                      const char* peerAddress, const char* userAgent) {
    acceptOffer(peerAddress, offer, reply, rill::kHttpReplySize, userAgent);
}

// captureStarted_ is set even without a publisher, so startCapture never runs this again.
void RillP2pHandleImpl::startScreenCapture() {
    captureMode_ = 1;
    if (publisher_) {
        publisher_->setCaptureKind(captureMode_);
        publisher_->initScreenCapture();
    }
    captureStarted_ = true;
}

// Order: viewer policy, then capacity, then a port, publishing, the session and sending. Without a
// viewer listener each offer is admitted; an Ask entry makes the session held for admission.
int32_t RillP2pHandleImpl::acceptOffer(const char* peerAddress, const char* offer, char* reply,
                                       size_t replySize, const char* userAgent) {
    std::lock_guard<std::mutex> lock(mutex_);
    const RillViewerEntry entry = parts_.viewers != nullptr
                                      ? parts_.viewers->onViewerOffer(peerAddress, userAgent ? userAgent : "")
                                      : RillViewerEntry::Admit;
    if (entry == RillViewerEntry::Refuse) {
        // No session, no answer: the page is told in its own words (it knows 403).
        const std::string refusal = rill::refusalResponse(
            403, "Forbidden", "the station lets in only the viewers it trusts", 0, true);
        // The refusal is copied only with room for its terminator; e.g. 200 characters need a
        // replySize of at least 201. Otherwise the reply is left empty.
        if (reply != nullptr && replySize > refusal.size())
            std::memcpy(reply, refusal.c_str(), refusal.size() + 1);
        else if (reply != nullptr && replySize > 0)
            reply[0] = '\0';
        return rill_log_error_code(kOfferRefusedNotAllowed, "offer from %s refused: not trusted",
                                   peerAddress);
    }
    if (const char* full = sessionsFull(peerAddress)) {
        // Said at once, so that a flood of offers never grows sessions, sockets and memory.
        const std::string refusal =
            rill::refusalResponse(503, "Service Unavailable", full, kRefusalRetrySeconds, true);
        if (reply != nullptr && replySize > refusal.size())
            std::memcpy(reply, refusal.c_str(), refusal.size() + 1);
        else if (reply != nullptr && replySize > 0)
            reply[0] = '\0';
        return rill_log_error_code(kOfferRefusedFull, "offer from %s refused: %s", peerAddress, full);
    }
    // The port is taken even when the session then fails.
    const int32_t localPort = context_->takeSessionPort();
    // Once sending has started, rtc_ exists and the publisher is already prepared.
    if (!sendingStarted_) ensurePublishing();
    bool directionIsBoth = false;
    const int32_t r = rtc_->addIncomingSession(offer, reply, replySize, peerAddress, localPort,
                                               &directionIsBoth, userAgent, entry == RillViewerEntry::Ask);
    // A failed session leaves no partial answer in the reply.
    if (r != 0) {
        if (reply != nullptr && replySize > 0) reply[0] = '\0';
        return rill_log_error_code(r, " connect server failure!");
    }
    startSending(directionIsBoth);
    return 0;
}

// Returns the refusal text, or null when the offer may proceed. E.g. maxViewers 4 with 4 sessions
// refuses; a maxViewers of 0 never does. The per-address limit applies only when an address is
// known.
const char* RillP2pHandleImpl::sessionsFull(const char* peerAddress) const {
    if (!rtc_) return nullptr;  // no session yet
    // A limit of 0 or less is none.
    const RillRtcConfig& limits = context_->config.rtc;
    if (limits.maxViewers > 0 && rtc_->sessionCount() >= static_cast<size_t>(limits.maxViewers))
        return "the station has as many viewers as it takes";
    if (limits.handshakesPerAddress > 0 && peerAddress != nullptr &&
        rtc_->handshakesFrom(peerAddress) >= static_cast<size_t>(limits.handshakesPerAddress))
        return "too many connections from this address are still being set up";
    return nullptr;
}

// rtc_ is made once, with the current poster, viewer listener and paused state. The publisher is
// prepared once: the audio encoder only when audio capture starts, and attachToSessions before
// either encoder starts.
void RillP2pHandleImpl::ensurePublishing() {
    if (!rtc_) {
        rtc_ = std::make_unique<RillP2pRtc>(context_, &streams_, parts_.sessions, parts_.rtcOptions);
        rtc_->setHandle(this);
        rtc_->setMessagePoster(poster_);
        rtc_->setViewerListener(parts_.viewers);
        rtc_->setPaused(paused_);
    }
    if (publishingPrepared_ || !publisher_) return;
    publishingPrepared_ = true;
    if (hasAudio_) {
        if (publisher_->initAudioCapture() != 0)
            hasAudio_ = false;  // video only, for good
        else
            publisher_->initAudioEncoder();
    }
    publisher_->initVideoEncoder();
    publisher_->attachToSessions(*rtc_);
    if (hasAudio_) publisher_->startAudioEncoder();
    publisher_->startVideoEncoder();
}

// The first call starts rtc_ and enables the outputs. The decoder part runs only for a receiving
// session and only once; its inputs are set before rtc_ is given the rings and before the threads
// start.
void RillP2pHandleImpl::startSending(bool receive) {
    if (!sendingStarted_) {
        if (!rtc_->isStarted()) rtc_->start();
        if (publisher_) {
            if (hasAudio_) publisher_->enableAudioOutput();
            publisher_->enableVideoOutput();
        }
        sendingStarted_ = true;
    }
    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (!receive || decoder_) return;
    if (!receivedAudio_) receivedAudio_ = std::make_unique<RillAudioEncoderBuffer>(kReceivedAudioSlots);
    if (!receivedVideo_) receivedVideo_ = std::make_unique<RillVideoDecoderBuffer>(kReceivedVideoSlots);
    decoder_ = std::make_unique<RillP2pDecoder>(context_, &streams_, parts_.decoders,
                                                static_cast<RillP2pDecoder::Listener*>(this));
    decoder_->initAudioDecoding();
    decoder_->initVideoDecoding();
    decoder_->setInputs(receivedAudio_.get(), receivedVideo_.get());
    rtc_->setReceivedAudioRing(receivedAudio_.get());
    rtc_->setReceivedVideoRing(receivedVideo_.get());
    decoder_->startAudio();
    decoder_->startVideo();
}

// outgoingMutex_ keeps connect and disconnect in turn; mutex_ is held only for parsing and setup.
// A null or unparsable URL returns 1 before anything is published. kind is 0 for the "rtmp" scheme
// and 2 for any other.
int32_t RillP2pHandleImpl::connectUrl(const char* url) {
    std::lock_guard<std::mutex> outgoing(outgoingMutex_);
    int32_t localPort;
    RillUrlRecord target;
    RillP2pRtc* rtc;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        localPort = context_->takeSessionPort();
        url_ = RillUrlRecord();
        rill::RillStreamUrl parsed;
        if (url == nullptr || rill::rill_parse_stream_url(url, &parsed) != 0) return 1;
        url_.kind = std::strcmp(parsed.scheme, "rtmp") == 0 ? 0 : 2;
        url_.port = parsed.port;
        rill_copy_text(url_.address, parsed.address);
        rill_copy_text(url_.app, parsed.app);
        rill_copy_text(url_.stream, parsed.stream);
        rill_log_text(RILL_LOG_TRACE, "\nnetType==%d,server=%s,port=%d,app=%s,stream=%s\n", url_.kind,
                      url_.address, url_.port, url_.app, url_.stream);
        ensurePublishing();
        target = url_;
        rtc = rtc_.get();  // stays until this handle goes
    }
    // Viewers' offers are answered while the server takes its time.
    const int32_t r = rtc->addOutgoingSession(target.kind, target.address, localPort, target.port, target.app,
                                              target.stream);
    if (r != 0) return rill_log_error_code(r, " connect server failure!");
    // An outgoing session receives, so startSending(true) builds the decoder.
    std::lock_guard<std::mutex> lock(mutex_);
    startSending(true);
    return 0;
}

// Takes the locks in the same order as connectUrl.
void RillP2pHandleImpl::disconnect() {
    std::lock_guard<std::mutex> outgoing(outgoingMutex_);  // closes what a pending message 4 opens
    std::lock_guard<std::mutex> lock(mutex_);
    if (rtc_) rtc_->closeOutgoing();
}

// Only the first call starts capture.
void RillP2pHandleImpl::startCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!captureStarted_) startScreenCapture();
}

// False while no session manager exists; the same holds for endViewer.
bool RillP2pHandleImpl::admitViewer(int32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtc_ && rtc_->admitViewer(uid);
}

bool RillP2pHandleImpl::endViewer(int32_t uid, RillViewerEnd why) {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtc_ && rtc_->endViewer(uid, why);
}

// paused_ is kept so a session manager created later starts in the same state.
void RillP2pHandleImpl::setSharingPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
    if (publisher_) publisher_->setPaused(paused);
    if (rtc_) rtc_->setPaused(paused);
}

std::vector<RillViewerLink> RillP2pHandleImpl::viewerLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtc_ ? rtc_->viewerLinks() : std::vector<RillViewerLink>();
}

// Only decoderMutex_ is taken, so removal never waits on an offer.
void RillP2pHandleImpl::removeUser(int32_t uid, int32_t /*receivingCount*/) {
    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (decoder_) decoder_->removeUser(uid);
}

// Called on the video decoder thread; a decoder exists only after startSending, by which time rtc_
// exists, and the destructor resets the decoder before rtc_.
void RillP2pHandleImpl::onKeyFrameWanted(int32_t uid) {
    rtc_->forwardRequest(uid, 0);
}

// Does nothing without a publisher; setWatchedRungs likewise.
void RillP2pHandleImpl::requestKeyFrame(size_t rung) {
    if (publisher_) publisher_->requestRungKeyFrame(rung);
}

void RillP2pHandleImpl::setWatchedRungs(uint32_t mask) {
    if (publisher_) publisher_->setWatchedRungs(mask);
}

// The pointer is returned after the lock is released.
RillP2pDecoder* RillP2pHandleImpl::decoder() {
    std::lock_guard<std::mutex> lock(decoderMutex_);
    return decoder_.get();
}
