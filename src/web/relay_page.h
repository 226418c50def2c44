// The relay page: a page in the web root (h5/relay/relay.html) that plays the station's stream
// from a Janus server with Janus's own JavaScript client, for audiences one PC cannot serve. The
// server, the mountpoint and its pin travel in the URL's fragment, which the browser never sends
// to any server (so the pin stays out of logs, and the renderer's web server, which refuses
// web-root URLs with a query, serves the page as it is).
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kRelayPagePath = "/h5/relay/relay.html";
// Where Debian's libjs-janus-gateway and libjs-webrtc-adapter put the client and its shim.
constexpr const char* kJanusScriptSource = "/usr/share/javascript/janus-gateway/janus.js";
constexpr const char* kAdapterScriptSource = "/usr/share/javascript/webrtc-adapter/adapter.js";

// "http://" + webHost + kRelayPagePath + "#server=<janusUrl, percent-encoded>&id=<id>&pin=<pin>".
std::string formatRelayViewUrl(const std::string& webHost, const std::string& janusUrl, uint64_t id,
                               const std::string& pin);

// Percent-encodes all but RFC 3986's unreserved characters.
std::string percentEncode(const std::string& text);

// Copies janus.js and adapter.js next to the relay page in webDir ("./web"), from the Debian
// packages' files (or other sources, for tests). False with *problem set when one cannot be copied.
bool installRelayScripts(const std::string& webDir, std::string* problem,
                         const std::string& janusSource = kJanusScriptSource,
                         const std::string& adapterSource = kAdapterScriptSource);
