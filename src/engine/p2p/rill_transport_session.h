// The session manager's view of one WebRTC peer connection, over the transport's UDP session:
// offer in, answer out, media out through the shared packager, peer events back through the
// information block's callbacks.
#pragma once

#include <memory>
#include <string>

#include "engine/p2p/rill_rtc_session.h"
#include "engine/rtc/media_packager.h"
#include "engine/rtc/udp_session.h"

// The packager the send loop fills and every session reads.
class RillTransportPackager : public RillMediaPackagerI {
  public:
    // Forwards the send loop's audio set-up to the transport's packager.
    void init(int32_t transType, int32_t sample, int32_t channel, int32_t audioEncoderType) override {
        packager_.initPackager(transType, sample, channel, audioEncoderType);
    }
    void setOutputMode(int32_t transType) override { packager_.setVideoMode(transType); }
    void packAudio(const RillMediaFrame& frame) override { packager_.packAudio(frame); }
    // The codec argument is dropped; the transport's packager takes only the header bytes.
    void packVideoHeaders(const uint8_t* bytes, int32_t length, int32_t /*codec*/) override {
        packager_.packVideoHeaders(bytes, length);
    }
    void setItemKind(int32_t kind) override { packager_.setItemKind(kind); }
    void setHeaderTime(int64_t pts) override { packager_.setHeaderTime(pts); }
    void packVideo(const RillMediaFrame& frame, int32_t codec) override { packager_.packVideo(frame, codec); }

    // Read by RillTransportSession's publish calls after they cast the shared packager to this
    // type.
    const rtc::RillMediaPackager& packager() const { return packager_; }

  private:
    rtc::RillMediaPackager packager_;
};

// The transport listener is a private base, so its event methods are not part of the session's
// public interface.
class RillTransportSession : public RillRtcSession, private rtc::PeerTransport::Listener {
  public:
    RillTransportSession(RillContext* context, const RillSessionInfo& info);
    ~RillTransportSession() override;

    int32_t init() override;
    int32_t makeAnswer(char* reply, size_t replySize) override;
    int32_t setRemote(const char* offer, size_t length) override;
    int32_t direction() const override { return direction_; }
    void stop() override;
    int32_t connectServer() override;
    void disconnect() override;
    bool isConnected() override;
    bool isAlive(int64_t nowUs) override;
    bool handshakeExpired(int64_t nowUs) override;
    int32_t publishVideo(const RillMediaPackagerI& packager) override;
    int32_t publishAudio(const RillMediaPackagerI& packager) override;
    int32_t notifyMediaConfig(RillMediaConfigRecord* record) override;
    int32_t sendRequest(int32_t kind) override;
    int64_t estimatedBitrateBps() const override;
    void setWantedBitrate(int64_t bps) override;
    void startVideoAnew() override;
    void setNotice(const std::string& text) override;
    bool noticeDelivered() const override;

  private:
    // Events of the transport, on the receive loop thread that all sessions share.
    void sendDatagram(const uint8_t*, size_t, const sockaddr_in&) override {}
    void onKeyFrameRequest() override;
    void onCloseAlert(const char* type, const char* description) override;
    void onReceivedFrame(const rtc::RtcReceivedFrame& frame) override;
    void onRemoteCodecInfo(const rtc::RemoteCodecInfo& info) override;

    int32_t openSocket();

    // Passed by argument
    RillContext* context_;
    // A copy of the block; the listener and streams pointers in it are borrowed.
    RillSessionInfo info_;
    // Allocated by this
    rtc::PeerTransportConfig config_;
    // Null before init and after a failed prepare; every method checks it before use.
    std::unique_ptr<rtc::UdpSession> udp_;
    // The block's direction until setRemote applies an offer; offers and answers are built from
    // it.
    int32_t direction_ = RILL_DIR_BOTH;
    // Set once makeAnswer or connectServer has started the transport; stop and disconnect leave it
    // set.
    bool started_ = false;
};

// Every createSession returns a fresh session that still needs init; every createPackager returns
// a new packager.
class RillTransportSessionFactory : public RillRtcSessionFactory {
  public:
    std::unique_ptr<RillRtcSession> createSession(RillContext* context,
                                                  const RillSessionInfo& info) override {
        return std::make_unique<RillTransportSession>(context, info);
    }
    std::unique_ptr<RillMediaPackagerI> createPackager() override {
        return std::make_unique<RillTransportPackager>();
    }
};
