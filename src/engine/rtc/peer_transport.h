// One WebRTC peer connection without sockets or threads (the UDP session drives it): SDP offer
// and answer, ICE-lite STUN, DTLS-SRTP keying, RTP sending with NACK and PLI handling, the
// receiving direction and the data channel's SCTP association. Datagrams and the time go in;
// datagrams come out through the listener.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/rill_codec.h"
#include "engine/rtc/bandwidth_estimator.h"
#include "engine/rtc/dtls_session.h"
#include "engine/rtc/media_packager.h"
#include "engine/rtc/rill_session_direction.h"
#include "engine/rtc/rising_timestamps.h"
#include "engine/rtc/rtcp_packets.h"
#include "engine/rtc/rtp_receiver.h"
#include "engine/rtc/rtp_sender.h"
#include "engine/rtc/sdp_answer.h"
#include "engine/rtc/srtp_session.h"
#include "engine/rtc/stun_message.h"

namespace rtc {

class SctpAssociation;

struct PeerTransportConfig {
    bool answerer = true;
    bool usingDatachannel = true;
    int videoCodec = RILL_VIDEO_H264;
    int audioSample = 48000, audioChannels = 2;
    int64_t sessionTimeoutUs = 30000000;
    // From the answer to a finished DTLS handshake. A phone on a busy Wi-Fi whose first flights
    // are lost still makes it: its DTLS client resends after 1, 2, 4 and 8 s.
    int64_t handshakeTimeoutUs = 30000000;
    int localPort = 0;
    std::vector<std::string> addresses;  // candidate addresses; empty: rill_interface_ipv4_addresses()
    std::string appName, streamName;
    // The clock of the send times the bandwidth estimator hears, in the microseconds the
    // receive loop passes in; empty: monotonicMicros(). Tests under a simulated clock set it.
    std::function<int64_t()> clock;
    // The estimate starts here and stays within these limits (bit/s).
    int64_t estimateStartBps = 1000000, estimateMinBps = 100000, estimateMaxBps = 30000000;
    // An estimate is logged when it moved by more than this share from the one logged last, at
    // most once per interval.
    double estimateLogShare = 0.25;
    int64_t estimateLogIntervalUs = 2000000;
};

// What the offer says about the peer's media, for the session layer.
struct RemoteCodecInfo {
    int audioCodec = 0;  // RILL_AUDIO_OPUS, or 0 when the offer has no Opus payload
    int audioSampleRate = 0, audioChannels = 0;
    int videoCodec = RILL_VIDEO_UNKNOWN;
    int videoClock = 90000;
};

class PeerTransport : private DtlsSession::Listener,
                      private RtpSender::Output,
                      private RtpReceiver::Listener,
                      private RtcpVisitor {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void sendDatagram(const uint8_t* data, size_t length, const sockaddr_in& to) = 0;
        // A frame's packets to one peer at once (sendmmsg in the UDP session).
        virtual void sendDatagrams(const uint8_t* const* data, const size_t* lengths, size_t count,
                                   const sockaddr_in& to) {
            for (size_t i = 0; i < count; ++i) sendDatagram(data[i], lengths[i], to);
        }
        // A viewer's PLI: request kind 0 (key frame) for the session layer.
        virtual void onKeyFrameRequest() {}
        // A DTLS alert read from the peer ("warning", "CN" is a close notify).
        virtual void onCloseAlert(const char* /*type*/, const char* /*description*/) {}
        virtual void onReceivedFrame(const RtcReceivedFrame& /*frame*/) {}
        virtual void onRemoteCodecInfo(const RemoteCodecInfo& /*info*/) {}
        // The DTLS handshake completed and SRTP is ready.
        virtual void onConnected() {}
    };

    PeerTransport(const PeerTransportConfig& config, Listener* listener);
    ~PeerTransport() override;
    PeerTransport(const PeerTransport&) = delete;
    PeerTransport& operator=(const PeerTransport&) = delete;

