/*
 * Talks to one Janus server through a single reused libcurl handle. open creates a session and
 * then attaches the streaming plugin, storing both ids; sessionPath and handlePath turn them into
 * URL paths, so keepalive needs an open session and the mountpoint calls need the handle as well.
 * post sends each request with a fresh transaction and maps the parsed reply into a JanusResult
 * carrying ok, sessionGone and a reason.
 */
#include "station/janus_client.h"

#include <mutex>

namespace {

// curl_global_init is not thread-safe and must run before any handle is made, so it runs once for
// the whole process.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ReplySink {
    std::string body;
    bool tooLong = false;
};

size_t writeReply(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    // Returning less than the offered size makes libcurl stop with a write error; tooLong tells
    // post the real cause.
    if (sink->body.size() + n > JanusClient::kMaxReply) {
        sink->tooLong = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, n);
    return n;
}

int stopCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    // A nonzero return aborts the transfer, which is how setting the stop flag ends a request in
    // progress.
    return stop != nullptr && stop->load() ? 1 : 0;
}

}  // namespace

JanusClient::JanusClient(std::string baseUrl, const std::atomic<bool>* stop)
    : baseUrl_(std::move(baseUrl)), stop_(stop) {
    while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
    initCurlOnce();
    // If curl_easy_init fails, curl_ stays null and every post reports "no HTTP client".
    curl_.reset(curl_easy_init());
}

std::string JanusClient::nextTransaction() {
    // Transactions run "lc1", "lc2" and so on per client, and each reply must echo the one just
    // sent.
    return "lc" + std::to_string(++transactions_);
}

std::string JanusClient::sessionPath() const {
    return "/" + std::to_string(session_);
}

std::string JanusClient::handlePath() const {
    // Session 12 with handle 34 gives "/12/34".
    return sessionPath() + "/" + std::to_string(handle_);
}

JanusResult JanusClient::post(const std::string& path, const std::string& body,
                              const std::string& transaction) {
    JanusResult result;
    if (!curl_) {
        result.why = "no HTTP client";
        return result;
    }
    CURL* c = curl_.get();
    // Clears the previous request's options while the handle keeps its connections for reuse.
    curl_easy_reset(c);
    const std::string url = baseUrl_ + path;
    ReplySink sink;
    // The header list must outlive curl_easy_perform, so it is freed only after that call.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs must not use signals in a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopCheck);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop_));
    // Without this the transfer-info callback, and with it the stop check, is never called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(c);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Checked before the curl code, because a cut-off reply also shows up as a write error.
    if (sink.tooLong) {
        result.why = "its reply is too long";
        return result;
    }
    if (code != CURLE_OK) {
        result.why = curl_easy_strerror(code);
        return result;
    }
    if (status != 200) {
        result.why = "HTTP status " + std::to_string(status);
        return result;
    }
    result.reply = janus::parseReply(sink.body, transaction);
    switch (result.reply.kind) {
        case janus::Reply::Kind::Success:
            result.ok = true;
            break;
        case janus::Reply::Kind::Error:
            // Only a top-level error with the unknown-session code sets sessionGone; plugin errors
            // never do.
            result.sessionGone = result.reply.code == janus::kNoSuchSession;
            result.why = "error " + std::to_string(result.reply.code) + ": " + result.reply.reason;
            break;
        case janus::Reply::Kind::PluginError:
            result.why = "the streaming plugin refused (" + std::to_string(result.reply.code) +
                         "): " + result.reply.reason;
            break;
        case janus::Reply::Kind::Malformed:
            result.why = "unreadable reply: " + result.reply.reason;
            break;
    }
    return result;
}

JanusResult JanusClient::open() {
    // The old ids are dropped first, so a failed open leaves isOpen() false.
    forget();
    std::string t = nextTransaction();
    JanusResult r = post("", janus::createSessionRequest(t), t);
    if (!r.ok) return r;
    if (r.reply.id == 0) {
        r.ok = false;
        r.why = "the server gave no session";
        return r;
    }
    session_ = r.reply.id;
    t = nextTransaction();
    r = post(sessionPath(), janus::attachStreamingRequest(t), t);
    if (r.ok && r.reply.id == 0) {
        r.ok = false;
        r.why = "the server gave no plugin handle";
    }
    if (!r.ok) {
        if (r.reply.kind == janus::Reply::Kind::Error && !r.sessionGone)
            r.why = "the streaming plugin is not available (" + r.why + ")";
        // Clearing the session keeps isOpen() false after a failed attach.
        session_ = 0;
        return r;
    }
    handle_ = r.reply.id;
    return r;
}

JanusResult JanusClient::keepalive() {
    const std::string t = nextTransaction();
    return post(sessionPath(), janus::keepaliveRequest(t), t);
}

JanusResult JanusClient::createMountpoint(const janus::Mountpoint& mountpoint) {
    const std::string t = nextTransaction();
    JanusResult r = post(handlePath(), janus::createMountpointRequest(t, mountpoint), t);
    // A create answer without a video port counts as failure even though the server reported
    // success.
    if (r.ok && r.reply.ports.video == 0) {
        r.ok = false;
        r.why = "the server reported no video port for the mountpoint";
    }
    return r;
}

JanusResult JanusClient::destroyMountpoint(uint64_t id, const std::string& secret) {
    const std::string t = nextTransaction();
    return post(handlePath(), janus::destroyMountpointRequest(t, id, secret), t);
}

void JanusClient::close() {
    if (session_ == 0) return;
    const std::string t = nextTransaction();
    // The reply is not looked at; the ids are forgotten whatever the outcome.
    post(sessionPath(), janus::destroySessionRequest(t), t);
    forget();
}
