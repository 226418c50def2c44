/*
 * Publishes the station's stream to a list of relay servers, with one thread per server. start
 * gives each Relay a thread running run. run repeats bringUp (open a session, create the shared
 * mountpoint, resolve the host, ask the engine for a feed to the returned ports), then sends
 * keepalives until one fails; the relay is then torn down and the cycle starts again with a
 * doubling retry delay. report keeps each relay's up flag and says each change once. stop raises
 * stopping_ and abort_ and joins every thread, and only then removes feeds, destroys mountpoints
 * and closes sessions from the calling thread.
 */
#include "station/relay_publisher.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "base/rill_comma_list.h"
#include "station/janus_client.h"

// State of one server. While running, only its own thread uses it, except up, which upCount reads
// from other threads. stop uses the rest only after the join.
struct RelayPublisher::Relay {
    // The client is given the publisher's abort flag, which stop raises to cut its requests short.
    explicit Relay(std::string u, const std::atomic<bool>* abort) : url(std::move(u)), client(url, abort) {}
    std::string url;
    JanusClient client;
    std::thread thread;
    bool mountpoint = false;  // made on the server in this session
    int32_t feed = -1;        // the engine's feed to it
    std::atomic<bool> up{false};
    bool saidDown = false;  // the console has said why it is not fed, since it last was
};

namespace {

// Strips spaces and tabs at both ends only; a text made only of those gives an empty string, which
// relayUrls drops.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The first IPv4 address of host; empty when it has none.
std::string resolveIPv4(const std::string& host) {
    // Only the first IPv4 result is used; fixing the socket type keeps getaddrinfo from listing
    // the same address once per socket type.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

}  // namespace

std::vector<std::string> relayUrls(const std::string& setting) {
    std::vector<std::string> urls;
    // Each piece is trimmed and kept only if something is left, so the URLs stay in the order of
    // the setting.
    for (const std::string& piece : rill_split_commas(setting.c_str())) {
        std::string url = trimmed(piece);
        if (!url.empty()) urls.push_back(std::move(url));
    }
    return urls;
}

std::string relayHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') return std::string();  // IPv6: not served
    return authority.substr(0, authority.find(':'));
}

std::string relayRandomText(size_t length) {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    // Bytes are drawn 32 at a time until length characters are kept; a failed RAND_bytes call just
    // draws again.
    while (text.size() < length) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) continue;
        // 248 = 4 * 62: values above it would favour the first letters.
        for (unsigned char b : bytes)
            if (b < 248 && text.size() < length) text.push_back(kAlphabet[b % 62]);
    }
    return text;
}

// Keeps the low 31 bits of a random 32-bit value and draws again while they are all zero, so the
// id lies in 1 .. 2^31 - 1; value starts at 0, so at least one draw is made.
uint64_t relayRandomId() {
    uint32_t value = 0;
    while ((value & 0x7FFFFFFF) == 0) RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value & 0x7FFFFFFF;
}

RelayPublisher::RelayPublisher(std::vector<std::string> urls, janus::Mountpoint mountpoint,
                               RelayEngine engine, RelayListener* listener, RelayTimings timings)
    : mountpoint_(std::move(mountpoint)), engine_(std::move(engine)), listener_(listener), timings_(timings) {
    // Relays are held by pointer, so the Relay each thread captures in start keeps its address.
    for (std::string& url : urls) relays_.push_back(std::make_unique<Relay>(std::move(url), &abort_));
}

RelayPublisher::~RelayPublisher() {
    stop();
}

void RelayPublisher::start() {
    if (started_) return;
    started_ = true;
    for (auto& relay : relays_) {
        Relay* r = relay.get();
        r->thread = std::thread([this, r] { run(*r); });
    }
}

size_t RelayPublisher::upCount() const {
    return static_cast<size_t>(
        std::count_if(relays_.begin(), relays_.end(), [](const auto& r) { return r->up.load(); }));
}

bool RelayPublisher::wait(int64_t ms) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    waitCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
    return !stopping_.load();
}

// up is swapped first, so upCount sees the new state even when nothing is said. A repeated up is
// silent. After a down, only the first down is said until the relay is up again, which clears
// saidDown.
void RelayPublisher::report(Relay& relay, bool up, const std::string& text) {
    const bool wasUp = relay.up.exchange(up);
    if (up) {
        relay.saidDown = false;
        if (wasUp) return;
        consolePrint("relay %s: fed (mountpoint %llu)", relay.url.c_str(),
                     static_cast<unsigned long long>(mountpoint_.id));
    } else {
        // Once per outage: the retries that follow say nothing more.
        if (relay.saidDown) return;
        relay.saidDown = true;
        // The reason may quote the server's own words: outside text.
        consolePrint("relay %s: not fed: %s; trying again in the background", relay.url.c_str(),
                     rill_printable(text.c_str()).c_str());
    }
    if (listener_ != nullptr) listener_->onRelayStatus(relay.url, up, text);
}

