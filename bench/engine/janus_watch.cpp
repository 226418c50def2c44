/*
 * Runs the viewer's side of a Janus session over HTTP. call() sends each request through one
 * libcurl handle that lives for the whole program and parses the reply as JSON. transaction()
 * gives each request its own transaction string. newId() reads the id from a success reply.
 * janusWatch creates the session, attaches the streaming plugin, sends watch, then long-polls the
 * session until an offer or a refusal arrives. janusStart and janusDestroy reuse the session and
 * handle that janusWatch stored in JanusWatch. The handle and the transaction counter are static,
 * so every call shares them.
 */
#include "janus_watch.h"

#include <curl/curl.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// This is libcurl's write callback, and it caps the reply at 1 MiB. Returning 0 instead of
// size*count makes curl abort with a write error, and call() then returns discarded. For example,
// 1,048,000 bytes held plus a 1,000-byte chunk is 1,049,000, which is over 1,048,576, so the
// transfer stops.
size_t append(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * count > (1u << 20)) return 0;
    body->append(data, size * count);
    return size * count;
}

// One request: a POST of body, or a GET when body is empty. The reply as JSON (discarded on
// failure).
json call(const std::string& url, const std::string& body, long timeoutMs) {
    // One handle for the program's life: its connection is reused from request to request.
    static CURL* curl = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_easy_init();
    }();
    // Resetting clears the previous request's options, such as POSTFIELDS, so a following GET does
    // not reuse them; the open connection is kept.
    curl_easy_reset(curl);
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Time-outs then work without signals, which matters because other threads run in the process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // With an empty body no POST fields are set, so the request stays a GET, which the event long
    // poll needs.
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) return json::value_t::discarded;
    // Parsing without exceptions turns malformed JSON into discarded instead of throwing.
    return json::parse(reply, nullptr, false);
}

std::string transaction() {
    static uint64_t next = 0;
    // The first call returns "lv1".
    return "lv" + std::to_string(++next);
}

// A "success" reply's data.id, or 0.
uint64_t newId(const json& reply) {
    // value() gives "" when "janus" is missing, so a reply without it counts as failure.
    if (!reply.is_object() || reply.value("janus", "") != "success") return 0;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return 0;
    return data->value("id", uint64_t{0});
}

}  // namespace

const char* janusWatch(const std::string& url, uint64_t mountpoint, const std::string& pin,
                       double waitSeconds, JanusWatch& out, std::string* detail) {
    json reply = call(url, json{{"janus", "create"}, {"transaction", transaction()}}.dump(), 5000);
    out.session = newId(reply);
    if (out.session == 0) {
        if (detail) *detail = reply.is_discarded() ? "no reply" : reply.dump();
        return "create";
    }
    const std::string sessionUrl = url + "/" + std::to_string(out.session);
    reply =
        call(sessionUrl,
             json{{"janus", "attach"}, {"plugin", "janus.plugin.streaming"}, {"transaction", transaction()}}
                 .dump(),
             5000);
    out.handle = newId(reply);
    if (out.handle == 0) {
        if (detail) *detail = reply.is_discarded() ? "no reply" : reply.dump();
        return "attach";
    }
    json body = {{"request", "watch"}, {"id", mountpoint}};
    if (!pin.empty()) body["pin"] = pin;
    reply = call(sessionUrl + "/" + std::to_string(out.handle),
                 json{{"janus", "message"}, {"transaction", transaction()}, {"body", body}}.dump(), 5000);
    // The ack only confirms receipt; the offer itself arrives later as a poll event.
    if (!reply.is_object() || reply.value("janus", "") != "ack") {
        if (detail) *detail = reply.is_discarded() ? "no reply" : reply.dump();
        return "watch";
    }
    // The offer comes as an event of the session's long poll.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(waitSeconds * 1000));
    // Each poll may block for up to 10 s, so the loop can finish up to one poll after the
    // deadline: with waitSeconds 10, a poll started at 9.9 s may return at 19.9 s.
    while (std::chrono::steady_clock::now() < end) {
        const json event = call(sessionUrl + "?maxev=1", std::string(), 10000);
        // A failed or timed-out poll yields discarded, which is not an object, so the loop polls
        // again.
        if (!event.is_object()) continue;
        const auto jsep = event.find("jsep");
        if (jsep != event.end() && jsep->is_object() && jsep->value("type", "") == "offer") {
            out.offer = jsep->value("sdp", "");
            return out.offer.empty() ? "empty offer" : nullptr;
        }
        const auto plugin = event.find("plugindata");
        // An error_code inside plugindata.data means the plugin refused the watch request.
        if (plugin != event.end() && plugin->is_object() && plugin->contains("data") &&
            (*plugin)["data"].is_object() && (*plugin)["data"].contains("error_code")) {
            if (detail) *detail = event.dump();
            return "watch refused";
        }
    }
    return "no offer";
}

const char* janusStart(const std::string& url, const JanusWatch& watch, const std::string& answer,
                       std::string* detail) {
    const json reply = call(url + "/" + std::to_string(watch.session) + "/" + std::to_string(watch.handle),
                            json{{"janus", "message"},
                                 {"transaction", transaction()},
                                 {"body", {{"request", "start"}}},
                                 {"jsep", {{"type", "answer"}, {"sdp", answer}}}}
                                .dump(),
                            5000);
    if (!reply.is_object() || reply.value("janus", "") != "ack") {
        if (detail) *detail = reply.is_discarded() ? "no reply" : reply.dump();
        return "start";
    }
    return nullptr;
}

void janusDestroy(const std::string& url, const JanusWatch& watch) {
    // A session id of 0 means create never succeeded, so there is nothing to end.
    if (watch.session == 0) return;
    call(url + "/" + std::to_string(watch.session),
         json{{"janus", "destroy"}, {"transaction", transaction()}}.dump(), 3000);
}
