// The requests the station makes of a Janus server's HTTP API and what it reads from the replies:
// a session, the streaming plugin's handle, and a mountpoint of type RTP created and destroyed at
// run time. No sockets here: bodies out, reply texts in (janus_client.h sends them).
#pragma once

#include <cstdint>
#include <string>

namespace janus {

// Janus's own code for a session it does not know (it restarted, or the session timed out).
constexpr int kNoSuchSession = 458;
// The streaming plugin's code for a mountpoint id that is taken.
constexpr int kMountpointExists = 456;

// What a mountpoint is made with. The pin is what its viewers must give; the secret destroys it.
struct Mountpoint {
    uint64_t id = 0;
    std::string description;
    std::string pin;       // empty: none
    std::string secret;    // empty: none
    std::string adminKey;  // the plugin's admin key when the server has one; never logged
    int videoPayloadType = 96;
    int audioPayloadType = 111;
    bool audio = true;
};

// The ports the server chose for a mountpoint.
struct MountpointPorts {
    int video = 0;
    int videoRtcp = 0;
    int audio = 0;
};

struct Reply {
    enum class Kind {
        Success,      // "success" (and "ack")
        Error,        // "error": code and reason set
        PluginError,  // a plugin answered with error_code: code and reason set
        Malformed,    // not JSON, not an object, or not an answer to the transaction
    };
    Kind kind = Kind::Malformed;
    int code = 0;
    std::string reason;
    uint64_t id = 0;        // data.id: a new session or handle
    MountpointPorts ports;  // the streaming plugin's "created" answer
    bool ok() const { return kind == Kind::Success; }
};

std::string createSessionRequest(const std::string& transaction);
std::string attachStreamingRequest(const std::string& transaction);
std::string keepaliveRequest(const std::string& transaction);
std::string destroySessionRequest(const std::string& transaction);
std::string createMountpointRequest(const std::string& transaction, const Mountpoint& mountpoint);
std::string destroyMountpointRequest(const std::string& transaction, uint64_t id, const std::string& secret);

// Reads a reply to the request with this transaction. Replies are bounded by the caller; any
// text is accepted here and judged, never thrown on.
Reply parseReply(const std::string& body, const std::string& transaction);

}  // namespace janus