bool RelayPublisher::bringUp(Relay& relay, std::string* why) {
    // A session kept from an earlier attempt is reused; a new one is opened only when the client
    // holds none.
    if (!relay.client.isOpen()) {
        const JanusResult opened = relay.client.open();
        if (!opened.ok) {
            *why = "cannot open a session: " + opened.why;
            return false;
        }
    }
    JanusResult made = relay.client.createMountpoint(mountpoint_);
    if (!made.ok && made.reply.kind == janus::Reply::Kind::PluginError &&
        made.reply.code == janus::kMountpointExists) {
        // Ours, from a session the server dropped while it kept running: made again, so that
        // the ports are known.
        relay.client.destroyMountpoint(mountpoint_.id, mountpoint_.secret);
        made = relay.client.createMountpoint(mountpoint_);
    }
    if (!made.ok) {
        // A session the server no longer knows is forgotten, so the next attempt opens a new one
        // instead of reusing it.
        if (made.sessionGone) relay.client.forget();
        *why = "cannot create the mountpoint: " + made.why;
        return false;
    }
    // Set before the host lookup and the feed, so stop still destroys the mountpoint on the server
    // when those later steps fail.
    relay.mountpoint = true;
    RillRelayTarget target;
    target.address = resolveIPv4(relayHost(relay.url));
    target.videoPort = made.reply.ports.video;
    target.videoRtcpPort = made.reply.ports.videoRtcp;
    target.audioPort = made.reply.ports.audio;
    target.videoPayloadType = static_cast<uint8_t>(mountpoint_.videoPayloadType);
    target.audioPayloadType = static_cast<uint8_t>(mountpoint_.audioPayloadType);
    if (target.address.empty()) {
        *why = "its host has no IPv4 address";
        return false;
    }
    // Without an addFeed function the feed stays -1 and the attempt fails.
    relay.feed = engine_.addFeed ? engine_.addFeed(target) : -1;
    if (relay.feed < 0) {
        *why = "the station cannot open a feed to " + target.address;
        return false;
    }
    return true;
}

void RelayPublisher::takeDown(Relay& relay) {
    if (relay.feed >= 0 && engine_.removeFeed) engine_.removeFeed(relay.feed);
    relay.feed = -1;
}

void RelayPublisher::run(Relay& relay) {
    // With the default timings, successive failures wait 1000, 2000, 4000, 8000 and 16000 ms, then
    // 30000 ms every time after; a success resets the delay to the first value.
    int64_t retryMs = timings_.firstRetryMs;
    while (!stopping_.load()) {
        std::string why;
        if (!bringUp(relay, &why)) {
            takeDown(relay);
            // A failure caused by stop cutting a request short is not reported as an outage.
            if (stopping_.load()) break;
            report(relay, false, why);
            if (!wait(retryMs)) break;
            retryMs = std::min(retryMs * 2, timings_.maxRetryMs);
            continue;
        }
        retryMs = timings_.firstRetryMs;
        report(relay, true, std::string());
        // Fed: the keepalives tell whether the server still knows the session.
        while (wait(timings_.keepaliveMs)) {
            const JanusResult alive = relay.client.keepalive();
            if (alive.ok) continue;
            if (stopping_.load()) break;
            // The lost session took the mountpoint with it. So the feed is removed, mountpoint is
            // cleared (stop will not try to destroy it), and the session is forgotten (the next
            // bringUp opens a new one).
            takeDown(relay);
            relay.mountpoint = false;
            relay.client.forget();
            report(relay, false,
                   alive.sessionGone ? "the server forgot the session (restarted?)" : alive.why);
            break;
        }
    }
}

void RelayPublisher::stop() {
    // Only the first stop after start does the work; the destructor's call then returns here.
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under waitMutex_, so a thread that has checked the predicate but not yet slept in
        // wait cannot miss the notify.
        stopping_ = true;
    }
    abort_ = true;
    waitCv_.notify_all();
    for (auto& relay : relays_)
        if (relay->thread.joinable()) relay->thread.join();
    // Cleared after the joins: the destroy and close requests below go through the same clients,
    // which hold this flag.
    abort_ = false;
    for (auto& relay : relays_) {
        takeDown(*relay);
        // Only a mountpoint made in the current session is destroyed, and only while that session
        // is still open.
        if (relay->mountpoint && relay->client.isOpen())
            relay->client.destroyMountpoint(mountpoint_.id, mountpoint_.secret);
        relay->mountpoint = false;
        relay->client.close();
        relay->up = false;
    }
}
