/*
 * Runs one peer connection over one UDP flow. applyRemoteSdp and buildLocalSdp negotiate the
 * session, STUN binding checks find and verify the remote address, and DtlsSession derives the
 * keys with which SrtpSession protects what RtpSender packetizes. Incoming datagrams enter through
 * onUdpPacket and are routed by kind to onStun, onDtls or onSrtp, and outgoing ones leave through
 * the listener to remote_. The expected order is init, then the SDP calls, then startOfferer on
 * the offering side; onTimeout drives every timer. The remote address, the estimator, video
 * packetizing and the notice each have their own mutex because they are reached from different
 * threads.
 */
#include "engine/rtc/peer_transport.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <strings.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rill_local_address.h"
#include "engine/rtc/rtc_demux.h"
#include "engine/rtc/rtc_errors.h"
#include "engine/rtc/rtc_random.h"
#include "engine/rtc/sctp_association.h"
#include "engine/rtc/stun_message.h"
#include "engine/rtc/udp_receive_loop.h"

namespace rtc {

namespace {

// kBindingInterval spaces the offerer's repeated binding requests and also caps how far ahead
// onTimeout schedules; the receiver timer ticks every 100 ms and the SCTP timer every 50 ms.
constexpr int64_t kBindingInterval = 1000000;
constexpr int64_t kReceiverTick = 100000;
constexpr int64_t kSctpTick = 50000;
// A probe's padding goes out in bursts this far apart; outside probes the timer looks this often
// whether one may start.
constexpr int64_t kPaddingTickUs = 5000;
constexpr int64_t kProbeCheckUs = 100000;
// Checks of new addresses a keyed peer's binding requests come from: at most one per interval,
// so that forged requests cannot make the station send checks to many hosts.
constexpr int64_t kAddressCheckIntervalUs = 250000;
// Padding packets per burst at most (16 KB): a late timer does not catch up in one go.
constexpr size_t kMaxPaddingPackets = 64;

// Wall-clock microseconds, handed to the receiver's timer next to the loop's own time; this one
// can jump when the system clock is set.
int64_t wallMicros() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Only audio and video sections with a nonzero port count. A sendonly audio plus a sendonly video
// gives PEER_SENDS; sendonly audio with recvonly video sets both flags and gives BOTH; all
// sections inactive set neither flag and also fall through to BOTH, as does an offer with no such
// section.
int directionOf(const SdpDescription& offer) {
    bool sends = false, receives = false, any = false;
    for (const auto& m : offer.media) {
        if ((m.kind != "audio" && m.kind != "video") || m.port == 0) continue;
        any = true;
        if (m.direction == "sendrecv" || m.direction == "sendonly") sends = true;
        if (m.direction == "sendrecv" || m.direction == "recvonly") receives = true;
    }
    if (!any) return RILL_DIR_BOTH;
    if (sends && !receives) return RILL_DIR_PEER_SENDS;
    if (receives && !sends) return RILL_DIR_PEER_RECEIVES;
    return RILL_DIR_BOTH;
}

}  // namespace

// The listener is kept as a raw pointer and called for each datagram sent and each event; nothing
// else is created until init.
PeerTransport::PeerTransport(const PeerTransportConfig& config, Listener* listener)
    : config_(config), listener_(listener) {}

PeerTransport::~PeerTransport() {
    sctp_.reset();  // before DTLS, which its queued packets would be written to
}

// This must come first: applyRemoteSdp and buildLocalSdp answer RTC_ERROR_NO_PEER while dtls_ is
// null. The answerer becomes the DTLS server, so the ClientHello comes from the offerer. The ICE
// ufrag and password come from secureRandomText. The result is DtlsSession::init's result.
int PeerTransport::init() {
    crypto_ = RtcCrypto::acquire();
    if (!crypto_) return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslCreateSSL, SSL_new dtls");
    audioSsrc_ = takeSsrc();
    videoSsrc_ = takeSsrc();
    localUfrag_ = secureRandomText(4);
    localPassword_ = secureRandomText(32);
    cname_ = randomText(16);
    audioTrack_ = randomTrackId();
    videoTrack_ = randomTrackId();
    RAND_bytes(reinterpret_cast<unsigned char*>(&sessionId_), sizeof sessionId_);
    sessionId_ %= 10000000000000000000ULL;  // at most 19 digits
    dtls_ =
        std::make_unique<DtlsSession>(crypto_, config_.answerer, static_cast<DtlsSession::Listener*>(this));
    srtp_ = std::make_unique<SrtpSession>(crypto_);
    // These default sections stand until a remote offer replaces them with the planned answer.
    sections_ = defaultSections(config_.usingDatachannel, config_.videoCodec);
    return dtls_->init();
}

std::string PeerTransport::fingerprint() const {
    return crypto_ ? crypto_->fingerprint() : std::string();
}

// Credentials and fingerprint are read at session level first; a section fills in only what is
// still empty, so the first section with a ufrag supplies both ufrag and password. The SSRC lists
// are appended to and not cleared, so a second call adds to what the first found.
int PeerTransport::applyRemoteSdp(const char* sdp, size_t length) {
    if (!dtls_) return rill_log_error_code(RTC_ERROR_NO_PEER, "no peer connection");
    SdpDescription d;
    int r = parseSdp(sdp, length, d);
    if (r != 0) return r;
    remoteUfrag_ = d.ice.ufrag;
    remotePassword_ = d.ice.pwd;
    remoteFingerprint_ = d.ice.fingerprint;
    for (const auto& m : d.media) {
        if (remoteUfrag_.empty() && !m.ice.ufrag.empty()) {
            remoteUfrag_ = m.ice.ufrag;
            remotePassword_ = m.ice.pwd;
        }
        if (remoteFingerprint_.empty()) remoteFingerprint_ = m.ice.fingerprint;
        // Each candidate overwrites remotePort_, so it ends as the port of the description's last
        // candidate.
        for (const auto& c : m.candidates) remotePort_ = c.port;
        if (m.kind == "application") dataChannel_ = true;
        for (const auto& g : m.ssrcGroups) {
            if (g.ssrcs.size() < 2) continue;
            // In an FID or FEC group the second SSRC is the companion stream; groups with fewer
            // than two members are skipped above.
            if (g.semantics == "FID") remoteRtxSsrcs_.push_back(g.ssrcs[1]);
            if (g.semantics == "FEC") remoteFecSsrcs_.push_back(g.ssrcs[1]);
        }
        // Audio sections are read until one offers Opus, and each one read before that can replace
        // remoteAudioSsrc_ with its first SSRC; the clock rate and channels come from the Opus
        // payload.
        if (m.kind == "audio" && remoteCodec_.audioCodec != RILL_AUDIO_OPUS) {
            if (!m.ssrcs.empty()) remoteAudioSsrc_ = m.ssrcs.front().ssrc;
            for (const auto& p : m.payloads)
                if (strcasecmp(p.encoding.c_str(), "opus") == 0) {
                    remoteCodec_.audioCodec = RILL_AUDIO_OPUS;
                    remoteCodec_.audioSampleRate = p.clock;
                    remoteCodec_.audioChannels = p.channels;
                    break;
                }
        }
        if (m.kind == "video") {
            // Video SSRCs found in any group after the first position are left out: with FID 100
            // 101 and SSRC lines for 100 and 101, only 100 is kept.
            for (const auto& s : m.ssrcs) {
                bool secondary = false;
                for (const auto& g : m.ssrcGroups)
                    for (size_t i = 1; i < g.ssrcs.size(); ++i) secondary |= g.ssrcs[i] == s.ssrc;
                if (!secondary) remoteVideoSsrcs_.push_back(s.ssrc);
            }
            // The first H264 or H265 payload in section order decides the codec; once it is set,
            // neither test matches again.
            for (const auto& p : m.payloads) {
                if (remoteCodec_.videoCodec == RILL_VIDEO_UNKNOWN &&
                    strcasecmp(p.encoding.c_str(), "H264") == 0)
                    remoteCodec_.videoCodec = RILL_VIDEO_H264;
                if (remoteCodec_.videoCodec == RILL_VIDEO_UNKNOWN &&
                    strcasecmp(p.encoding.c_str(), "H265") == 0)
                    remoteCodec_.videoCodec = RILL_VIDEO_H265;
            }
        }
        // Transport-wide sequence numbers when an audio or video section offers the extension
        // and the feedback on one of its formats; the id is one for the whole bundle.
        if ((m.kind == "audio" || m.kind == "video") && m.port != 0) {
            bool feedback = false;
            for (const auto& p : m.payloads)
                for (const auto& fb : p.feedback) feedback = feedback || fb == "transport-cc";
            for (const auto& e : m.extmaps) {
                // Ids outside 1 to 14 are ignored. remoteTwccExtmap_ takes the last matching id of
                // any section, while remoteTwccId_ is set once, and only from a section whose
                // payloads also list transport-cc feedback.
                if (e.second != kTwccExtensionUri || e.first < 1 || e.first > 14) continue;
                remoteTwccExtmap_ = e.first;
                if (feedback && remoteTwccId_ == 0) remoteTwccId_ = e.first;
            }
        }
    }
    // As answerer, the offer decides the answer's sections and the direction; as offerer, the
    // answer's candidates are addresses to send to.
    if (config_.answerer) {
        offerDirection_ = directionOf(d);
        sections_ = planAnswerSections(d, config_.usingDatachannel, config_.videoCodec);
    } else {
        // The answer of the other side: its candidate is where to send.
        for (const auto& m : d.media)
            for (const auto& c : m.candidates) {
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(c.port));
                // Each candidate that parses as IPv4 replaces the remote address, so the last one
                // wins; unverified, it receives sends but onUdpPacket drops all but STUN from it.
                if (inet_pton(AF_INET, c.address.c_str(), &a.sin_addr) == 1) setRemote(a, false);
            }
    }
    // Payload types come from sections that are not rejected; when several sections share a kind,
    // the last one wins.
    for (const auto& s : sections_) {
        if (s.rejected) continue;
        if (s.kind == SectionKind::Audio) opusPayloadType_ = s.codecPayloadType;
        if (s.kind == SectionKind::Video) videoPayloadType_ = s.codecPayloadType;
    }
    // This ties the handshake to this description: the peer's certificate has to match the
    // fingerprint.
    dtls_->setRemoteFingerprint(remoteFingerprint_);
    rill_log_text(RILL_LOG_TRACE,
                  "\nremote audiossrc==%d,remote videossrc==%d,audio sample==%d,audio channel==%d",
                  static_cast<int>(remoteAudioSsrc_),
                  static_cast<int>(remoteVideoSsrcs_.empty() ? 0 : remoteVideoSsrcs_.front()),
                  remoteCodec_.audioSampleRate, remoteCodec_.audioChannels);
    // The listener hears the codec info on every call, even when no Opus or video codec was found
    // and the defaults remain.
    listener_->onRemoteCodecInfo(remoteCodec_);
    return 0;
}

