/*
 * Handles the RenderingControl mute and volume actions through two shared bodies. The getters
 * notify the application and then answer from the RCS table. The setters forward the desired value
 * and answer with an empty response.
 */
#include <upnp.h>

#include "renderer/action_support.h"
#include "renderer/service_table.h"

namespace renderer {
namespace {

// SetMute and SetVolume report the wish to the application and change no state.
int setRendering(ActionCall& call, const char* argument, const char* missingText, int code) {
    // argument serves both as the name read from the request and as the name passed to the
    // application.
    auto desired = actionArgument(call, argument);
    if (!desired) return failAction(call, missingText, UPNP_E_INVALID_PARAM);
    notifyApplication(code, call, {{argument, desired->c_str(), 0, false}});
    buildActionResponse(call, {});
    return UPNP_E_SUCCESS;
}

int getRendering(ActionCall& call, const char* output, const char* variable, int code) {
    // The application is notified before the table is read, so the answer holds whatever the RCS
    // variable contains after the notice returns.
    notifyApplication(code, call, {});
    auto v = variableValues(DMR_SERVICE_RCS, {variable});
    buildActionResponse(call, {{output, v[0]}});
    return UPNP_E_SUCCESS;
}

}  // namespace

int rcsGetMute(ActionCall& call) {
    return getRendering(call, "CurrentMute", "Mute", DMR_ACTION_RCS_GETMUTE);
}

int rcsSetMute(ActionCall& call) {
    return setRendering(call, "DesiredMute", "Invalid DesiredMute", DMR_ACTION_RCS_SETMUTE);
}

int rcsGetVolume(ActionCall& call) {
    return getRendering(call, "CurrentVolume", "Volume", DMR_ACTION_RCS_GETVOLUME);
}

int rcsSetVolume(ActionCall& call) {
    return setRendering(call, "DesiredVolume", "Invalid DesiredVolume", DMR_ACTION_RCS_SETVOLUME);
}

}  // namespace renderer
