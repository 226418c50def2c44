/*
 * Encodes and decodes the STUN messages that ICE connectivity checks use. decodeStun checks the
 * header length against the datagram, walks the 4-byte-aligned attributes and records what it
 * found, including where MESSAGE-INTEGRITY starts. verifyStunIntegrity and verifyStunFingerprint
 * then recheck the raw bytes against that record, so they must be given the same buffer that
 * decodeStun saw. The writers build messages through StunWriter, which appends attributes in call
 * order and keeps the header's length field current, so integrity and fingerprint have to be the
 * last attributes added.
 */
#include "engine/rtc/stun_message.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>

#include "base/rill_log.h"
#include "engine/rtc/rtc_bytes.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

// The magic cookie is fixed by RFC 5389. It also serves as the XOR mask for XOR-MAPPED-ADDRESS.
constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint32_t kFingerprintXor = 0x5354554E;
enum : uint16_t {
    kAttrMappedAddress = 0x0001,
    kAttrUsername = 0x0006,
    kAttrMessageIntegrity = 0x0008,
    kAttrErrorCode = 0x0009,
    kAttrXorMappedAddress = 0x0020,
    kAttrUseCandidate = 0x0025,
    kAttrFingerprint = 0x8028,
    kAttrIceControlled = 0x8029,
    kAttrIceControlling = 0x802A,
};

// Returning the code lets each failure path end with "return decodeFailed();".
int decodeFailed() {
    rill_log_error_code(RTC_ERROR_STUN, "decode stun packet failed");
    return RTC_ERROR_STUN;
}

// CRC-32 of ISO 3309 (the polynomial of zlib and Ethernet), table built once.
uint32_t crc32Of(const uint8_t* data, size_t length) {
    // The reflected CRC-32 table is built on the first call; initialising a function-local static
    // is thread-safe since C++11.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The all-ones start and the final inversion are part of this CRC, so an empty input yields 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The FINGERPRINT value is the CRC-32 XORed with the constant RFC 5389 fixes, so a bare CRC-32
// does not pass the check.
uint32_t fingerprintOf(const uint8_t* data, size_t length) {
    return crc32Of(data, length) ^ kFingerprintXor;
}

// Writes STUN messages attribute by attribute, keeping the header length current.
class StunWriter {
  public:
    StunWriter(uint8_t* out, size_t capacity) : out_(out), cap_(capacity) {}
    // The length field starts at 0, and attribute() updates it as attributes are appended.
    bool header(uint16_t type, const uint8_t txid[12]) {
        if (cap_ < 20) return false;
        writeU16(out_, type);
        writeU16(out_ + 2, 0);
        writeU32(out_ + 4, kMagicCookie);
        memcpy(out_ + 8, txid, 12);
        len_ = 20;
        return true;
    }
    uint8_t* attribute(uint16_t type, size_t valueLength) {
        // A value is padded up to a multiple of 4 bytes. A 9-byte username, for example, takes its
        // 4-byte attribute header plus 12 bytes, 16 in all, while its length field stays 9; the
        // memset zeroes the padding.
        const size_t padded = (valueLength + 3) & ~size_t{3};
        if (len_ + 4 + padded > cap_) return nullptr;
        uint8_t* p = out_ + len_;
        writeU16(p, type);
        writeU16(p + 2, static_cast<uint16_t>(valueLength));
        memset(p + 4, 0, padded);
        len_ += 4 + padded;
        // The header's length counts everything after the 20-byte header and is updated after
        // every attribute, so a failed later call leaves a consistent prefix.
        writeU16(out_ + 2, static_cast<uint16_t>(len_ - 20));
        return p + 4;
    }
    bool integrity(const std::string& key) {
        // The length field already counts MESSAGE-INTEGRITY when the HMAC is computed.
        const size_t before = len_;
        // before is where the attribute begins. The HMAC covers only the bytes before it, but the
        // length field already includes the attribute's 24 bytes, as RFC 5389 requires.
        uint8_t* v = attribute(kAttrMessageIntegrity, 20);
        if (!v) return false;
        unsigned int macLen = 0;
        return HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), out_, before, v, &macLen) !=
               nullptr;
    }
    bool fingerprint() {
        const size_t before = len_;
        uint8_t* v = attribute(kAttrFingerprint, 4);
        if (!v) return false;
        // The CRC covers everything before FINGERPRINT, with the length field already counting
        // FINGERPRINT's 8 bytes.
        writeU32(v, fingerprintOf(out_, before));
        return true;
    }
    size_t length() const { return len_; }

  private:
    uint8_t* out_;
    size_t cap_;
    size_t len_ = 0;
};