// RILL_DIR_PEER_RECEIVES means the peer only receives, so this side sends: that gives sending_
// true and receiving_ false. PEER_SENDS gives the reverse, and BOTH sets both.
int PeerTransport::buildLocalSdp(int direction, std::string& out) {
    if (!dtls_) return rill_log_error_code(RTC_ERROR_NO_PEER, "no peer connection");
    LocalSdpParams p;
    p.answerer = config_.answerer;
    p.ufrag = localUfrag_;
    p.pwd = localPassword_;
    p.fingerprint = fingerprint();
    p.cname = cname_;
    p.audioTrackId = audioTrack_;
    p.videoTrackId = videoTrack_;
    p.appName = config_.appName;
    p.streamName = config_.streamName;
    p.sessionId = sessionId_;
    p.audioSsrc = audioSsrc_;
    p.videoSsrc = videoSsrc_;
    p.videoCodec = config_.videoCodec;
    p.audioSample = config_.audioSample;
    p.audioChannels = config_.audioChannels;
    // Configured addresses take precedence; without them the IPv4 addresses of the local
    // interfaces are offered.
    p.addresses = config_.addresses.empty() ? rill_interface_ipv4_addresses() : config_.addresses;
    p.port = config_.localPort;
    p.sections = sections_;
    if (remoteTwccExtmap_ != 0) p.twccExtensionId = remoteTwccExtmap_;
    int r = writeLocalSdp(p, direction, out);
    if (r != 0) return r;
    sending_ = direction == RILL_DIR_PEER_RECEIVES || direction == RILL_DIR_BOTH;
    receiving_ = direction == RILL_DIR_PEER_SENDS || direction == RILL_DIR_BOTH;
    RtpSender::Config sc;
    sc.audioSsrc = audioSsrc_;
    sc.videoSsrc = videoSsrc_;
    sc.audioPayloadType = static_cast<uint8_t>(opusPayloadType_);
    sc.videoPayloadType = static_cast<uint8_t>(videoPayloadType_);
    // The playout-delay id comes from the last video section that is not rejected.
    for (const auto& s : sections_)
        if (s.kind == SectionKind::Video && !s.rejected)
            sc.videoPlayoutDelayId = static_cast<uint8_t>(s.playoutDelayExtensionId);
    // Sender and estimator are built once, on the first call that sends; later calls change
    // sending_ and receiving_ but keep that configuration.
    if (sending_ && !sender_) {
        // The answer lists transport-cc under the offer's id; an offer without it gets no numbers.
        transportSequenceId_ = remoteTwccId_;
        sc.transportSequenceId = static_cast<uint8_t>(transportSequenceId_);
        sender_ = std::make_unique<RtpSender>(sc, static_cast<RtpSender::Output*>(this));
        BandwidthEstimator::Config ec;
        ec.startBps = config_.estimateStartBps;
        ec.minBps = config_.estimateMinBps;
        ec.maxBps = config_.estimateMaxBps;
        ec.transportCc = transportSequenceId_ != 0;
        // The estimator is created under estimatorMutex_ because feedback handlers and the timer
        // read estimator_ under the same lock; estimateBps_ starts at the initial target.
        std::lock_guard<std::mutex> lock(estimatorMutex_);
        estimator_ = std::make_unique<BandwidthEstimator>(ec);
        estimateBps_ = estimator_->targetBitrateBps();
    }
    return 0;
}

