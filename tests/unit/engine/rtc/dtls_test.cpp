// The answering side's DTLS session against a bare OpenSSL client: the client must show a
// certificate, and it must be the one the SDP's fingerprint names.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "engine/rtc/dtls_session.h"
#include "engine/rtc/rtc_errors.h"

using namespace rtc;

namespace {

// Gathers every datagram the session sends into out, for the client's next step to consume. Only
// alerts the session itself writes are recorded, as "type/description", so the test sees what it
// told the client rather than what it received.
struct Station : DtlsSession::Listener {
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::string> writtenAlerts;
    void onDtlsDatagram(const uint8_t* d, size_t n) override { out.emplace_back(d, d + n); }
    void onDtlsAlert(const char* method, const char* type, const char* description) override {
        if (std::string(method) == "write") writtenAlerts.push_back(std::string(type) + "/" + description);
    }
    void onDtlsApplicationData(const uint8_t*, size_t) override {}
};

// A DTLS client over memory BIOs that trusts any server, with a self-signed certificate or none.
class BareClient {
  public:
    explicit BareClient(bool withCertificate) {
        ctx_ = SSL_CTX_new(DTLS_client_method());
        // The client accepts any server certificate; only the session's check of the client's
        // certificate is under test.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        // Offers the DTLS-SRTP extension, so the handshake negotiates an SRTP profile with the
        // session.
        SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AES128_CM_SHA1_80");
        if (withCertificate) {
            key_ = EVP_EC_gen("P-256");
            cert_ = X509_new();
            ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
            // Valid from now for 3600 seconds, which is enough for one test run.
            X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
            X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
            X509_set_pubkey(cert_, key_);
            X509_NAME* name = X509_get_subject_name(cert_);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("viewer"), -1, -1, 0);
            // Issuer equals subject and the key signs its own certificate, which makes it
            // self-signed.
            X509_set_issuer_name(cert_, name);
            X509_sign(cert_, key_, EVP_sha256());
            SSL_CTX_use_certificate(ctx_, cert_);
            SSL_CTX_use_PrivateKey(ctx_, key_);
        }
        ssl_ = SSL_new(ctx_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // An empty input BIO reports "retry" instead of end of file, so SSL_do_handshake yields
        // SSL_ERROR_WANT_READ while it waits for the next flight rather than failing.
        BIO_set_mem_eof_return(in_, -1);
        // The SSL object takes ownership of both BIOs, so SSL_free in the destructor releases them
        // too.
        SSL_set_bio(ssl_, in_, out_);
        // A memory BIO has no path MTU to query, so a fixed 1400-byte MTU is set instead.
        SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(ssl_, 1400);
        SSL_set_connect_state(ssl_);
    }
    // SSL_CTX keeps its own references to the certificate and key, so freeing ours last is fine;
    // both free calls accept the null pointers of a client without a certificate.
    ~BareClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // Feeds the station's datagrams, advances the handshake and returns what the client wrote.
    std::vector<uint8_t> step(std::vector<std::vector<uint8_t>>& fromStation) {
        for (const auto& d : fromStation) BIO_write(in_, d.data(), static_cast<int>(d.size()));
        // Cleared so that no datagram is fed to the client twice.
        fromStation.clear();
        const int r = SSL_do_handshake(ssl_);
        // Any outcome other than success or waiting for input counts as failure, such as the fatal
        // alert the session sends back.
        if (r == 1)
            done_ = true;
        else if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ)
            failed_ = true;
        // Clears the error queue so this client's errors do not show up in later OpenSSL calls
        // made on the same thread.
        ERR_clear_error();
        // Everything the client wrote in this step comes back as one buffer, which may hold
        // several records.
        std::vector<uint8_t> out(static_cast<size_t>(BIO_ctrl_pending(out_)));
        if (!out.empty()) BIO_read(out_, out.data(), static_cast<int>(out.size()));
        return out;
    }
    X509* certificate() const { return cert_; }
    bool done() const { return done_; }
    bool failed() const { return failed_; }

  private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO *in_ = nullptr, *out_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    bool done_ = false, failed_ = false;
};

}  // namespace

TEST(DtlsSession, AnsweringSideRequiresTheClientsCertificate) {
    for (bool withCertificate : {true, false}) {
        SCOPED_TRACE(withCertificate ? "client with a certificate" : "client without a certificate");
        Station station;
        // The session takes the server role, which is the answering side.
        DtlsSession session(RtcCrypto::acquire(), /*server=*/true, &station);
        ASSERT_EQ(0, session.init());
        BareClient client(withCertificate);
        // Without a certificate of the client's, the SDP still names one.
        X509* named = client.certificate() ? client.certificate() : RtcCrypto::acquire()->certificate();
        session.setRemoteFingerprint("sha-256 " + certificateFingerprint(named));
        int result = 0;
        // At most 8 rounds. The loop stops early once the client fails, or once both the client
        // and the session are done.
        for (int round = 0; round < 8 && !client.failed() && !(client.done() && session.keyed()); ++round) {
            const std::vector<uint8_t> flight = client.step(station.out);
            // Empty flights are not passed on, so result holds the session's answer to the last
            // flight the client actually sent.
            if (!flight.empty()) result = session.onDatagram(flight.data(), flight.size());
        }
        client.step(station.out);  // reads the station's last flight or its alert
        if (withCertificate) {
            EXPECT_EQ(0, result);
            EXPECT_TRUE(session.keyed());
            EXPECT_TRUE(client.done());
        } else {
            EXPECT_EQ(RTC_ERROR_DTLS, result);
            EXPECT_FALSE(session.keyed());
            EXPECT_TRUE(session.failed());
            EXPECT_TRUE(client.failed());
            ASSERT_FALSE(station.writtenAlerts.empty());
            // "HF" is OpenSSL's short form for a handshake_failure alert, here the last alert the
            // session wrote.
            EXPECT_EQ("fatal/HF", station.writtenAlerts.back());
        }
    }
}
