// The signature that lets an installer run: a detached Ed25519 signature (64 raw bytes, the file
// "lumacast_setup.exe.sig" beside the installer on the update host) over the signed message
//
//     offered version text, surrounding white space removed  "\n"  the installer's exact bytes
//
// Binding the version into the message keeps a valid old installer from being replayed as a
// newer version.
//
// The release notes shown in the question are signed too, with the same key, in the file
// "lumacastwindowsupdateinfo.txt.sig" (64 raw bytes) over
//
//     "release notes "  offered version text, trimmed  "\n"  the notes' exact bytes
//
// The leading words keep a notes signature from ever passing as an installer's: the installer's
// message starts with a digit.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

constexpr size_t kUpdateSignatureSize = 64;

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using UpdateKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// The public key of the updateKey setting: a PEM public key ("-----BEGIN PUBLIC KEY-----"), or
// on one line the base64 of its DER form (the PEM's middle line) or of the 32 raw key bytes.
// Null when the text is not an Ed25519 public key; *problem then says why.
UpdateKey parseUpdateKey(const std::string& text, std::string* problem);

// What precedes the installer's bytes in the signed message.
std::string signedMessagePrefix(const std::string& offeredVersion);

// What precedes the release notes' bytes in their signed message.
std::string signedNotesPrefix(const std::string& offeredVersion);

// Whether signature is key's Ed25519 signature of message.
bool verifyUpdateSignature(EVP_PKEY* key, const unsigned char* message, size_t size,
                           const std::string& signature);