// The address and both flags change together under remoteMutex_. Verified means a STUN exchange
// with that address succeeded; addresses from SDP or startOfferer start unverified.
void PeerTransport::setRemote(const sockaddr_in& to, bool verified) {
    std::lock_guard<std::mutex> lock(remoteMutex_);
    remote_ = to;
    haveRemote_ = true;
    remoteVerified_ = verified;
}

// Address and port must both match; the verified flag is not checked here.
bool PeerTransport::isRemote(const sockaddr_in& from) const {
    std::lock_guard<std::mutex> lock(remoteMutex_);
    return haveRemote_ && from.sin_addr.s_addr == remote_.sin_addr.s_addr &&
           from.sin_port == remote_.sin_port;
}

// While a check is pending and younger than kAddressCheckIntervalUs, it is kept and the new
// address gets nothing: with a check sent at 0 ms, a request from elsewhere at 100 ms is ignored,
// and one at 300 ms replaces it. Since only one check is pending, a late answer to a replaced
// check no longer matches.
void PeerTransport::checkNewAddress(const sockaddr_in& to, int64_t nowUs) {
    if (addressCheck_.active && nowUs - addressCheck_.sentUs < kAddressCheckIntervalUs) return;
    AddressCheck check;
    check.active = true;
    check.to = to;
    check.sentUs = nowUs;
    RAND_bytes(check.transactionId, sizeof check.transactionId);
    uint64_t tieBreaker = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&tieBreaker), sizeof tieBreaker);
    uint8_t out[576];
    // The request is signed with the peer's password under remote:local; the last argument is true
    // on the offering side.
    const size_t n = writeStunBindingRequest(check.transactionId, remoteUfrag_ + ":" + localUfrag_,
                                             remotePassword_, tieBreaker, out, sizeof out, !config_.answerer);
    // If encoding fails, the previous check stays pending and nothing is sent.
    if (n == 0) return;
    addressCheck_ = check;
    listener_->sendDatagram(out, n, to);
}

// A binding success answers the pending check only with its transaction id and from the exact
// address and port the check went to.
bool PeerTransport::answersAddressCheck(const StunMessage& m, const sockaddr_in& from) const {
    const AddressCheck& c = addressCheck_;
    return c.active && memcmp(m.transactionId, c.transactionId, sizeof c.transactionId) == 0 &&
           from.sin_addr.s_addr == c.to.sin_addr.s_addr && from.sin_port == c.to.sin_port;
}

