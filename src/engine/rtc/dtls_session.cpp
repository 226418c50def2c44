/*
 * Runs one DTLS handshake over OpenSSL, as client or server, and derives the SRTP keys from it.
 * Each datagram from the network goes through onDatagram into a memory BIO, which drives the
 * handshake or, once it is done, reads application data out to the listener. Everything OpenSSL
 * sends leaves through a custom BIO whose write hands each datagram to the listener. onTimer
 * drives handshake retransmission. init has to succeed before the other calls do anything, and the
 * peer's certificate passes only if its digest matches the fingerprint given to
 * setRemoteFingerprint.
 */
#include "engine/rtc/dtls_session.h"

#include <openssl/err.h>
#include <strings.h>

#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

// The SSL object carries a pointer back to the DtlsSession that owns it; OpenSSL only calls the
// verify and info callbacks from inside SSL calls made by that session, so it cannot be gone.
int sessionIndex() {
    // A function-local static, so one index is allocated on first use and shared by every session.
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Once onTimer has retransmitted this many times it returns -1 and the handshake timer stops.
constexpr int kMaxRetransmissions = 24;
constexpr int kMtu = 1500;

}  // namespace

DtlsSession::DtlsSession(std::shared_ptr<RtcCrypto> crypto, bool server, Listener* listener)
    : crypto_(std::move(crypto)), server_(server), listener_(listener) {}

DtlsSession::~DtlsSession() {
    SSL_free(ssl_);  // frees both BIOs
    BIO_meth_free(outMethod_);
}

int DtlsSession::init() {
    if (!crypto_) return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslCreateSSL, SSL_new dtls");
    ssl_ = SSL_new(crypto_->context());
    if (!ssl_) return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslCreateSSL, SSL_new dtls");
    // Lets the static verify and info callbacks find this session from the SSL object.
    SSL_set_ex_data(ssl_, sessionIndex(), this);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                   verifyCallback);
    SSL_set_info_callback(ssl_, infoCallback);
    in_ = BIO_new(BIO_s_mem());
    if (!in_) return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslBIONew, BIO_new in");
    // An empty input BIO reports "retry" instead of end of file, so SSL_do_handshake and SSL_read
    // see WANT_READ and wait for the next datagram.
    BIO_set_mem_eof_return(in_, -1);
    // Output BIO: every write OpenSSL makes is one datagram, handed straight to the listener.
    outMethod_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc dtls out");
    BIO* out = nullptr;
    if (outMethod_) {
        BIO_meth_set_write(outMethod_, bioWrite);
        BIO_meth_set_ctrl(outMethod_, bioCtrl);
        BIO_meth_set_create(outMethod_, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        out = BIO_new(outMethod_);
    }
    // in_ is not yet owned by ssl_ here, so it is freed by hand; outMethod_ is freed in the
    // destructor.
    if (!out) {
        BIO_free(in_);
        in_ = nullptr;
        return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslBIONew, BIO_new out");
    }
    BIO_set_data(out, this);
    // From here ssl_ owns both BIOs.
    SSL_set_bio(ssl_, in_, out);
    // The MTU is fixed at kMtu instead of being queried from the BIO, both for records and for the
    // link.
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl_, kMtu);
    DTLS_set_link_mtu(ssl_, kMtu);
    if (server_) {
        SSL_set_accept_state(ssl_);
    } else {
        SSL_set_connect_state(ssl_);
        SSL_set_max_send_fragment(ssl_, kMtu);
    }
    return 0;
}

void DtlsSession::setRemoteFingerprint(const std::string& fingerprint) {
    // Drops everything up to the first space, e.g. "sha-256 AB:CD:…" keeps "AB:CD:…"; a value
    // without a space is kept whole.
    std::string f = fingerprint;
    size_t sp = f.find(' ');
    if (sp != std::string::npos) f = f.substr(sp + 1);
    remoteFingerprint_ = f;
}