    // Takes the shared certificate, two SSRCs (audio, then video) and creates the DTLS object.
    int init();
    // The bound UDP port, for the candidates of the local description.
    void setLocalPort(int port) { config_.localPort = port; }
    // The peer's offer (answering side) or answer (offering side): 0 or 5012.
    int applyRemoteSdp(const char* sdp, size_t length);
    // A RillSessionDirection: the answer is recvonly when the peer only sends, sendonly when it
    // only receives, else sendrecv. 0 or 5012.
    int buildLocalSdp(int direction, std::string& out);
    // A RillSessionDirection, from the offer.
    int offerDirection() const { return offerDirection_; }

    // Offering side: where the answerer listens; sends the first binding request.
    void startOfferer(const sockaddr_in& remote, int64_t nowUs);
    // Every received datagram, with its source. DTLS, SRTP and SRTCP count only from the address
    // that passed the STUN check (the peer is followed to a new address once a binding request
    // from it verifies); from anywhere else they are dropped unread.
    void onUdpPacket(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs);
    // Timers: DTLS retransmission, the offerer's 1 s binding request, NACK (100 ms), reports (1 s),
    // SCTP. Returns the time of the next deadline.
    int64_t onTimeout(int64_t nowUs);

    // True while now < last valid STUN message + session timeout (never before the first one).
    bool isAlive(int64_t nowUs) const {
        return haveActivity_.load() && nowUs < lastActivity_.load() + config_.sessionTimeoutUs;
    }
    bool isConnected() const { return connected_.load(); }
    // True once the handshake deadline has passed without a finished DTLS handshake. The
    // deadline counts from the first time the transport is driven (the receive loop runs its
    // timer as soon as the answer is out).
    bool handshakeExpired(int64_t nowUs) const {
        const int64_t deadline = handshakeDeadline_.load();
        return !connected_.load() && deadline != 0 && nowUs >= deadline;
    }
    bool closedByPeer() const { return dtls_ && dtls_->closedByPeer(); }
    bool dataChannelOpen() const;
    // A short text for the peer's page on the data channel (the station's word to its viewer):
    // sent once the page has opened a channel, and again whenever it changes (only the latest
    // goes). Any thread.
    void setNotice(const std::string& text);
    // The latest notice was sent and the peer acknowledged it. Any thread.
    bool noticeDelivered() const { return noticeDelivered_.load(); }

    int publishAudio(const RillMediaPackager& packager);
    int publishVideo(const RillMediaPackager& packager);
    // Kind 0 sends a PLI for the peer's video; other kinds do nothing.
    int sendRequest(int kind);
    // Sends an RTCP packet the caller built (one feedback packet or a compound), protected with
    // the session's SRTCP keys: 0, or RTC_ERROR_ARGUMENT before the keys exist or when it is
    // longer than 1,500 bytes.
    int sendFeedback(const uint8_t* rtcp, size_t length);
    // Sends the DTLS close notify. Call it from the thread that drives onUdpPacket, or once that
    // thread has stopped (UdpSession::disconnect).
    void close();