// Both the flag and an exact address and port match are needed; onUdpPacket drops anything else
// that is not STUN.
bool PeerTransport::fromVerifiedRemote(const sockaddr_in& from) const {
    std::lock_guard<std::mutex> lock(remoteMutex_);
    return remoteVerified_ && from.sin_addr.s_addr == remote_.sin_addr.s_addr &&
           from.sin_port == remote_.sin_port;
}

void PeerTransport::armHandshakeDeadline(int64_t nowUs) {
    // Only the receive loop's thread drives the transport.
    if (handshakeDeadline_.load() == 0) handshakeDeadline_ = nowUs + config_.handshakeTimeoutUs;
}

// The address is copied under the lock and the datagram sent outside it; before any remote is
// known, the data is dropped.
void PeerTransport::send(const uint8_t* data, size_t length) {
    sockaddr_in to;
    {
        std::lock_guard<std::mutex> lock(remoteMutex_);
        if (!haveRemote_) return;
        to = remote_;
    }
    listener_->sendDatagram(data, length, to);
}

// The request is encoded once and resent unchanged, with the same transaction id, every
// kBindingInterval by onTimeout. If encoding fails, n is 0, the buffer ends up empty, and neither
// this call nor the timer sends anything.
void PeerTransport::startOfferer(const sockaddr_in& remote, int64_t nowUs) {
    setRemote(remote, false);  // verified by the first binding response from there
    const std::string username = remoteUfrag_ + ":" + localUfrag_;
    uint8_t txid[12];
    RAND_bytes(txid, sizeof txid);
    uint64_t tieBreaker = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&tieBreaker), sizeof tieBreaker);
    bindingRequest_.assign(576, 0);
    size_t n = writeStunBindingRequest(txid, username, remotePassword_, tieBreaker, bindingRequest_.data(),
                                       bindingRequest_.size());
    bindingRequest_.resize(n);
    sendBindingRequest(nowUs);
}

void PeerTransport::sendBindingRequest(int64_t nowUs) {
    if (bindingRequest_.empty()) return;
    send(bindingRequest_.data(), bindingRequest_.size());
    nextBindingRequest_ = nowUs + kBindingInterval;
}

void PeerTransport::onUdpPacket(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs) {
    // nowUs_ keeps this packet's time for the RTCP callbacks, which get no time argument. STUN
    // passes the source test because STUN is what verifies a source.
    nowUs_ = nowUs;
    armHandshakeDeadline(nowUs);
    const DatagramKind kind = classifyDatagram(data, length);
    // A host that guesses the port could otherwise end a pending session with one plaintext
    // alert, or feed the handshake and the SRTP replay windows.
    if (kind != DatagramKind::Stun && !fromVerifiedRemote(from)) return;
    switch (kind) {
        case DatagramKind::Stun:
            onStun(data, length, from, nowUs);
            break;
        case DatagramKind::Dtls:
            onDtls(data, length, nowUs);
            break;
        case DatagramKind::Rtcp:
        case DatagramKind::Rtp: {
            // Unprotection works in place and needs its own copy.
            uint8_t copy[2048];
            // RTP and RTCP packets over 2048 bytes are dropped.
            if (length > sizeof copy) return;
            memcpy(copy, data, length);
            onSrtp(copy, length, kind == DatagramKind::Rtcp, nowUs);
            break;
        }
        case DatagramKind::Other:
            break;
    }
}

void PeerTransport::onStun(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs) {
    StunMessage m;
    if (decodeStun(data, length, m) != 0) return;
    uint8_t out[576];
    // A request must name our ufrag before the colon and carry valid integrity under our password
    // and a valid fingerprint; anything else gets a 401.
    if (m.type == kStunBindingRequest) {
        const std::string prefix = localUfrag_ + ":";
        const bool valid = m.username.compare(0, prefix.size(), prefix) == 0 &&
                           verifyStunIntegrity(data, length, m, localPassword_) &&
                           verifyStunFingerprint(data, length, m);
        if (!valid) {
            size_t n = writeStunBindingError(m.transactionId, 401, out, sizeof out);
            if (n) listener_->sendDatagram(out, n, from);
            return;  // not activity
        }
        // The response username swaps the halves: a request for abcd:wxyz, where abcd is our
        // ufrag, is answered as wxyz:abcd.
        const std::string username = m.username.substr(prefix.size()) + ":" + localUfrag_;
        size_t n = writeStunBindingSuccess(m.transactionId, username, from, localPassword_, out, sizeof out);
        if (n == 0) {
            rill_log_error_code(RTC_ERROR_STUN, "create response stun packet failed");
            return;
        }
        if (connected_.load() && !isRemote(from)) {
            // Once keyed, a valid request proves only that its sender knows the password, which
            // travelled in the clear, and a source address can be forged: the stream moves to a
            // new address only when that address answers a check of our own.
            listener_->sendDatagram(out, n, from);
            checkNewAddress(from, nowUs);
            return;
        }
        // Before keying, any valid request makes its source the verified remote, so the answerer
        // learns where to send from the first valid check that arrives.
        lastActivity_ = nowUs;
        haveActivity_ = true;
        setRemote(from, true);
        listener_->sendDatagram(out, n, from);
    } else if (m.type == kStunBindingSuccess) {
        // Responses need integrity under the peer's password; an answer to an address check is
        // handled first, on either side.
        if (!verifyStunIntegrity(data, length, m, remotePassword_)) return;
        if (answersAddressCheck(m, from)) {
            addressCheck_.active = false;
            setRemote(from, true);
            lastActivity_ = nowUs;
            haveActivity_ = true;
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            rill_log_line(RILL_LOG_INFO, "the peer moved to %s:%d (it answered a check there)", text,
                          ntohs(from.sin_port));
            return;
        }
        // Beyond address checks, binding responses matter only to the offerer, whose first
        // verified one starts the DTLS client below.
        if (config_.answerer) return;
        {
            // Only the address our checks go to answers them.
            std::lock_guard<std::mutex> lock(remoteMutex_);
            if (!haveRemote_ || from.sin_addr.s_addr != remote_.sin_addr.s_addr ||
                from.sin_port != remote_.sin_port)
                return;
            remoteVerified_ = true;
        }
        lastActivity_ = nowUs;
        haveActivity_ = true;
        // dtlsStarted_ keeps later responses, one per binding interval, away from the handshake.
        if (!dtlsStarted_) {
            dtlsStarted_ = true;
            if (dtls_->startClient() != 0) rill_log_line(RILL_LOG_ERROR, "dtls client start failed");
        }
    }
}

