/*
 * Turns the updateKey setting into an OpenSSL Ed25519 public key and checks detached signatures
 * with it. parseUpdateKey accepts PEM text, or base64 that decodes either to 32 raw key bytes or
 * to one DER public key. Every path ends in onlyEd25519, which rejects other key types and writes
 * the reason to *problem. The prefix helpers build the bytes that precede the signed content, so a
 * caller verifies over prefix plus content, using the same version text for both.
 */
#include "station/update_signature.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <vector>

#include "station/version_compare.h"

namespace {

constexpr size_t kRawKeySize = 32;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Standard base64 without white space; false on any other character or a bad length.
bool decodeBase64(const std::string& text, std::vector<unsigned char>* bytes) {
    std::string compact;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    }
    if (compact.empty() || compact.size() % 4 != 0) return false;
    for (size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        // '=' is accepted only in the last two positions; anywhere else it fails like any other
        // foreign character.
        const bool padding = c == '=' && i + 2 >= compact.size();
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !padding) return false;
    }
    bytes->assign(compact.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(bytes->data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t size = static_cast<size_t>(n);
    // The size is 3 bytes per 4 characters minus the padding. For example, 32 raw key bytes are 44
    // characters ending in one '=': they decode to 33 bytes, and the loop cuts that back to 32.
    for (size_t i = compact.size(); i > 0 && compact[i - 1] == '='; --i) --size;
    bytes->resize(size);
    return true;
}

UpdateKey onlyEd25519(UpdateKey key, std::string* problem) {
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        *problem = "the key is not an Ed25519 key";
        return nullptr;
    }
    if (!key) *problem = "the key cannot be read";
    return key;
}

}  // namespace

UpdateKey parseUpdateKey(const std::string& text, std::string* problem) {
    std::string ignored;
    if (problem == nullptr) problem = &ignored;
    // trimmedVersion serves as a plain trim here, so empty or all-white text reports that no key
    // is configured rather than a parse failure.
    if (trimmedVersion(text).empty()) {
        *problem = "no key is configured";
        return nullptr;
    }
    if (text.find("-----BEGIN") != std::string::npos) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        return onlyEd25519(UpdateKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)), problem);
    }
    std::vector<unsigned char> bytes;
    if (!decodeBase64(text, &bytes)) {
        *problem = "the key is neither PEM nor base64";
        return nullptr;
    }
    if (bytes.size() == kRawKeySize) {
        return onlyEd25519(
            UpdateKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size())),
            problem);
    }
    const unsigned char* der = bytes.data();
    UpdateKey key(d2i_PUBKEY(nullptr, &der, static_cast<long>(bytes.size())));
    // d2i_PUBKEY advances der past what it read. If bytes remain after it, the decoded text held
    // more than one structure and is refused.
    if (key && der != bytes.data() + bytes.size()) key.reset();  // trailing bytes: not one key
    return onlyEd25519(std::move(key), problem);
}

std::string signedMessagePrefix(const std::string& offeredVersion) {
    // Example: " 1.8.9\r\n" gives "1.8.9\n", and the notes prefix for the same text is "release
    // notes 1.8.9\n".
    return trimmedVersion(offeredVersion) + "\n";
}

std::string signedNotesPrefix(const std::string& offeredVersion) {
    return "release notes " + trimmedVersion(offeredVersion) + "\n";
}

bool verifyUpdateSignature(EVP_PKEY* key, const unsigned char* message, size_t size,
                           const std::string& signature) {
    // Any size other than 64 is refused before OpenSSL is touched. Ed25519 is verified in one shot
    // with no digest given, which is how OpenSSL verifies this key type.
    if (key == nullptr || signature.size() != kUpdateSignatureSize) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), message, size) == 1;
}
