/*
 * Handles the ConnectionManager actions: protocol info, reading the controller token, and two
 * authorization setters. Both setters require the presented Token to equal the stored controller
 * token. They then record an address with its Enable value through UpnpSetAuthorizationToken.
 * SetAuthorization uses the controller's own address, while SetDeviceAuthorization uses its
 * DeviceIP argument, and both answer with the device UUID.
 */
#include <upnp.h>

#include <cstdio>

#include "renderer/action_support.h"
#include "renderer/ipv4_text.h"
#include "renderer/renderer_state.h"
#include "renderer/upnp_additions.h"

namespace renderer {
namespace {

// Result of a token or registry refusal; the dispatch answers it with 501.
constexpr int kRefused = 401;

// An empty stored token matches nothing, so no token is accepted before one has been set.
bool tokenMatches(const std::string& presented) {
    const std::string stored = controllerToken();
    return !stored.empty() && presented == stored;
}

bool answerDeviceUuid(ActionCall& call) {
    char uuid[44];
    UpnpGetUuid(uuid, sizeof uuid);
    char answer[64];
    // The answer is "uuid:" followed by the library's UUID text.
    std::snprintf(answer, sizeof answer, "uuid:%s", uuid);
    return buildActionResponse(call, {{"Uuid", answer}});
}

}  // namespace

int cmsGetProtocolInfo(ActionCall& call) {
    // Source is sent empty; the sink list comes from sinkProtocolInfo.
    buildActionResponse(call, {{"Source", ""}, {"Sink", sinkProtocolInfo()}});
    return UPNP_E_SUCCESS;
}

int cmsGetAuthorization(ActionCall& call) {
    buildActionResponse(call, {{"Token", controllerToken()}});
    return UPNP_E_SUCCESS;
}

int cmsSetAuthorization(ActionCall& call) {
    auto token = actionArgument(call, "Token");
    if (!token) return failAction(call, "Invalid Token", UPNP_E_INVALID_PARAM);
    auto enable = actionArgument(call, "Enable");
    if (!enable) return failAction(call, "Invalid Enable", UPNP_E_INVALID_PARAM);
    if (!tokenMatches(*token)) return failAction(call, "Invalid Token", kRefused);
    // Enable is read the way atoi reads it, so non-numeric text counts as 0; any result from the
    // registry call other than 1 is refused.
    if (UpnpSetAuthorizationToken(call.controllerAddress.c_str(), decimalToInt(enable->c_str())) != 1) {
        return failAction(call, "Invalid Action", kRefused);
    }
    // Only this setter notifies the application; SetDeviceAuthorization does not.
    notifyApplication(DMR_ACTION_CMS_SETAUTHORIZATION, call, {});
    // The result of answerDeviceUuid is ignored; the action reports success either way.
    answerDeviceUuid(call);
    return UPNP_E_SUCCESS;
}

int cmsSetDeviceAuthorization(ActionCall& call) {
    auto deviceIp = actionArgument(call, "DeviceIP");
    if (!deviceIp) return failAction(call, "Invalid DeviceIP", UPNP_E_INVALID_PARAM);
    auto token = actionArgument(call, "Token");
    if (!token) return failAction(call, "Invalid Token", UPNP_E_INVALID_PARAM);
    auto enable = actionArgument(call, "Enable");
    if (!enable) return failAction(call, "Invalid Enable", UPNP_E_INVALID_PARAM);
    if (!tokenMatches(*token)) return failAction(call, "Invalid Token", kRefused);
    if (UpnpSetAuthorizationToken(deviceIp->c_str(), decimalToInt(enable->c_str())) != 1) {
        return failAction(call, "Invalid Action", kRefused);
    }
    answerDeviceUuid(call);
    return UPNP_E_SUCCESS;
}

}  // namespace renderer