void PeerTransport::onDtls(const uint8_t* data, size_t length, int64_t) {
    // Comparing the keyed state before and after makes onKeyed run once, on the datagram that
    // completes the handshake; onTimeout does the same around the DTLS timer.
    const bool wasKeyed = dtls_->keyed();
    dtls_->onDatagram(data, length);  // failures are logged; the datagram alone never ends the connection
    if (!wasKeyed && dtls_->keyed()) onKeyed();
}

void PeerTransport::onKeyed() {
    // If SRTP cannot be created, connected_ stays false, so onSrtp and the publish calls keep
    // dropping everything.
    if (srtp_->create(dtls_->keys()) != 0) return;
    // A receiver exists only when the negotiated direction lets the peer send.
    if (receiving_) {
        RtpReceiver::Config rc;
        rc.localSsrc = videoSsrc_;
        rc.remoteVideoSsrc = remoteVideoSsrcs_.empty() ? 0 : remoteVideoSsrcs_.front();
        rc.remoteAudioSsrc = remoteAudioSsrc_;
        rc.videoPayloadType = videoPayloadType_;
        rc.audioPayloadType = opusPayloadType_;
        receiver_ = std::make_unique<RtpReceiver>(rc, static_cast<RtpReceiver::Listener*>(this));
    }
    // The association needs both the peer's application section and the local option, and its
    // packets travel as DTLS application data; a failed start leaves the connection up without a
    // data channel.
    if (dataChannel_ && config_.usingDatachannel) {
        sctp_ = std::make_unique<SctpAssociation>(
            [this](const uint8_t* d, size_t n) { dtls_->sendApplicationData(d, n); });
        if (sctp_->start() != 0) {
            rill_log_line(RILL_LOG_ERROR, "sctp association start failed");
            sctp_.reset();
        }
    }
    // connected_ is set last, after the objects it guards exist, because onSrtp, the publish calls
    // and onTimeout test it.
    connected_ = true;
    listener_->onConnected();
}

void PeerTransport::onDtlsDatagram(const uint8_t* data, size_t length) {
    // Datagrams above 1500 bytes are logged but still sent.
    if (length > 1500)
        rill_log_line(RILL_LOG_ERROR, "error dtls send size=%u", static_cast<unsigned>(length));
    send(data, length);
}

void PeerTransport::onDtlsAlert(const char* method, const char* type, const char* description) {
    // Only alerts read from the peer reach the listener; alerts this side writes are ignored.
    if (strcmp(method, "read") == 0) listener_->onCloseAlert(type, description);
}

void PeerTransport::onDtlsApplicationData(const uint8_t* data, size_t length) {
    if (sctp_) sctp_->onPacket(data, length);
}

void PeerTransport::onSrtp(uint8_t* data, size_t length, bool rtcp, int64_t nowUs) {
    // Before keying nothing is unprotected; after it, n comes back as the packet's length once
    // unprotected.
    if (!connected_) return;
    int n = static_cast<int>(length);
    int r = rtcp ? srtp_->unprotectRtcp(data, &n) : srtp_->unprotectRtp(data, &n);
    if (r != 0) return;  // errors logged, replays dropped silently
    // Media and reports that authenticate keep the session alive as binding requests do: a peer
    // may check its consent less often than the session time-out.
    lastActivity_ = nowUs;
    if (rtcp) {
        // The compound packet is walked with this object as the handler of each report it holds.
        walkRtcpCompound(data, static_cast<size_t>(n), *this);
    } else if (receiver_) {
        receiver_->onRtp(data, static_cast<size_t>(n), nowUs);
    }
}

int PeerTransport::protectAndSend(uint8_t* packet, int length, RtpSender::PacketKind kind,
                                  int transportSequence) {
    // Protection works in place and lengthens the packet. A transportSequence below zero means the
    // packet carries no transport-wide number, so the estimator is not told.
    int r = srtp_->protectRtp(packet, &length);
    if (r != 0) {
        rill_log_line(RILL_LOG_ERROR, "srtp protect");
        return r;
    }
    // Retransmissions come from the receive thread, padding from either; both go out at once.
    if (kind == RtpSender::PacketKind::Media && batching_) {
        // Only the pointer is kept, so the protected packet has to stay valid until flushBatch
        // sends it.
        batchData_.push_back(packet);
        batchLengths_.push_back(static_cast<size_t>(length));
        if (transportSequence >= 0)
            batchSent_.emplace_back(static_cast<uint16_t>(transportSequence), static_cast<uint32_t>(length));
    } else {
        // These counters cover resends and padding; media sent outside a batch counts in neither.
        if (kind == RtpSender::PacketKind::Resend) retransmittedBytes_ += static_cast<uint64_t>(length);
        if (kind == RtpSender::PacketKind::Padding) paddingBytes_ += static_cast<uint64_t>(length);
        // Heard before it leaves: on a LAN its feedback may come back before the send returns.
        if (transportSequence >= 0) {
            const int64_t now = sendClock();
            std::lock_guard<std::mutex> lock(estimatorMutex_);
            if (estimator_)
                estimator_->onPacketSent(static_cast<uint16_t>(transportSequence),
                                         static_cast<size_t>(length), now,
                                         kind == RtpSender::PacketKind::Padding);
        }
        send(packet, static_cast<size_t>(length));
    }
    return 0;
}

