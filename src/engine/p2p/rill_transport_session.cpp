/*
 * Adapts the transport's UdpSession to RillRtcSession. init builds the transport configuration
 * from the context and information block and prepares the UDP session; if that fails udp_ stays
 * null and later calls return kSessionNotReady, false or 0. Incoming sessions call setRemote
 * (offer, then port) and makeAnswer (reply, then start); outgoing ones call connectServer, which
 * binds, posts its own offer over HTTP, applies the answer and starts as offerer. started_ keeps
 * the connection queries and disconnect off a transport not yet started. Transport events arrive
 * through the private listener methods and go to the block's listener and streams.
 */
#include "engine/p2p/rill_transport_session.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "base/rill_log.h"
#include "engine/core/rill_context.h"
#include "engine/rtc/rill_local_address.h"
#include "engine/signal/rill_answer.h"
#include "engine/signal/rill_http_post.h"

namespace {

// Set-up errors that are not the transport's own codes.
constexpr int32_t kSessionNotReady = 4003;
// Returned by openSocket when the local port cannot be bound; the port is logged with it.
constexpr int32_t kUdpBindFailure = 4004;
// Returned by makeAnswer when the reply buffer is too small for the answer.
constexpr int32_t kAnswerTooLarge = 4005;

}  // namespace

// The information block is copied; direction_ starts from it and is replaced by setRemote.
RillTransportSession::RillTransportSession(RillContext* context, const RillSessionInfo& info)
    : context_(context), info_(info), direction_(info.direction) {}

RillTransportSession::~RillTransportSession() {
    if (udp_) udp_->stop();
}

int32_t RillTransportSession::init() {
    const RillMediaConfig& c = context_->config;
    config_.answerer = info_.role == RILL_ROLE_ANSWERER;
    config_.usingDatachannel = c.rtc.usingDatachannel != 0;
    config_.videoCodec = c.video.videoEncoderType;
    config_.audioSample = c.audio.sample;
    config_.audioChannels = c.audio.channel;
    config_.sessionTimeoutUs = c.rtc.sessionTimeout;
    config_.handshakeTimeoutUs = c.rtc.handshakeTimeout;
    config_.localPort = info_.localPort;
    // Only with more than one rung and a positive top rung; for a top rung of 2000 kbps the start
    // is 2000*1000*5/4 = 2,500,000 bit/s and the maximum 3,750,000 bit/s, else the configuration's
    // own defaults stay.
    if (c.ladder.count > 1 && c.ladder.rung[0].kbps > 0) {
        // The estimate starts where the top rung fits: a weak link shows in the first second of
        // feedback, and the rest never wait for an estimate to climb.
        config_.estimateStartBps = static_cast<int64_t>(c.ladder.rung[0].kbps) * 1000 * 5 / 4;
        // Nothing is decided above the top rung's need: an estimate (and probes) far above it would
        // only take longer to come down when the link weakens.
        config_.estimateMaxBps = config_.estimateStartBps * 3 / 2;
    }
    config_.addresses = rill_candidate_addresses(c.rtc);
    config_.appName = info_.appName;
    config_.streamName = info_.streamName;
    // The session registers itself as the transport's listener through its private base, so it
    // must outlive udp_, which it owns.
    udp_ = std::make_unique<rtc::UdpSession>(config_, static_cast<rtc::PeerTransport::Listener*>(this));
    const int32_t r = udp_->prepare();
    // A failed prepare drops the UDP session, so every later call sees no transport.
    if (r != 0) udp_.reset();
    return r;
}

int32_t RillTransportSession::openSocket() {
    if (!udp_) return kSessionNotReady;
    // A port that another program holds refuses this viewer only; the station goes on serving
    // everyone else ("Udp server bind error" is logged by the transport).
    if (udp_->open("0.0.0.0", info_.localPort) != 0)
        return rill_log_error_code(kUdpBindFailure, " udp port %d", info_.localPort);
    return 0;
}

int32_t RillTransportSession::setRemote(const char* offer, size_t length) {
    rill_log_line(RILL_LOG_TRACE, "\nrill_p2p_startRtc,port==%d", info_.localPort);
    if (!udp_) return kSessionNotReady;
    // The offer is read before the port is taken: a broken offer is refused as such (5012) even
    // when the port is busy.
    int32_t r = udp_->transport().applyRemoteSdp(offer, length);
    if (r != 0) return r;
    // The offer's direction replaces the block's and is what makeAnswer builds the answer with.
    direction_ = udp_->transport().offerDirection();
    return openSocket();
}

// Expects setRemote to have succeeded, since the answer is built from the direction it set.
int32_t RillTransportSession::makeAnswer(char* reply, size_t replySize) {
    if (!udp_) return kSessionNotReady;
    std::string sdp;
    int32_t r = udp_->transport().buildLocalSdp(direction_, sdp);
    if (r != 0) return r;
    // A zero return means the answer did not fit replySize; the transport is then not started and
    // the session stays unconnected.
    if (rill::makeAnswerResponse(sdp.c_str(), reply, replySize) == 0)
        return rill_log_error_code(kAnswerTooLarge, " answer does not fit the reply");
    udp_->start();  // datagrams are handled from now on
    started_ = true;
    return 0;
}

