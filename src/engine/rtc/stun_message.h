// STUN (RFC 5389) for ICE-lite: decoding binding requests and responses, checking short-term
// credentials, and writing binding requests, success and error responses.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc {

constexpr uint16_t kStunBindingRequest = 0x0001;
constexpr uint16_t kStunBindingSuccess = 0x0101;
constexpr uint16_t kStunBindingError = 0x0111;

struct StunMessage {
    uint16_t type = 0;
    uint8_t transactionId[12] = {};
    std::string username;  // the whole USERNAME value
    bool useCandidate = false, iceControlled = false, iceControlling = false;
    bool hasIntegrity = false, hasFingerprint = false;
    size_t integrityOffset = 0;  // where the MESSAGE-INTEGRITY attribute starts
    bool hasMappedAddress = false;
    sockaddr_in mappedAddress{};
    int errorCode = 0;
};

// Decodes a datagram; returns 0 or 5008 (logging the reason and "decode stun packet failed").
int decodeStun(const uint8_t* data, size_t length, StunMessage& out);
// HMAC-SHA1 check of the decoded message's MESSAGE-INTEGRITY with the given key.
bool verifyStunIntegrity(const uint8_t* data, size_t length, const StunMessage& msg, const std::string& key);
// CRC-32 check of FINGERPRINT, when present (true when absent).
bool verifyStunFingerprint(const uint8_t* data, size_t length, const StunMessage& msg);

// Binding success: USERNAME, XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY (key = local password),
// FINGERPRINT. Returns the datagram length, or 0 when it would not fit.
size_t writeStunBindingSuccess(const uint8_t txid[12], const std::string& username, const sockaddr_in& mapped,
                               const std::string& key, uint8_t* out, size_t capacity);
// Binding error response with ERROR-CODE (401 "Unauthorized" or 400 "Bad Request") and FINGERPRINT.
size_t writeStunBindingError(const uint8_t txid[12], int code, uint8_t* out, size_t capacity);
// Binding request: USERNAME, ICE-CONTROLLING and USE-CANDIDATE (the offering side) or
// ICE-CONTROLLED (the answering side's check of a new address), MESSAGE-INTEGRITY (key = remote
// password), FINGERPRINT.
size_t writeStunBindingRequest(const uint8_t txid[12], const std::string& username, const std::string& key,
                               uint64_t tieBreaker, uint8_t* out, size_t capacity, bool controlling = true);

}  // namespace rtc
