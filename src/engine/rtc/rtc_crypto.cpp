/*
 * Builds the transport's one shared crypto state: an EC P-256 key, a self-signed certificate
 * signed with SHA-256, its fingerprint, a DTLS SSL_CTX offering the SRTP_AES128_CM_SHA1_80
 * profile, and the SRTP library. acquire hands out the live instance or builds a new one under a
 * mutex. Only a weak reference is kept, so the state is freed when the last holder lets go and is
 * built again on the next acquire.
 */
#include "engine/rtc/rtc_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <srtp2/srtp.h>

#include <mutex>

#include "base/rill_log.h"
#include "engine/rtc/rtc_errors.h"
#include "engine/rtc/srtp_hmac_sha1.h"

namespace rtc {

namespace {
std::mutex g_mutex;
std::weak_ptr<RtcCrypto> g_instance;

// The peer's certificate is self-signed, so the chain is never trusted: the handshake accepts
// it here and the connection checks its fingerprint against the SDP (see DtlsSession).
int acceptSelfSigned(int, X509_STORE_CTX*) {
    return 1;
}
}  // namespace

std::string certificateFingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-256 yields 32 bytes, so the text is 32 pairs and 31 colons: 95 characters.
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
        if (i) text += ':';
        text += hex[md[i] >> 4];
        text += hex[md[i] & 15];
    }
    return text;
}

std::shared_ptr<RtcCrypto> RtcCrypto::acquire() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (auto existing = g_instance.lock()) return existing;
    std::shared_ptr<RtcCrypto> created(new RtcCrypto());
    // On failure the half-built object is dropped here, and its destructor frees what create made.
    if (!created->create()) return nullptr;
    g_instance = created;
    return created;
}

bool RtcCrypto::create() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) return false;
    // Version value 2 stands for an X.509 v3 certificate.
    X509_set_version(cert_, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert_));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    // 31536000 seconds is 365 days.
    X509_gmtime_adj(X509_getm_notAfter(cert_), 31536000L);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corvane"),
                               -1, -1, 0);
    // Issuer equals subject: the certificate signs itself.
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    // SHA-256: OpenSSL 3 at Debian's security level 2 refuses to use a SHA-1 signed certificate.
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) return false;
    fingerprint_ = certificateFingerprint(cert_);

    ctx_ = SSL_CTX_new(DTLS_method());
    if (!ctx_) return false;
    SSL_CTX_set1_groups_list(ctx_, "P-521:P-384:P-256");
    // Failures of these context settings are only logged; create still returns true.
    if (SSL_CTX_set_cipher_list(ctx_, "ALL") != 1)
        rill_log_error_code(RTC_ERROR_DTLS, "SSL_CTX_set_cipher_list error");
    if (SSL_CTX_use_certificate(ctx_, cert_) != 1)
        rill_log_error_code(RTC_ERROR_DTLS, "SSL_CTX_use_certificate error");
    if (SSL_CTX_use_PrivateKey(ctx_, key_) != 1)
        rill_log_error_code(RTC_ERROR_DTLS, "SSL_CTX_use_PrivateKey error");
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT still ends the handshake when the peer sends no certificate
    // at all.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                       acceptSelfSigned);
    SSL_CTX_set_verify_depth(ctx_, 4);
    SSL_CTX_set_read_ahead(ctx_, 1);
    // SSL_CTX_set_tlsext_use_srtp returns 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AES128_CM_SHA1_80") != 0)
        rill_log_error_code(RTC_ERROR_DTLS, "SSL_CTX_set_tlsext_use_srtp error");

    // An SRTP init failure does not fail create: srtpReady_ stays false, and the destructor skips
    // srtp_shutdown.
    if (srtp_init() != srtp_err_status_ok) {
        rill_log_line(RILL_LOG_ERROR, "srtp init fail");
    } else {
        srtpReady_ = true;
        rill_log_text(RILL_LOG_TRACE, "\nsrtp init success!\n");
        if (!installSrtpHmacSha1()) rill_log_line(RILL_LOG_WARNING, "srtp keeps its own hmac sha-1");
    }
    return true;
}

RtcCrypto::~RtcCrypto() {
    if (srtpReady_) srtp_shutdown();
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

}  // namespace rtc