bool decodeAddress(const uint8_t* v, uint16_t len, bool xored, sockaddr_in& out) {
    // Family byte 0x01 is IPv4. Any other family returns false, which leaves hasMappedAddress
    // false.
    if (len < 8 || v[1] != 0x01) return false;  // IPv4 only
    uint16_t port = readU16(v + 2);
    uint32_t addr = readU32(v + 4);
    if (xored) {
        // The port is XORed with the cookie's top 16 bits (0x2112) and the address with the whole
        // cookie.
        port ^= static_cast<uint16_t>(kMagicCookie >> 16);
        addr ^= kMagicCookie;
    }
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    out.sin_addr.s_addr = htonl(addr);
    return true;
}

}  // namespace

int decodeStun(const uint8_t* data, size_t length, StunMessage& out) {
    // The output is reset first, so no field survives from an earlier decode or from a rejected
    // packet.
    out = StunMessage{};
    if (length < 20) {
        rill_log_error_code(RTC_ERROR_STUN, "ERROR_RTC_STUN invalid stun packet, size=%d",
                            static_cast<int>(length));
        return decodeFailed();
    }
    const size_t messageLength = readU16(data + 2);
    // The header's length must match the datagram exactly, so both truncated packets and packets
    // with trailing bytes are rejected.
    if (messageLength + 20 != length) {
        rill_log_error_code(RTC_ERROR_STUN, "ERROR_RTC_STUN invalid stun packet, message_len=%d, nb_buf=%d",
                            static_cast<int>(messageLength), static_cast<int>(length));
        return decodeFailed();
    }
    out.type = readU16(data);
    memcpy(out.transactionId, data + 8, 12);
    size_t pos = 20;
    // The loop stops when fewer than 4 bytes remain, and any such remainder is ignored.
    while (pos + 4 <= length) {
        const uint16_t type = readU16(data + pos);
        const uint16_t len = readU16(data + pos + 2);
        const uint8_t* v = data + pos + 4;
        // This is written as a subtraction because the loop condition guarantees pos + 4 <=
        // length, so it cannot underflow the way pos + 4 + len could overflow.
        if (len > length - pos - 4) {
            rill_log_error_code(RTC_ERROR_STUN, "invalid stun packet");
            return decodeFailed();
        }
        // After MESSAGE-INTEGRITY only FINGERPRINT counts (RFC 5389 section 15.4).
        if (!out.hasIntegrity || type == kAttrFingerprint) {
            switch (type) {
                case kAttrUsername:
                    out.username.assign(reinterpret_cast<const char*>(v), len);
                    break;
                case kAttrUseCandidate:
                    out.useCandidate = true;
                    break;
                case kAttrIceControlled:
                    out.iceControlled = true;
                    break;
                case kAttrIceControlling:
                    out.iceControlling = true;
                    break;
                case kAttrMessageIntegrity:
                    // A MESSAGE-INTEGRITY whose length is not 20 is skipped rather than failing
                    // the decode, so later attributes are still read.
                    if (len == 20) {
                        out.hasIntegrity = true;
                        out.integrityOffset = pos;
                    }
                    break;
                case kAttrFingerprint:
                    if (len == 4) out.hasFingerprint = true;
                    break;
                case kAttrXorMappedAddress:
                    out.hasMappedAddress = decodeAddress(v, len, true, out.mappedAddress);
                    break;
                case kAttrMappedAddress:
                    // XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS. A plain MAPPED-ADDRESS fills
                    // the field only if no address has been decoded yet, while a later XOR form
                    // overwrites it.
                    if (!out.hasMappedAddress)
                        out.hasMappedAddress = decodeAddress(v, len, false, out.mappedAddress);
                    break;
                case kAttrErrorCode:
                    // The class sits in the low 3 bits of byte 2 and the number in byte 3, so
                    // bytes 0x04 and 0x01 give 401.
                    if (len >= 4) out.errorCode = (v[2] & 0x7) * 100 + v[3];
                    break;
                default:
                    break;
            }
        }
        // The position advances by the padded length: a 5-byte value moves pos by 4 + 8 = 12.
        pos += 4 + ((static_cast<size_t>(len) + 3) & ~size_t{3});
    }
    return 0;
}

