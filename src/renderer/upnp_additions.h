// Calls this program adds beside the pupnp device API: the device UUID, the application ID and
// the controller authorization registry, plus the library start on the interface that owns an
// address and the matching finish. pupnp itself is not changed.
#pragma once

#include <cstddef>

// Start results of UpnpLayerInit beside pupnp's own codes (the receiver service shows them as
// its status codes 104 and 105).
constexpr int UPNP_LAYER_E_NO_INTERFACE = -2;  // no usable interface owns the requested address
constexpr int UPNP_LAYER_E_WEB_SERVER = -3;    // the web server cannot bind or listen on its port

// Starts pupnp with UpnpInit2 on the interface that owns address (dotted IPv4). A null or empty
// address lets pupnp take the first interface that is up, not loopback and multicast-capable.
// On success a fresh device UUID is made and the authorization registry is emptied.
// Returns 0, UPNP_LAYER_E_NO_INTERFACE, UPNP_LAYER_E_WEB_SERVER or another pupnp error code;
// on failure the library is finished again, except for UPNP_E_INIT (already started), which
// leaves the running library alone.
int UpnpLayerInit(const char* address, unsigned short port);
// UpnpFinish, then forgets the device UUID and every authorization.
int UpnpLayerFinish();

// Copies the device UUID (36 characters, no "uuid:" prefix, the same between init and finish)
// into buffer, cut to size - 1. Returns 0, UPNP_E_FINISH (-116) with an empty text when the
// library is not started, or UPNP_E_BUFFER_TOO_SMALL (-106) when the text was cut.
int UpnpGetUuid(char* buffer, std::size_t size);
// Keeps a copy of the application ID (at most 63 characters). Returns 0.
int UpnpSetAppID(const char* appId);
// Copy of the application ID last set (empty before).
int UpnpGetAppID(char* buffer, std::size_t size);
// Records a controller address with an enable value: 1 authorizes, 0 withdraws, other values are
// kept but do not authorize. Returns 1 when recorded, 0 when refused (not a dotted IPv4 text, or
// the registry is full).
int UpnpSetAuthorizationToken(const char* address, int enable);
// 1 when the dotted IPv4 address is recorded with enable 1, else 0.
int UpnpCheckAuthorization(const char* address);

namespace renderer {

// What init and finish do to the additions, without touching pupnp (also used by tests).
void upnpAdditionsBegin();
void upnpAdditionsEnd();

}  // namespace renderer