void PeerTransport::setWantedBitrate(int64_t bps) {
    // Passed on under the estimator lock; ignored until buildLocalSdp has created an estimator.
    std::lock_guard<std::mutex> lock(estimatorMutex_);
    if (estimator_) estimator_->setWantedBps(bps);
}

void PeerTransport::startVideoAnew() {
    // Holding videoMutex_ means no frame is being packetized, so the next video sequence number
    // cannot move between reading it and cutting there.
    std::lock_guard<std::mutex> lock(videoMutex_);  // the sequence numbers move under it
    if (sender_) sender_->forgetVideoBefore(sender_->nextVideoSequence());
}

void PeerTransport::sendProbePadding(bool mayStart) {
    // Padding needs the keys, transport-wide numbers to tell what arrived, and a video stream
    // the viewer knows.
    if (!connected_ || !sender_ || transportSequenceId_ == 0 || !sender_->betweenVideoFrames()) return;
    size_t budget;
    {
        std::lock_guard<std::mutex> lock(estimatorMutex_);
        if (!estimator_) return;
        const int64_t now = sendClock();
        if (!mayStart && !estimator_->probing(now)) return;
        budget = estimator_->probeBudgetBytes(now);
    }
    // The sender stops at whole packets: what is left over is sent with the next burst, when the
    // budget has grown by the time in between.
    if (budget >= sender_->paddingPacketSize()) sender_->sendPadding(budget, kMaxPaddingPackets);
}

int64_t PeerTransport::sendClock() const {
    // Send times come from config_.clock when it is set, otherwise from monotonicMicros.
    return config_.clock ? config_.clock() : monotonicMicros();
}

void PeerTransport::flushBatch() {
    // batching_ is cleared first, so packets made after this, such as padding, go out directly.
    // With no remote known, the batch is discarded but still cleared, and the estimator has
    // already counted it as sent.
    batching_ = false;
    if (!batchSent_.empty()) {
        // The frame's packets leave together: one send time for all, heard before they leave.
        const int64_t now = sendClock();
        {
            std::lock_guard<std::mutex> lock(estimatorMutex_);
            if (estimator_)
                for (const auto& sent : batchSent_) estimator_->onPacketSent(sent.first, sent.second, now);
        }
        batchSent_.clear();
    }
    if (batchData_.empty()) return;
    sockaddr_in to;
    bool have;
    {
        std::lock_guard<std::mutex> lock(remoteMutex_);
        have = haveRemote_;
        to = remote_;
    }
    if (have) listener_->sendDatagrams(batchData_.data(), batchLengths_.data(), batchData_.size(), to);
    batchData_.clear();
    batchLengths_.clear();
}

void PeerTransport::sendRtcp(uint8_t* packet, size_t length) {
    // The copy leaves kSrtpTrailer bytes of room because protection lengthens the packet; the
    // caller's buffer stays unchanged, and packets over 1500 bytes are dropped.
    uint8_t buf[1500 + kSrtpTrailer];
    if (length > 1500) return;
    memcpy(buf, packet, length);
    int n = static_cast<int>(length);
    if (srtp_->protectRtcp(buf, &n) == 0) send(buf, static_cast<size_t>(n));
}

void PeerTransport::onReceivedFrame(const RtcReceivedFrame& frame) {
    if (frame.video) ++receivedVideoFrames_;
    listener_->onReceivedFrame(frame);
}

void PeerTransport::onSenderReport(uint32_t ssrc, uint32_t ntpMiddle) {
    // The report is stamped with nowUs_, the arrival time of the datagram that carried it.
    if (receiver_) receiver_->onSenderReport(ssrc, ntpMiddle, nowUs_);
}

void PeerTransport::onNack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp) {
    // A media SSRC of 0 is logged and rejected. In a generic NACK, pid 100 with blp 0x0005 names
    // 100, 101 and 103; each is offered to the sender in turn, and only those Sent are counted.
    if (mediaSsrc == 0) {
        rill_log_error_code(RTC_ERROR_ARGUMENT, "track response nack  ssrc=%u", mediaSsrc);
        return;
    }
    if (!sender_) return;
    std::vector<uint16_t> lost;
    expandNack(pid, blp, lost);
    for (uint16_t seq : lost) {
        const RtpSender::Resend r = sender_->resend(mediaSsrc, seq, nowUs_);
        if (r == RtpSender::Resend::Sent) ++retransmitted_;
        if (r == RtpSender::Resend::OverBudget) return;  // the rest waits for the peer to ask again
    }
}

void PeerTransport::onPli(uint32_t) {
    // The PLI's SSRC is not looked at; any PLI asks the listener for a key frame while a video
    // SSRC exists.
    if (videoSsrc_ != 0) listener_->onKeyFrameRequest();
}

