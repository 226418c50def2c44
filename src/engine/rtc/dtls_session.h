// One DTLS association (RFC 6347) over the connection's UDP flow, driven without sockets:
// records go in through a memory BIO, every datagram OpenSSL writes comes out through the
// listener. Exports the DTLS-SRTP keying material (RFC 5764) once the handshake is done.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtc/rtc_crypto.h"

namespace rtc {

struct SrtpKeyingMaterial {
    uint8_t sendKey[30];     // master key (16) + master salt (14) for what we send
    uint8_t receiveKey[30];  // and for what we receive
};

class DtlsSession {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void onDtlsDatagram(const uint8_t* data, size_t length) = 0;
        // An alert read from ("read") or written to ("write") the peer, e.g. "warning" "CN".
        virtual void onDtlsAlert(const char* method, const char* type, const char* description) = 0;
        // Application data (the SCTP association's packets).
        virtual void onDtlsApplicationData(const uint8_t* data, size_t length) = 0;
    };

    // States of the handshake: 0 idle, 1 ClientHello sent, 3 peer Certificate received, 5 keyed.
    enum State { kIdle = 0, kClientHelloSent = 1, kPeerCertificate = 3, kKeyed = 5 };

    DtlsSession(std::shared_ptr<RtcCrypto> crypto, bool server, Listener* listener);
    ~DtlsSession();
    DtlsSession(const DtlsSession&) = delete;
    DtlsSession& operator=(const DtlsSession&) = delete;

    // Creates the SSL object and its BIOs: 0 or 5009.
    int init();
    // "sha-256 AB:CD:..." or just the hex pairs; the peer's certificate must have this digest.
    void setRemoteFingerprint(const std::string& fingerprint);
    // Client side: sends the ClientHello.
    int startClient();
    // One received DTLS datagram: 0, 5009 (handshake failed) or 5013 (key export failed).
    int onDatagram(const uint8_t* data, size_t length);
    // Retransmits a lost flight when the DTLS timer ran out. Returns microseconds until the next
    // timer expiry, or -1 when no timer runs.
    int64_t onTimer();
    int sendApplicationData(const uint8_t* data, size_t length);
    // Sends a close_notify alert.
    void close();

    bool keyed() const { return state_ == kKeyed; }
    bool closedByPeer() const { return closedByPeer_; }
    bool failed() const { return failed_; }
    int state() const { return state_; }
    int retransmissions() const { return retransmissions_; }
    const SrtpKeyingMaterial& keys() const { return keys_; }

  private:
    static int verifyCallback(int ok, X509_STORE_CTX* store);
    static void infoCallback(const SSL* ssl, int where, int ret);
    static int bioWrite(BIO* bio, const char* data, int length);
    static long bioCtrl(BIO* bio, int cmd, long num, void* ptr);
    int advanceHandshake();
    int exportKeys();
    void readApplicationData();

    // Passed by argument
    std::shared_ptr<RtcCrypto> crypto_;
    const bool server_;
    Listener* listener_;
    // Allocated by this
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO_METHOD* outMethod_ = nullptr;
    std::string remoteFingerprint_;
    SrtpKeyingMaterial keys_{};
    int state_ = kIdle;
    bool handshakeDone_ = false, closedByPeer_ = false, failed_ = false;
    int retransmissions_ = 0;
};

}  // namespace rtc