    const std::string& localUfrag() const { return localUfrag_; }
    const std::string& localPassword() const { return localPassword_; }
    std::string fingerprint() const;
    uint32_t localAudioSsrc() const { return audioSsrc_; }
    uint32_t localVideoSsrc() const { return videoSsrc_; }
    const std::vector<LocalSection>& sections() const { return sections_; }
    const RemoteCodecInfo& remoteCodecInfo() const { return remoteCodec_; }
    int remotePort() const { return remotePort_; }
    uint64_t receivedVideoFrames() const { return receivedVideoFrames_.load(); }
    uint64_t retransmittedPackets() const { return retransmitted_.load(); }
    // Bytes of the retransmitted packets as they left (SRTP tag included).
    uint64_t retransmittedBytes() const { return retransmittedBytes_.load(); }
    // Bytes of the padding sent for bandwidth probes (SRTP tag included).
    uint64_t paddingBytes() const { return paddingBytes_.load(); }
    // The bandwidth estimate of the link to the peer (bit/s) from the transport-cc feedback, the
    // loss in its receiver reports and its REMB; the start value until they tell, 0 before the
    // local description exists. Any thread.
    int64_t estimatedBitrateBps() const { return estimateBps_.load(); }
    // The most the station could send this peer now (its best picture's need): the estimate is
    // probed no higher. 0: up to the estimator's maximum. Any thread.
    void setWantedBitrate(int64_t bps);
    // The next video packet starts a key frame of another stream (a rung the viewer moves
    // onto): lost video packets from before it are no longer resent. Any thread.
    void startVideoAnew();
    // Whether the peer negotiated transport-wide sequence numbers, and how many of its feedback
    // and REMB packets arrived.
    bool transportCc() const { return transportSequenceId_ != 0; }
    uint64_t transportFeedbackPackets() const { return feedbackPackets_.load(); }
    uint64_t rembPackets() const { return rembPackets_.load(); }
    int dtlsState() const { return dtls_ ? dtls_->state() : 0; }