void PeerTransport::onReceptionReport(const ReceptionReport& report) {
    // Blocks on other sources (a peer that also receives from elsewhere) say nothing of this link.
    if (report.ssrc == 0 || (report.ssrc != videoSsrc_ && report.ssrc != audioSsrc_)) return;
    // fractionLost goes to the estimator, and noteEstimate runs under the same lock, which it
    // needs.
    std::lock_guard<std::mutex> lock(estimatorMutex_);
    if (!estimator_) return;
    estimator_->onReceiverReportLoss(report.fractionLost, nowUs_);
    noteEstimate(nowUs_);
}

void PeerTransport::onTransportFeedback(const TransportFeedback& feedback) {
    // The first feedback is logged even when it is then ignored; without a negotiated
    // transport-wide id, the estimator does not use it.
    if (feedbackPackets_++ == 0)
        rill_log_line(RILL_LOG_INFO, "viewer %s sends transport feedback", remoteText().c_str());
    std::lock_guard<std::mutex> lock(estimatorMutex_);
    if (!estimator_ || transportSequenceId_ == 0) return;
    estimator_->onTransportFeedback(feedback, nowUs_);
    noteEstimate(nowUs_);
}

void PeerTransport::onRemb(const Remb& remb) {
    if (rembPackets_++ == 0) rill_log_line(RILL_LOG_INFO, "viewer %s sends REMB", remoteText().c_str());
    // A REMB that names no SSRC counts as ours; otherwise one of our two SSRCs must be listed. The
    // bitrate is clamped to INT64_MAX before conversion.
    bool ours = remb.ssrcs.empty();
    for (uint32_t ssrc : remb.ssrcs) ours = ours || ssrc == videoSsrc_ || ssrc == audioSsrc_;
    if (!ours) return;
    std::lock_guard<std::mutex> lock(estimatorMutex_);
    if (!estimator_) return;
    estimator_->onRemb(static_cast<int64_t>(std::min<uint64_t>(remb.bitrateBps, INT64_MAX)), nowUs_);
    noteEstimate(nowUs_);
}

void PeerTransport::noteEstimate(int64_t nowUs) {
    // Callers hold estimatorMutex_ and have checked estimator_. estimateBps_ is updated each time,
    // but logging needs a move beyond estimateLogShare of the last logged value and the interval
    // to be over. With 2,000,000 logged and a share of 0.1, a move to 2,150,000 is 150,000, under
    // 200,000, so it is not logged; 2,300,000 is logged once the interval is over.
    const int64_t bps = estimator_->targetBitrateBps();
    estimateBps_ = bps;
    const double moved = static_cast<double>(bps - loggedEstimateBps_);
    const bool far = loggedEstimateBps_ == 0 ||
                     std::abs(moved) > config_.estimateLogShare * static_cast<double>(loggedEstimateBps_);
    if (!far || nowUs < nextEstimateLogUs_) return;
    loggedEstimateBps_ = bps;
    nextEstimateLogUs_ = nowUs + config_.estimateLogIntervalUs;
    rill_log_line(RILL_LOG_INFO, "viewer %s estimate %lld kbit/s", remoteText().c_str(),
                  static_cast<long long>(bps / 1000));
}

std::string PeerTransport::remoteText() const {
    // Gives ?:0 while no remote is known.
    char address[INET_ADDRSTRLEN] = "?";
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(remoteMutex_);
        if (haveRemote_) {
            inet_ntop(AF_INET, &remote_.sin_addr, address, sizeof address);
            port = ntohs(remote_.sin_port);
        }
    }
    return std::string(address) + ":" + std::to_string(port);
}

int64_t PeerTransport::onTimeout(int64_t nowUs) {
    nowUs_ = nowUs;
    armHandshakeDeadline(nowUs);
    // The result is the absolute time of the next wanted call, never more than kBindingInterval
    // ahead; each part runs once its own deadline has passed and offers its next one. The DTLS
    // wait is clamped, so a reported 1 s becomes 100 ms and 10 ms becomes 50 ms.
    int64_t next = nowUs + kBindingInterval;
    if (!bindingRequest_.empty()) {
        if (nowUs >= nextBindingRequest_) sendBindingRequest(nowUs);
        next = std::min(next, nextBindingRequest_);
    }
    if (dtls_ && !dtls_->keyed()) {
        const bool wasKeyed = dtls_->keyed();
        int64_t wait = dtls_->onTimer();
        if (!wasKeyed && dtls_->keyed()) onKeyed();
        // Poll the DTLS timer every 50 to 100 ms.
        if (wait >= 0)
            next = std::min(next, nowUs + std::min<int64_t>(std::max<int64_t>(wait, 50000), 100000));
    }
    if (receiver_) {
        if (nowUs >= nextReceiverTimer_) {
            receiver_->onTimer(nowUs, wallMicros());
            nextReceiverTimer_ = nowUs + kReceiverTick;
        }
        next = std::min(next, nextReceiverTimer_);
    }
    if (connected_) {
        std::lock_guard<std::mutex> lock(estimatorMutex_);
        if (estimator_) {
            if (nowUs >= estimator_->nextDeadlineUs()) {
                estimator_->onTimeout(nowUs);
                noteEstimate(nowUs);
            }
            const int64_t due = estimator_->nextDeadlineUs();
            // The deadline is floored at 1 ms ahead so that one already due cannot make the caller
            // spin; INT64_MAX means there is none.
            if (due != INT64_MAX) next = std::min(next, std::max(due, nowUs + 1000));
        }
    }
    // Probe padding needs the keys and transport-wide numbers.
    if (connected_ && transportSequenceId_ != 0) next = std::min(next, padForProbe(nowUs));
    if (sctp_) {
        if (nowUs >= nextSctpTimer_) {
            sctp_->onTimer(nowUs);
            // The notice is flushed on each SCTP tick.
            sendNotice();
            nextSctpTimer_ = nowUs + kSctpTick;
        }
        next = std::min(next, nextSctpTimer_);
    }
    return next;
}