int DtlsSession::startClient() {
    if (server_ || !ssl_) return RTC_ERROR_DTLS;
    int r = advanceHandshake();
    // bioWrite may already have moved the state when the ClientHello went out.
    if (r == 0 && state_ == kIdle) state_ = kClientHelloSent;
    return r;
}

int DtlsSession::advanceHandshake() {
    int r0 = SSL_do_handshake(ssl_);
    if (r0 == 1) {
        handshakeDone_ = true;
        rill_log_text(RILL_LOG_TRACE, "\ndtls handshake is sucess\n");
        return exportKeys();
    }
    int r1 = SSL_get_error(ssl_, r0);
    // WANT_READ and WANT_WRITE only mean that more datagrams are needed. Any other error sets
    // failed_, after which onDatagram refuses input and onTimer stops.
    if (r1 != SSL_ERROR_WANT_READ && r1 != SSL_ERROR_WANT_WRITE) {
        failed_ = true;
        ERR_clear_error();
        return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_RTC_DTLS, handshake r0=%d, r1=%d\n", r0, r1);
    }
    return 0;
}

int DtlsSession::exportKeys() {
    // 60 bytes laid out as in RFC 5764: client key at 0, server key at 16 (16 bytes each), client
    // salt at 32, server salt at 46 (14 bytes each).
    uint8_t material[60];
    static const char label[] = "EXTRACTOR-dtls_srtp";
    if (SSL_export_keying_material(ssl_, material, sizeof material, label, strlen(label), nullptr, 0, 0) !=
        1) {
        unsigned long e = ERR_get_error();
        failed_ = true;
        return rill_log_error_code(RTC_ERROR_SRTP_INIT, "SSL export key r0=%lu", e);
    }
    const uint8_t* clientKey = material;
    const uint8_t* serverKey = material + 16;
    const uint8_t* clientSalt = material + 32;
    const uint8_t* serverSalt = material + 46;
    uint8_t* sendKey = keys_.sendKey;
    uint8_t* recvKey = keys_.receiveKey;
    // Each 30-byte key buffer holds the 16-byte key followed by the 14-byte salt. A side sends
    // with its own role's pair and receives with the other's.
    memcpy(sendKey, server_ ? serverKey : clientKey, 16);
    memcpy(sendKey + 16, server_ ? serverSalt : clientSalt, 14);
    memcpy(recvKey, server_ ? clientKey : serverKey, 16);
    memcpy(recvKey + 16, server_ ? clientSalt : serverSalt, 14);
    OPENSSL_cleanse(material, sizeof material);
    state_ = kKeyed;
    return 0;
}

int DtlsSession::onDatagram(const uint8_t* data, size_t length) {
    if (!ssl_) return RTC_ERROR_DTLS;
    // Empties the BIO so each datagram is parsed alone; any bytes left unread from the previous
    // one are discarded.
    int r0 = BIO_reset(in_);
    if (r0 != 1 && r0 != 0)
        return rill_log_error_code(RTC_ERROR_DTLS, "ERROR_OpenSslBIOReset, BIO_in reset r0=%d", r0);
    r0 = BIO_write(in_, data, static_cast<int>(length));
    if (r0 != static_cast<int>(length))
        return rill_log_error_code(RTC_ERROR_DTLS, "\nERROR_OpenSslBIOWrite, BIO_write r0=%d", r0);
    // The datagram that completes the handshake still falls through to readApplicationData.
    if (!handshakeDone_) {
        if (failed_) return RTC_ERROR_DTLS;
        int r = advanceHandshake();
        if (r != 0 || !handshakeDone_) return r;
    }
    readApplicationData();
    return 0;
}

void DtlsSession::readApplicationData() {
    uint8_t buf[8092];
    // Bounded to 1024 records per datagram. The loop stops at the first read that returns nothing;
    // a zero return marks a close by the peer.
    for (int i = 0; i < 1024; ++i) {
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            listener_->onDtlsApplicationData(buf, static_cast<size_t>(n));
            continue;
        }
        int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_ZERO_RETURN) closedByPeer_ = true;
        ERR_clear_error();
        break;
    }
}

