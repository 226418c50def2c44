// The process-wide crypto state of the transport: the local certificate (ECDSA P-256,
// self-signed, CN "Corvane", one year), its SHA-256 fingerprint, the shared DTLS context and the
// SRTP library initialisation. Created with the first peer connection and freed with the last.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace rtc {

class RtcCrypto {
  public:
    // The shared instance; created when none exists. Null when the certificate or the DTLS
    // context cannot be made (logged).
    static std::shared_ptr<RtcCrypto> acquire();
    ~RtcCrypto();
    RtcCrypto(const RtcCrypto&) = delete;
    RtcCrypto& operator=(const RtcCrypto&) = delete;

    SSL_CTX* context() const { return ctx_; }
    X509* certificate() const { return cert_; }
    // Upper-case hex byte pairs joined by ":" (95 characters).
    const std::string& fingerprint() const { return fingerprint_; }
    bool srtpReady() const { return srtpReady_; }

  private:
    RtcCrypto() = default;
    bool create();

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    std::string fingerprint_;
    bool srtpReady_ = false;
};

// "AB:CD:..." SHA-256 fingerprint of a certificate; empty on failure.
std::string certificateFingerprint(X509* cert);

}  // namespace rtc
