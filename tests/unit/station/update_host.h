// The update check's surroundings in a test: an Ed25519 key pair made here, an update host on
// 127.0.0.1 that serves files by path, a run directory, and a stand-in installer (a shell script)
// that records in a marker file that it ran.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "net/loopback_http_server.h"
#include "station/update_signature.h"

class TestKeyPair {
  public:
    TestKeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    EVP_PKEY* get() const { return key_.get(); }

    std::string publicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_.get());
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(n));
        BIO_free(bio);
        return pem;
    }
    std::string publicRaw() const {
        std::string raw(32, '\0');
        size_t n = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(&raw[0]), &n);
        return raw;
    }
    std::string sign(const std::string& message) const {
        std::string sig(64, '\0');
        size_t n = sig.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The signature file of the release: version line, then the installer's bytes.
    std::string signRelease(const std::string& version, const std::string& installer) const {
        return sign(version + "\n" + installer);
    }

  private:
    UpdateKey key_;
};

inline std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline std::string httpOk(const std::string& body, int status = 200, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// Serves the answer stored for each request target ("/lumacast/..." or a proxy's absolute URL);
// 404 for anything else.
class UpdateHost {
  public:
    UpdateHost()
        : server_([this](const std::string& request) {
              const std::string target = requestTarget(request);
              std::lock_guard<std::mutex> lock(mutex_);
              auto it = answers_.find(target);
              if (it == answers_.end()) return std::vector<std::string>{httpOk("not found", 404)};
              return it->second;
          }) {}

    void set(const std::string& name, std::vector<std::string> pieces) {
        setTarget("/lumacast/" + name, pieces);
    }
    void setTarget(const std::string& target, std::vector<std::string> pieces) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[target] = std::move(pieces);
    }
    void file(const std::string& name, const std::string& body) { set(name, {httpOk(body)}); }
    void remove(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.erase("/lumacast/" + name);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> requests() { return server_.requests(); }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const std::string& r : server_.requests()) out.push_back(requestTarget(r));
        return out;
    }

    static std::string requestTarget(const std::string& request) {
        const size_t a = request.find(' ');
        const size_t b = request.find(' ', a + 1);
        return a == std::string::npos || b == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> answers_;
    LoopbackHttpServer server_;  // last: it stops before the answers go away
};

// A fresh directory below the test's working directory, removed at the end.
class TempDir {
  public:
    TempDir() {
        char templ[] = "update-test-XXXXXX";
        char* made = mkdtemp(templ);
        char cwd[4096];
        path_ = std::string(getcwd(cwd, sizeof cwd)) + "/" + (made ? made : "");
    }
    ~TempDir() { [[maybe_unused]] int r = std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stand-in installer: appends one line with its arguments to the marker file.
inline std::string standInInstaller(const std::string& marker, size_t padding = 0) {
    return "#!/bin/sh\necho \"ran $#\" >> '" + marker + "'\nexit 0\n# " + std::string(padding, 'x') + "\n";
}

// Whether the marker appears within the time (a started installer is not waited for).
inline bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