bool verifyStunIntegrity(const uint8_t* data, size_t length, const StunMessage& msg, const std::string& key) {
    // The offset must leave room for the attribute's 4-byte header and its 20-byte HMAC inside the
    // datagram.
    if (!msg.hasIntegrity || msg.integrityOffset < 20 || msg.integrityOffset + 24 > length) return false;
    // HMAC over the message up to the attribute, with the length field covering it.
    std::vector<uint8_t> signedPart(data, data + msg.integrityOffset);
    // The copy's length field is patched to end right after MESSAGE-INTEGRITY, which excludes a
    // trailing FINGERPRINT; an attribute at offset 60, for example, gives a length of 64.
    writeU16(signedPart.data() + 2, static_cast<uint16_t>(msg.integrityOffset + 24 - 20));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), signedPart.data(), signedPart.size(), mac,
              &macLen))
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the comparison's timing does
    // not reveal how many leading tag bytes matched.
    return macLen == 20 && CRYPTO_memcmp(mac, data + msg.integrityOffset + 4, 20) == 0;
}

bool verifyStunFingerprint(const uint8_t* data, size_t length, const StunMessage& msg) {
    if (!msg.hasFingerprint) return true;
    // 28 bytes is the 20-byte header plus the 8-byte FINGERPRINT attribute, which is read from the
    // last 8 bytes where it must sit.
    if (length < 28) return false;
    return readU16(data + length - 8) == kAttrFingerprint &&
           readU32(data + length - 4) == fingerprintOf(data, length - 8);
}

size_t writeStunBindingSuccess(const uint8_t txid[12], const std::string& username, const sockaddr_in& mapped,
                               const std::string& key, uint8_t* out, size_t capacity) {
    StunWriter w(out, capacity);
    if (!w.header(kStunBindingSuccess, txid)) return 0;
    uint8_t* v = w.attribute(kAttrUsername, username.size());
    if (!v) return 0;
    memcpy(v, username.data(), username.size());
    v = w.attribute(kAttrXorMappedAddress, 8);
    if (!v) return 0;
    // The address is written as IPv4, with the port and address XORed the same way decodeAddress
    // reverses.
    v[1] = 0x01;
    writeU16(v + 2, static_cast<uint16_t>(ntohs(mapped.sin_port) ^ (kMagicCookie >> 16)));
    writeU32(v + 4, ntohl(mapped.sin_addr.s_addr) ^ kMagicCookie);
    if (!w.integrity(key) || !w.fingerprint()) return 0;
    return w.length();
}

size_t writeStunBindingError(const uint8_t txid[12], int code, uint8_t* out, size_t capacity) {
    StunWriter w(out, capacity);
    // Any code other than 401 is sent with the reason "Bad Request".
    const char* reason = code == 401 ? "Unauthorized" : "Bad Request";
    if (!w.header(kStunBindingError, txid)) return 0;
    // The value is 2 reserved bytes, a class byte and a number byte, followed by the reason
    // without a terminating NUL. For 401 this is 4 + 12 = 16 bytes, with v[2] = 4 and v[3] = 1.
    uint8_t* v = w.attribute(kAttrErrorCode, 4 + strlen(reason));
    if (!v) return 0;
    v[2] = static_cast<uint8_t>(code / 100);
    v[3] = static_cast<uint8_t>(code % 100);
    memcpy(v + 4, reason, strlen(reason));
    // Error responses carry FINGERPRINT but no MESSAGE-INTEGRITY.
    if (!w.fingerprint()) return 0;
    return w.length();
}

size_t writeStunBindingRequest(const uint8_t txid[12], const std::string& username, const std::string& key,
                               uint64_t tieBreaker, uint8_t* out, size_t capacity, bool controlling) {
    StunWriter w(out, capacity);
    if (!w.header(kStunBindingRequest, txid)) return 0;
    uint8_t* v = w.attribute(kAttrUsername, username.size());
    if (!v) return 0;
    memcpy(v, username.data(), username.size());
    v = w.attribute(controlling ? kAttrIceControlling : kAttrIceControlled, 8);
    if (!v) return 0;
    // The 64-bit tie-breaker is written big-endian as two 32-bit halves.
    writeU32(v, static_cast<uint32_t>(tieBreaker >> 32));
    writeU32(v + 4, static_cast<uint32_t>(tieBreaker));
    // USE-CANDIDATE has an empty value, and attribute() still returns a non-null pointer when
    // there is room for its 4-byte header. Only the controlling side nominates.
    if (controlling && !w.attribute(kAttrUseCandidate, 0)) return 0;
    if (!w.integrity(key) || !w.fingerprint()) return 0;
    return w.length();
}

}  // namespace rtc