int32_t RillTransportSession::connectServer() {
    // openSocket returns kSessionNotReady when init failed, so the udp_ uses below only run with a
    // transport.
    int32_t r = openSocket();
    if (r != 0) return r;
    std::string offer;
    r = udp_->transport().buildLocalSdp(direction_, offer);
    if (r != 0) return r;
    const RillSysConfig& sys = context_->config.sys;
    rill::SignalRequest request =
        rill::buildSignalRequest(sys.mediaServer, direction_, info_.remoteAddress, info_.remotePort,
                                 info_.appName, info_.streamName, offer);
    std::string body;
    r = rill::rill_http_post(info_.remoteAddress, request.port, request.path, request.body, &body);
    auto fields = rill::parseSignalReply(body);
    // A transport error wins; otherwise the reply's "code" field is parsed, and a missing or
    // non-numeric one reads as 0. A code of 0 with an empty sdp still fails, with
    // kSessionNotReady.
    int32_t code = r != 0 ? r : std::atoi(fields["code"].c_str());
    if (r != 0 || code != 0 || fields["sdp"].empty()) {
        rill_log_line(RILL_LOG_ERROR, "%s", request.failureText);
        return code != 0 ? code : kSessionNotReady;
    }
    std::string answer;
    // Carriage returns are stripped, so "v=0\r\n" is applied as "v=0\n".
    for (char ch : fields["sdp"])
        if (ch != '\r') answer += ch;
    r = udp_->transport().applyRemoteSdp(answer.c_str(), answer.size());
    if (r != 0) return r;

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // The peer's IP is the block's address and its port the one the transport reports after the
    // answer was applied.
    remote.sin_port = htons(static_cast<uint16_t>(udp_->transport().remotePort()));
    inet_pton(AF_INET, info_.remoteAddress, &remote.sin_addr);
    // The handshake starts now, on the transport's monotonic clock.
    udp_->transport().startOfferer(remote, rtc::monotonicMicros());
    udp_->start();
    started_ = true;
    return 0;
}

void RillTransportSession::stop() {
    rill_log_line(RILL_LOG_TRACE, "\nwebrtc stop\n");
    if (udp_) udp_->stop();
}

void RillTransportSession::disconnect() {
    rill_log_line(RILL_LOG_TRACE, "\nwebrtc disconnect\n");
    // Only a started transport is disconnected; before that only the destructor's stop applies.
    if (udp_ && started_) udp_->disconnect();
}

bool RillTransportSession::isConnected() {
    // All three state queries are false before makeAnswer or connectServer succeeds, and false
    // with no transport.
    return udp_ && started_ && udp_->transport().isConnected();
}

bool RillTransportSession::isAlive(int64_t nowUs) {
    return udp_ && started_ && udp_->transport().isAlive(nowUs);
}

bool RillTransportSession::handshakeExpired(int64_t nowUs) {
    return udp_ && started_ && udp_->transport().handshakeExpired(nowUs);
}

// Returns 0 without sending while not connected. The packager must come from
// RillTransportPackager, as the factory's createPackager makes, because it is cast to that type.
int32_t RillTransportSession::publishVideo(const RillMediaPackagerI& packager) {
    if (!isConnected()) return 0;
    return udp_->transport().publishVideo(static_cast<const RillTransportPackager&>(packager).packager());
}

int32_t RillTransportSession::publishAudio(const RillMediaPackagerI& packager) {
    if (!isConnected()) return 0;
    return udp_->transport().publishAudio(static_cast<const RillTransportPackager&>(packager).packager());
}

// The record is ignored and 0 reported.
int32_t RillTransportSession::notifyMediaConfig(RillMediaConfigRecord* /*record*/) {
    return 0;
}

// A request is passed on only while connected; otherwise 0.
int32_t RillTransportSession::sendRequest(int32_t kind) {
    if (!isConnected()) return 0;
    return udp_->transport().sendRequest(kind);
}

int64_t RillTransportSession::estimatedBitrateBps() const {
    return udp_ ? udp_->transport().estimatedBitrateBps() : 0;
}

void RillTransportSession::setWantedBitrate(int64_t bps) {
    if (udp_) udp_->transport().setWantedBitrate(bps);
}

void RillTransportSession::startVideoAnew() {
    if (udp_) udp_->transport().startVideoAnew();
}

void RillTransportSession::setNotice(const std::string& text) {
    if (udp_) udp_->transport().setNotice(text);
}

// True with no transport, matching a session that cannot carry a notice.
bool RillTransportSession::noticeDelivered() const {
    return !udp_ || udp_->transport().noticeDelivered();
}

void RillTransportSession::onKeyFrameRequest() {
    // A peer's key-frame request reaches the stream bookkeeping as kind 0 and value 0, tagged with
    // this session's uid.
    if (info_.streams != nullptr) info_.streams->onSendRequest(info_.uid, 0, 0);
}

void RillTransportSession::onCloseAlert(const char* type, const char* description) {
    if (info_.listener != nullptr) info_.listener->onSessionAlert(info_.uid, type, description);
}

void RillTransportSession::onReceivedFrame(const rtc::RtcReceivedFrame& frame) {
    RillMediaFrame f = rtc::toMediaFrame(frame, info_.uid);
    // Frames with no payload or a length of 0 or less are dropped, as are all frames when there is
    // no listener.
    if (info_.listener == nullptr || f.payload == nullptr || f.length <= 0) return;
    if (frame.video)
        info_.listener->onReceivedVideo(f);
    else
        info_.listener->onReceivedAudio(f);
}

void RillTransportSession::onRemoteCodecInfo(const rtc::RemoteCodecInfo& info) {
    if (info_.streams == nullptr) return;
    RillRemoteAudioParams audio;
    audio.codec = info.audioCodec;
    audio.sampleRate = info.audioSampleRate;
    audio.channels = info.audioChannels;
    RillRemoteVideoParams video;
    video.codec = info.videoCodec;
    video.clock = info.videoClock;
    // Audio parameters are passed only with a positive sample rate and video parameters only with
    // a known codec, so both may be null.
    info_.streams->onMediaParams(info_.uid, info.audioSampleRate > 0 ? &audio : nullptr,
                                 info.videoCodec != RILL_VIDEO_UNKNOWN ? &video : nullptr);
}