  private:
    // DtlsSession::Listener
    void onDtlsDatagram(const uint8_t* data, size_t length) override;
    void onDtlsAlert(const char* method, const char* type, const char* description) override;
    void onDtlsApplicationData(const uint8_t* data, size_t length) override;
    // RtpSender::Output
    int protectAndSend(uint8_t* packet, int length, RtpSender::PacketKind kind,
                       int transportSequence) override;
    void flushBatch();
    // Padding on the budget of the estimator's probe, if one runs; mayStart: or starts now.
    // Under videoMutex_.
    void sendProbePadding(bool mayStart);
    // The timer's part of probing: pads when no frame is on its way; returns when to come again.
    int64_t padForProbe(int64_t nowUs);
    // RtpReceiver::Listener
    void onReceivedFrame(const RtcReceivedFrame& frame) override;
    void sendRtcp(uint8_t* packet, size_t length) override;
    // RtcpVisitor
    void onSenderReport(uint32_t ssrc, uint32_t ntpMiddle) override;
    void onNack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp) override;
    void onPli(uint32_t mediaSsrc) override;
    void onReceptionReport(const ReceptionReport& report) override;
    void onTransportFeedback(const TransportFeedback& feedback) override;
    void onRemb(const Remb& remb) override;

    int64_t sendClock() const;
    bool isRemote(const sockaddr_in& from) const;
    // A keyed peer's valid binding request came from elsewhere: a check of our own goes there
    // (at most one per kAddressCheckIntervalUs, whatever the address).
    void checkNewAddress(const sockaddr_in& to, int64_t nowUs);
    // Whether a binding success (integrity already verified) answers the pending address check.
    bool answersAddressCheck(const StunMessage& m, const sockaddr_in& from) const;
    // The peer's address and port for the log (several viewers may share an address).
    std::string remoteText() const;
    // After the estimator heard something: publishes the estimate and logs it when it moved.
    // Under estimatorMutex_.
    void noteEstimate(int64_t nowUs);
    void onStun(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUs);
    void onDtls(const uint8_t* data, size_t length, int64_t nowUs);
    void onSrtp(uint8_t* data, size_t length, bool rtcp, int64_t nowUs);
    void sendBindingRequest(int64_t nowUs);
    void onKeyed();
    void send(const uint8_t* data, size_t length);
    void setRemote(const sockaddr_in& to, bool verified);
    bool fromVerifiedRemote(const sockaddr_in& from) const;
    void armHandshakeDeadline(int64_t nowUs);
    // Receive loop: sends a changed notice once a channel is open, and notes its acknowledgement.
    void sendNotice();

    // Passed by argument
    PeerTransportConfig config_;
    Listener* listener_;
    // Allocated by this
    std::shared_ptr<RtcCrypto> crypto_;
    std::unique_ptr<DtlsSession> dtls_;
    std::unique_ptr<SrtpSession> srtp_;
    std::unique_ptr<RtpSender> sender_;
    std::unique_ptr<RtpReceiver> receiver_;
    std::unique_ptr<SctpAssociation> sctp_;
    std::string localUfrag_, localPassword_, cname_, audioTrack_, videoTrack_;
    std::string remoteUfrag_, remotePassword_, remoteFingerprint_;
    uint32_t audioSsrc_ = 0, videoSsrc_ = 0;
    uint64_t sessionId_ = 0;
    std::vector<LocalSection> sections_;
    RemoteCodecInfo remoteCodec_;
    std::vector<uint32_t> remoteVideoSsrcs_, remoteRtxSsrcs_, remoteFecSsrcs_;
    uint32_t remoteAudioSsrc_ = 0;
    int remoteTwccId_ = 0, remotePort_ = 8000, offerDirection_ = RILL_DIR_BOTH;
    int remoteTwccExtmap_ = 0;     // the offer's id of the extension, with or without the feedback
    int transportSequenceId_ = 0;  // what the sender puts on its packets, 0 for nothing
    int opusPayloadType_ = 111, videoPayloadType_ = 125;
    bool dataChannel_ = false, sending_ = false, receiving_ = false, dtlsStarted_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<int64_t> lastActivity_{0};
    std::atomic<bool> haveActivity_{false};
    std::atomic<int64_t> handshakeDeadline_{0};
    std::atomic<uint64_t> receivedVideoFrames_{0}, retransmitted_{0}, retransmittedBytes_{0},
        paddingBytes_{0};
    mutable std::mutex remoteMutex_;
    sockaddr_in remote_{};
    bool haveRemote_ = false;
    bool remoteVerified_ = false;  // remote_ passed a STUN check
    // Receive loop only: the check sent to a new address a keyed peer's binding request came
    // from; the stream moves there when the answer comes back from that address.
    struct AddressCheck {
        bool active = false;
        sockaddr_in to{};
        uint8_t transactionId[12] = {};
        int64_t sentUs = 0;
    } addressCheck_;
    // Offering side
    std::vector<uint8_t> bindingRequest_;
    int64_t nextBindingRequest_ = 0;
    int64_t nextReceiverTimer_ = 0, nextSctpTimer_ = 0;
    int64_t nowUs_ = 0;
    // The video sends of the send loop and the padding of the receive loop's timer: padding goes
    // only between frames, and after the frame before it has left.
    std::mutex videoMutex_;
    // Send loop only, under videoMutex_ while a frame is published: its packets.
    bool batching_ = false;
    RisingTimestamps videoTimestamps_;  // the send loop's only
    std::vector<const uint8_t*> batchData_;
    std::vector<size_t> batchLengths_;
    // Their transport-wide sequence numbers and sizes: the estimator hears of them once they
    // are out, under one lock for the frame.
    std::vector<std::pair<uint16_t, uint32_t>> batchSent_;
    // The estimator hears packets sent from the send loop (media) and the receive loop
    // (resends), and feedback and timers from the receive loop.
    std::mutex estimatorMutex_;
    std::unique_ptr<BandwidthEstimator> estimator_;
    int64_t loggedEstimateBps_ = 0, nextEstimateLogUs_ = 0;  // under estimatorMutex_
    std::atomic<int64_t> estimateBps_{0};
    std::atomic<uint64_t> feedbackPackets_{0}, rembPackets_{0};
    // The notice for the peer's page: set from any thread, sent by the receive loop.
    mutable std::mutex noticeMutex_;
    std::string notice_;             // under noticeMutex_
    uint64_t noticeSerial_ = 0;      // under noticeMutex_; 0: none set
    uint64_t sentNoticeSerial_ = 0;  // under noticeMutex_
    std::atomic<bool> noticeDelivered_{false};
};

}  // namespace rtc
