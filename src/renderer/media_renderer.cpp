/*
 * Runs the one renderer of the process from file-scope state. The setters fill the name, app ID
 * and site URLs, which KAVOMediaRenderStart reads, so they must come first. The start brings up
 * the library, derives the controller token from the device UUID, writes the presentation page and
 * description, sets the web root, and registers and announces the device. A failure after the
 * library is up goes through failStart. Stop and exit cleanup undo the registration and remove the
 * presentation page, which they find from the same token.
 */
#include "renderer/media_renderer.h"

#include <upnp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/action_dispatch.h"
#include "renderer/description_writer.h"
#include "renderer/remote_page.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"

namespace {

constexpr std::size_t kNameSize = 128;
constexpr std::size_t kAppIdSize = 40;
constexpr std::size_t kUuidSize = 44;
constexpr std::size_t kDescriptionUrlSize = 200;
constexpr int kAdvertisementExpiry = 100;

char friendlyName[kNameSize] = "KAVOPlayer-000";
char applicationId[kAppIdSize];
std::string makerUrl;
std::string webConnectionHost;
UpnpDevice_Handle deviceHandle = -1;
// Counts starts; each start's number is the cookie handed to the event handler and recorded with
// the active device.
std::atomic<std::uintptr_t> startGeneration{0};

// Zero-fills first, so at most size - 1 characters are copied and the field stays terminated; null
// text leaves it empty.
void copyCut(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text != nullptr) std::strncpy(field, text, size - 1);
}

// The renderer's trace hook: start steps are not printed.
void trace(const char*, ...) {}

// A file that cannot be created is skipped; the start goes on.
void writeFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Undoes what a failed start set up after UpnpLayerInit: the active device record and the library.
int failStart(int code) {
    renderer::clearActiveDevice();
    UpnpLayerFinish();
    return code;
}

}  // namespace

void KAVOMediaRenderSetAppID(KAVOActionCallback callback, const char* appId) {
    renderer::setActionCallback(callback);
    UpnpSetAppID(appId);
    // The copy feeds the appid parameter of the presentation target.
    copyCut(applicationId, sizeof applicationId, appId);
}

int KAVOMediaRenderSetName(const char* name) {
    copyCut(friendlyName, sizeof friendlyName, name != nullptr ? name : "KAVOPlayer-000");
    return 0;
}

void KAVOMediaRenderSetSiteUrls(const char* maker, const char* webHost) {
    makerUrl = maker != nullptr ? maker : "";
    webConnectionHost = webHost != nullptr ? webHost : "";
}

int KAVOMediaRenderStart(const char* address, unsigned short port, const char* descriptionName,
                         const char* webRoot) {
    trace("[kavodlna]:Initializing UPnP Sdk with\n\tipaddress = %s port = %u\n", address ? address : "{NULL}",
          port);
    int rc = UpnpLayerInit(address, port);
    if (rc != UPNP_E_SUCCESS) return rc;  // the layer has finished the library already

    char uuid[kUuidSize] = {};
    UpnpGetUuid(uuid, sizeof uuid);
    trace("[kavodlna]:uuid=[%s], sizeof(Upnp_SID)=[%d].\n", uuid, static_cast<int>(kUuidSize));
    char token[renderer::kTokenSize] = {};
    // The token is the first 13 characters of the UUID, or fewer when the UUID text is shorter.
    std::memcpy(token, uuid, std::min<std::size_t>(std::strlen(uuid), 13));
    renderer::setControllerToken(token);

    const std::string serverAddress = UpnpGetServerIpAddress() != nullptr ? UpnpGetServerIpAddress() : "";
    const unsigned short serverPort = UpnpGetServerPort();
    // The page name comes from the same token, so KAVOMediaRenderExitCleanup can find the page
    // again from the token's first five characters.
    writeFile(renderer::presentationPagePath(token),
              renderer::formatPresentationPage(renderer::formatPresentationTarget(
                  webConnectionHost, serverAddress, serverPort, token, friendlyName, applicationId)));
    trace("[kavodlna]:dmr_name=[%s].\n", friendlyName);
    writeFile("./web/description.xml",
              renderer::formatDeviceDescription({friendlyName, makerUrl, uuid, std::string(token, 5)}));

    char descriptionUrl[kDescriptionUrlSize];
    std::snprintf(descriptionUrl, sizeof descriptionUrl, "http://%s:%d/%s", serverAddress.c_str(), serverPort,
                  descriptionName != nullptr ? descriptionName : "description.xml");

    const std::string root = webRoot != nullptr ? webRoot : "./web";
    rc = UpnpSetWebServerRootDir(root.c_str());
    if (rc != UPNP_E_SUCCESS) return failStart(rc);
    renderer::installRemotePage(root);

    trace("[kavodlna]:Registering the RootDevice\n\t with desc_doc_url: %s\n", descriptionUrl);
    const std::uintptr_t generation = ++startGeneration;
    // Recorded with handle -1 first because the handle exists only once registration returns,
    // while the handler already receives the generation as its cookie.
    renderer::setActiveDevice(generation, -1);
    rc = UpnpRegisterRootDevice(descriptionUrl, KAVODeviceEventHandler, reinterpret_cast<void*>(generation),
                                &deviceHandle);
    if (rc != UPNP_E_SUCCESS) return failStart(rc);
    renderer::setActiveDevice(generation, deviceHandle);
    // A SUBSCRIBE flood must not grow the subscription lists (and the events sent to them)
    // without bound: a few controllers per service, none subscribed for ever.
    UpnpSetMaxSubscriptions(deviceHandle, kMaxSubscriptions);
    UpnpSetMaxSubscriptionTimeOut(deviceHandle, kMaxSubscriptionSeconds);

    KAVODeviceStateTableInit(descriptionUrl);

    // Announcements carry an expiry of 100 seconds.
    rc = UpnpSendAdvertisement(deviceHandle, kAdvertisementExpiry);
    if (rc != UPNP_E_SUCCESS) return failStart(rc);
    return 0;
}

int KAVOMediaRenderStop() {
    UpnpUnRegisterRootDevice(deviceHandle);
    renderer::clearActiveDevice();
    UpnpLayerFinish();
    deviceHandle = -1;
    return 0;
}

int KAVOMediaRenderGetToken(char* buffer, int length) {
    if (buffer == nullptr) return -1;
    // A zero or negative length writes nothing.
    if (length <= 0) return 0;
    const std::string token = renderer::controllerToken();
    // Example: a length of 6 copies five characters and the terminator.
    const std::size_t count = std::min(token.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, token.data(), count);
    buffer[count] = '\0';
    return 0;
}

unsigned short KAVOMediaRenderWebServerPort() {
    return UpnpGetServerPort();
}

unsigned short KAVOMediaRenderGetPort() {
    return static_cast<unsigned short>(KAVOMediaRenderWebServerPort() + 1);
}

void KAVOMediaRenderExitCleanup(const char* liveViewPagePath, bool rendererStarted) {
    // Six bytes hold the five token characters that presentationPagePath uses plus the terminator,
    // so the path matches the page the start wrote.
    char head[6] = {};
    KAVOMediaRenderGetToken(head, sizeof head);
    std::remove(renderer::presentationPagePath(head).c_str());
    if (liveViewPagePath != nullptr && liveViewPagePath[0] != '\0') std::remove(liveViewPagePath);
    if (rendererStarted) KAVOMediaRenderStop();
}
