/*
 * Extends the pupnp start and finish with a random UUID, an application ID and an authorization
 * registry, all kept in one lazily created Additions object. UpnpLayerInit binds to the interface
 * that owns a given IPv4 address and requires the exact port that was asked for. Only after the
 * library is up does it create a fresh UUID and clear the registry. UpnpLayerFinish clears both
 * again. The getters copy text into caller buffers under the mutex.
 */
#include "renderer/upnp_additions.h"

#include <upnp.h>

#include <cstring>
#include <mutex>
#include <string>

#include "renderer/authorization_registry.h"
#include "renderer/device_uuid.h"
#include "renderer/network_interface.h"

namespace {

struct Additions {
    std::mutex mutex;  // guards uuid and appId; the registry has its own lock
    std::string uuid;
    std::string appId;
    renderer::AuthorizationRegistry registry;
};

// A function-local static, created on first use with thread-safe initialization.
Additions& additions() {
    static Additions instance;
    return instance;
}

int copyText(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return UPNP_E_INVALID_PARAM;
    // Copies at most size-1 characters and always terminates the buffer. With "abc" and size 3,
    // the buffer gets "ab" and the result is UPNP_E_BUFFER_TOO_SMALL; with size 4, the full text
    // is copied and the result is success.
    std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length == text.size() ? UPNP_E_SUCCESS : UPNP_E_BUFFER_TOO_SMALL;
}

// Maps interface failures to UPNP_LAYER_E_NO_INTERFACE and socket, bind or listen failures to
// UPNP_LAYER_E_WEB_SERVER. Every other code passes through unchanged.
int mapInitError(int code) {
    switch (code) {
        case UPNP_E_INVALID_INTERFACE:
            return UPNP_LAYER_E_NO_INTERFACE;
        case UPNP_E_SOCKET_BIND:
        case UPNP_E_LISTEN:
        case UPNP_E_OUTOF_SOCKET:
            return UPNP_LAYER_E_WEB_SERVER;
        default:
            return code;
    }
}

}  // namespace

namespace renderer {

void upnpAdditionsBegin() {
    Additions& a = additions();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.uuid = makeRandomUuid();
    }
    a.registry.clear();
}

void upnpAdditionsEnd() {
    Additions& a = additions();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.uuid.clear();
    }
    a.registry.clear();
}

}  // namespace renderer

int UpnpLayerInit(const char* address, unsigned short port) {
    std::string interfaceName;
    // A null or empty address leaves the interface name empty, so the library chooses the
    // interface. An address that no up interface owns fails before the library is started.
    if (address != nullptr && address[0] != '\0') {
        interfaceName = renderer::interfaceOwningIpv4(address);
        if (interfaceName.empty()) return UPNP_LAYER_E_NO_INTERFACE;
    }
    int rc = UpnpInit2(interfaceName.empty() ? nullptr : interfaceName.c_str(), port);
    // Already started: finishing here would pull the library from under the running device.
    if (rc == UPNP_E_INIT) return rc;
    if (rc != UPNP_E_SUCCESS) {
        UpnpFinish();
        return mapInitError(rc);
    }
    // pupnp moves to the next free port when the requested one is taken; a caller that asked for
    // a port must get that port.
    if (port != 0 && UpnpGetServerPort() != port) {
        UpnpFinish();
        return UPNP_LAYER_E_WEB_SERVER;
    }
    // Runs only after a successful start, so a failed start never replaces the UUID.
    renderer::upnpAdditionsBegin();
    return UPNP_E_SUCCESS;
}

int UpnpLayerFinish() {
    int rc = UpnpFinish();
    renderer::upnpAdditionsEnd();
    return rc;
}

int UpnpGetUuid(char* buffer, std::size_t size) {
    Additions& a = additions();
    std::lock_guard<std::mutex> lock(a.mutex);
    int rc = copyText(a.uuid, buffer, size);
    // An empty UUID means the layer is not started: the buffer is terminated and the call reports
    // UPNP_E_FINISH.
    if (rc == UPNP_E_SUCCESS && a.uuid.empty()) return UPNP_E_FINISH;
    return rc;
}

int UpnpSetAppID(const char* appId) {
    Additions& a = additions();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.appId.assign(appId != nullptr ? appId : "");
    // A null ID is stored as empty, and a longer one keeps its first 63 characters.
    if (a.appId.size() > 63) a.appId.resize(63);
    return UPNP_E_SUCCESS;
}

int UpnpGetAppID(char* buffer, std::size_t size) {
    Additions& a = additions();
    std::lock_guard<std::mutex> lock(a.mutex);
    return copyText(a.appId, buffer, size);
}

int UpnpSetAuthorizationToken(const char* address, int enable) {
    return additions().registry.set(address, enable);
}

int UpnpCheckAuthorization(const char* address) {
    return additions().registry.check(address);
}
