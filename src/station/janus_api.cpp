/*
 * Builds the JSON bodies the station posts to a Janus server and judges the text that comes back.
 * Every body carries a transaction string, and parseReply refuses a reply whose transaction
 * differs, so a reply is never taken for another request's answer. Session and handle ids come
 * back in data.id; the streaming plugin answers under plugindata.data, where an error_code makes a
 * plugin error and a stream object gives the ports the server chose.
 */
#include "station/janus_api.h"

#include <nlohmann/json.hpp>

namespace janus {

namespace {

using nlohmann::json;

// nlohmann's object keeps its keys sorted, so kind "create" with transaction "lc1" gives
// {"janus":"create","transaction":"lc1"}.
std::string request(const char* kind, const std::string& transaction) {
    return json{{"janus", kind}, {"transaction", transaction}}.dump();
}

std::string message(const std::string& transaction, json body) {
    return json{{"janus", "message"}, {"transaction", transaction}, {"body", std::move(body)}}.dump();
}

// Reads a port: a value that is missing, not an integer or outside 1..65535 reads as 0, so 70000
// and -5 both give 0, and 0 means no port.
int intOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    const int64_t v = it->get<int64_t>();
    return v > 0 && v <= 65535 ? static_cast<int>(v) : 0;
}

std::string textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "ports" list of a created mountpoint, each entry with its type.
void readPorts(const json& stream, MountpointPorts& ports) {
    const auto list = stream.find("ports");
    if (list == stream.end() || !list->is_array()) return;
    for (const json& entry : *list) {
        if (!entry.is_object()) continue;
        const std::string type = textOf(entry, "type");
        // An entry is taken only while that type's port is still 0, so the first readable video
        // and audio ports win; a video entry with an unreadable port lets a later one fill it. The
        // RTCP port comes from the same entry as the video port.
        if (type == "video" && ports.video == 0) {
            ports.video = intOf(entry, "port");
            ports.videoRtcp = intOf(entry, "rtcp_port");
        } else if (type == "audio" && ports.audio == 0) {
            ports.audio = intOf(entry, "port");
        }
    }
}

}  // namespace

std::string createSessionRequest(const std::string& transaction) {
    return request("create", transaction);
}

std::string attachStreamingRequest(const std::string& transaction) {
    return json{{"janus", "attach"}, {"plugin", "janus.plugin.streaming"}, {"transaction", transaction}}
        .dump();
}

std::string keepaliveRequest(const std::string& transaction) {
    return request("keepalive", transaction);
}

std::string destroySessionRequest(const std::string& transaction) {
    return request("destroy", transaction);
}

std::string createMountpointRequest(const std::string& transaction, const Mountpoint& mountpoint) {
    // Port 0: the server picks free ports and reports them. The video stream's RTCP port lets
    // the server pass its viewers' key-frame requests back to the station.
    json video = {{"type", "video"},
                  {"mid", "v"},
                  {"port", 0},
                  {"rtcpport", 0},
                  {"pt", mountpoint.videoPayloadType},
                  {"codec", "h264"},
                  {"fmtp", "profile-level-id=42e01f;packetization-mode=1"}};
    json media = json::array({video});
    // Video is always the first stream; audio is added only when the mountpoint asks for it.
    if (mountpoint.audio)
        media.push_back({{"type", "audio"},
                         {"mid", "a"},
                         {"port", 0},
                         {"pt", mountpoint.audioPayloadType},
                         {"codec", "opus"},
                         {"fmtp", "sprop-stereo=1"}});
    json body = {{"request", "create"}, {"type", "rtp"},
                 {"id", mountpoint.id}, {"description", mountpoint.description},
                 {"permanent", false},  {"media", media},
                 {"is_private", true}};
    // Empty optional values are left out of the body instead of being sent as empty strings.
    if (!mountpoint.pin.empty()) body["pin"] = mountpoint.pin;
    if (!mountpoint.secret.empty()) body["secret"] = mountpoint.secret;
    if (!mountpoint.adminKey.empty()) body["admin_key"] = mountpoint.adminKey;
    return message(transaction, std::move(body));
}

std::string destroyMountpointRequest(const std::string& transaction, uint64_t id, const std::string& secret) {
    json body = {{"request", "destroy"}, {"id", id}, {"permanent", false}};
    if (!secret.empty()) body["secret"] = secret;
    return message(transaction, std::move(body));
}

Reply parseReply(const std::string& text, const std::string& transaction) {
    Reply reply;
    // Parsing without exceptions: bad text gives a discarded value instead of throwing.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        reply.reason = "the reply is not a JSON object";
        return reply;
    }
    // A missing transaction reads as "", which differs from any nonempty transaction.
    if (textOf(doc, "transaction") != transaction) {
        reply.reason = "the reply answers another request";
        return reply;
    }
    const std::string kind = textOf(doc, "janus");
    if (kind == "error") {
        reply.kind = Reply::Kind::Error;
        const auto error = doc.find("error");
        if (error != doc.end() && error->is_object()) {
            const auto code = error->find("code");
            // code stays 0 when the error carries no integer code.
            if (code != error->end() && code->is_number_integer()) reply.code = code->get<int>();
            reply.reason = textOf(*error, "reason");
        }
        return reply;
    }
    // An "ack" is treated the same as "success".
    if (kind != "success" && kind != "ack") {
        reply.reason = kind.empty() ? "the reply has no kind" : "unexpected reply \"" + kind + "\"";
        return reply;
    }
    reply.kind = Reply::Kind::Success;
    const auto data = doc.find("data");
    if (data != doc.end() && data->is_object()) {
        const auto id = data->find("id");
        // Only an unsigned integer id is kept; any other id leaves 0, which the client treats as
        // no session or handle.
        if (id != data->end() && id->is_number_unsigned()) reply.id = id->get<uint64_t>();
    }
    const auto plugin = doc.find("plugindata");
    // A reply without plugindata ends here as plain success.
    if (plugin == doc.end() || !plugin->is_object()) return reply;
    const auto pluginData = plugin->find("data");
    // Plugindata without a data object turns an otherwise successful reply into Malformed.
    if (pluginData == plugin->end() || !pluginData->is_object()) {
        reply.kind = Reply::Kind::Malformed;
        reply.reason = "the plugin's reply has no data";
        return reply;
    }
    const auto code = pluginData->find("error_code");
    // The presence of error_code decides, whatever its type; a code that is not an integer is
    // reported as -1.
    if (code != pluginData->end()) {
        reply.kind = Reply::Kind::PluginError;
        reply.code = code->is_number_integer() ? code->get<int>() : -1;
        reply.reason = textOf(*pluginData, "error");
        return reply;
    }
    const auto stream = pluginData->find("stream");
    // The ports stay 0 when the answer has no stream object.
    if (stream != pluginData->end() && stream->is_object()) readPorts(*stream, reply.ports);
    return reply;
}

}  // namespace janus