int64_t DtlsSession::onTimer() {
    // -1 means no timer is needed: before init, after the handshake or after a failure.
    if (!ssl_ || handshakeDone_ || failed_) return -1;
    timeval tv{};
    if (DTLSv1_get_timeout(ssl_, &tv) != 1) return -1;
    // A zero timeout has expired: retransmit, count it, then report the new timeout.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) {
        if (retransmissions_ >= kMaxRetransmissions) return -1;
        int r0 = DTLSv1_handle_timeout(ssl_);
        if (r0 < 0) {
            rill_log_line(RILL_LOG_ERROR, "dtls error ARQ r0=%d, r1=%d", r0, SSL_get_error(ssl_, r0));
            ERR_clear_error();
        } else if (r0 > 0) {
            ++retransmissions_;
        }
        if (DTLSv1_get_timeout(ssl_, &tv) != 1) return -1;
    }
    // The wait left in microseconds, e.g. 1 s 250000 µs gives 1250000.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int DtlsSession::sendApplicationData(const uint8_t* data, size_t length) {
    if (!handshakeDone_) return RTC_ERROR_DTLS;
    int n = SSL_write(ssl_, data, static_cast<int>(length));
    if (n <= 0) {
        ERR_clear_error();
        return RTC_ERROR_DTLS;
    }
    return 0;
}

void DtlsSession::close() {
    if (ssl_ && handshakeDone_) {
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
}

int DtlsSession::verifyCallback(int, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<DtlsSession*>(SSL_get_ex_data(ssl, sessionIndex())) : nullptr;
    if (!self) return 0;
    // Only the peer's own certificate (depth 0) carries the fingerprint of the SDP (RFC 5763).
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    if (self->state_ < kPeerCertificate) {
        if (self->state_ == kClientHelloSent)
            rill_log_text(RILL_LOG_TRACE, "\nDTLS: Reset the timer for ServerHello");
        self->state_ = kPeerCertificate;
    }
    std::string digest = certificateFingerprint(X509_STORE_CTX_get_current_cert(store));
    // An unset fingerprint rejects every certificate; the comparison ignores case.
    if (self->remoteFingerprint_.empty() ||
        strcasecmp(digest.c_str(), self->remoteFingerprint_.c_str()) != 0) {
        rill_log_line(RILL_LOG_ERROR, "dtls peer certificate does not match the fingerprint of the sdp");
        return 0;
    }
    return 1;
}

void DtlsSession::infoCallback(const SSL* ssl, int where, int ret) {
    auto* self = static_cast<DtlsSession*>(SSL_get_ex_data(ssl, sessionIndex()));
    if (!self || !(where & SSL_CB_ALERT)) return;
    const char* method = (where & SSL_CB_READ) ? "read" : "write";
    const char* type = SSL_alert_type_string_long(ret);
    const char* desc = SSL_alert_desc_string(ret);
    rill_log_line(RILL_LOG_INFO, "dtls info method=%s,retcode=%d,type==%s,desc==%s", method, ret, type, desc);
    // OpenSSL's short code for close_notify; a received warning with it marks the session closed
    // by the peer.
    if ((where & SSL_CB_READ) && strcmp(type, "warning") == 0 && strcmp(desc, "CN") == 0)
        self->closedByPeer_ = true;
    self->listener_->onDtlsAlert(method, type, desc);
}

int DtlsSession::bioWrite(BIO* bio, const char* data, int length) {
    auto* self = static_cast<DtlsSession*>(BIO_get_data(bio));
    if (!self || length <= 0) return length;
    // The first write from an idle client is its ClientHello.
    if (!self->server_ && self->state_ == kIdle) self->state_ = kClientHelloSent;
    self->listener_->onDtlsDatagram(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
    return length;
}

// Flush always succeeds and nothing is ever pending, since bioWrite hands every write on at once;
// an MTU query gets kMtu.
long DtlsSession::bioCtrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
            return kMtu;
        case BIO_CTRL_WPENDING:
        case BIO_CTRL_PENDING:
            return 0;
        default:
            return 0;
    }
}

}  // namespace rtc