// Returns the time the timer should look again: with a probe due in 30 ms the wait is 30 ms; once
// it is due, 5 ms while probing and 100 ms otherwise; with no planned probe, INT64_MAX.
int64_t PeerTransport::padForProbe(int64_t nowUs) {
    {
        // A frame on its way holds the lock: its packets go first, the padding waits for the next
        // tick.
        std::unique_lock<std::mutex> lock(videoMutex_, std::try_to_lock);
        if (lock.owns_lock()) sendProbePadding(true);
    }
    std::lock_guard<std::mutex> lock(estimatorMutex_);
    if (!estimator_) return INT64_MAX;
    const int64_t now = sendClock();
    const int64_t due = estimator_->nextProbeUs(now);
    if (due == INT64_MAX) return INT64_MAX;
    // While a probe runs its padding goes in small bursts; until one may start the timer looks
    // again now and then (a probe waits for feedback and for the media to fall under the
    // estimate).
    const int64_t wait = due <= now ? (estimator_->probing(now) ? kPaddingTickUs : kProbeCheckUs) : due - now;
    return nowUs + wait;
}

bool PeerTransport::dataChannelOpen() const {
    return sctp_ && sctp_->established();
}

void PeerTransport::setNotice(const std::string& text) {
    std::lock_guard<std::mutex> lock(noticeMutex_);
    // An unchanged text is not queued again, except before the first notice while the serial is 0.
    // Since the serial counts changes, two changes between SCTP ticks send only the latest text.
    if (text == notice_ && noticeSerial_ != 0) return;
    notice_ = text;
    ++noticeSerial_;
    noticeDelivered_ = false;
}

void PeerTransport::sendNotice() {
    std::string text;
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(noticeMutex_);
        if (noticeSerial_ != sentNoticeSerial_) {
            text = notice_;
            serial = noticeSerial_;
        }
    }
    // Sent outside the lock: SCTP writes into DTLS from here.
    const bool sent = serial != 0 && sctp_->sendText(text);
    const bool acknowledged = sctp_->allAcknowledged();
    std::lock_guard<std::mutex> lock(noticeMutex_);
    if (sent) sentNoticeSerial_ = serial;
    noticeDelivered_ = noticeSerial_ != 0 && noticeSerial_ == sentNoticeSerial_ && acknowledged;
}

int PeerTransport::publishAudio(const RillMediaPackager& packager) {
    // Before keying, or when this side does not send, frames are dropped with 0; an empty item is
    // RTC_ERROR_ARGUMENT.
    if (!connected_ || !sender_) return 0;
    if (!packager.audioBytes() || packager.audioLength() <= 0) return RTC_ERROR_ARGUMENT;
    return sender_->sendOpus(packager.audioBytes(), static_cast<size_t>(packager.audioLength()),
                             packager.audioRtpTimestamp());
}

int PeerTransport::publishVideo(const RillMediaPackager& packager) {
    if (!connected_ || !sender_) return 0;
    if (!packager.videoBytes() || packager.videoLength() <= 0) return RTC_ERROR_ARGUMENT;
    const auto* bytes = packager.videoBytes();
    const auto length = static_cast<size_t>(packager.videoLength());
    std::lock_guard<std::mutex> lock(videoMutex_);
    // Timestamps come from videoTimestamps_ under videoMutex_; parameter sets are flagged to it
    // and sent on their own, outside a batch.
    const uint32_t timestamp = videoTimestamps_.next(packager.videoRtpTimestamp(),
                                                     packager.videoKind() == RILL_FRAME_PARAMETER_SETS);
    if (packager.videoKind() == RILL_FRAME_PARAMETER_SETS)
        return sender_->sendParameterSets(bytes, length, timestamp);
    // A frame's packets (at most 807, within the pool of 1,400 buffers) leave in one batch.
    batching_ = true;
    int r = sender_->sendH264(bytes, length, timestamp, packager.videoShared());
    flushBatch();
    // The frame is out: the moment padding may follow without splitting one. Only the timer
    // starts a probe: it paces the probe from then on.
    sendProbePadding(false);
    return r;
}

int PeerTransport::sendRequest(int kind) {
    // Only kind 0 does anything: a PLI with the first remote video SSRC passed twice to writePli.
    // Other kinds, or no keys yet, return 0.
    if (kind != 0 || !connected_ || remoteVideoSsrcs_.empty()) return 0;
    uint8_t pli[12];
    const uint32_t ssrc = remoteVideoSsrcs_.front();
    size_t n = writePli(pli, sizeof pli, ssrc, ssrc);
    sendRtcp(pli, n);
    return 0;
}

int PeerTransport::sendFeedback(const uint8_t* rtcp, size_t length) {
    // Accepts 8 to 1500 bytes of plain RTCP, which sendRtcp protects and sends.
    if (!connected_ || rtcp == nullptr || length < 8 || length > 1500) return RTC_ERROR_ARGUMENT;
    uint8_t copy[1500];
    memcpy(copy, rtcp, length);
    sendRtcp(copy, length);
    return 0;
}

void PeerTransport::close() {
    // With no DTLS session from init this does nothing.
    if (dtls_) dtls_->close();
}

}  // namespace rtc
