/*
 * Passes the Action and Parameter arguments of SetGeneralAction to the application and answers
 * with its reply, or with "unknown" when there is none.
 */
#include <upnp.h>

#include "renderer/action_support.h"

namespace renderer {

int gcsSetGeneralAction(ActionCall& call) {
    auto action = actionArgument(call, "Action");
    if (!action) return failAction(call, "Invalid Parameter Action", UPNP_E_INVALID_PARAM);
    auto parameter = actionArgument(call, "Parameter");
    if (!parameter) return failAction(call, "Invalid Parameter Parameter", UPNP_E_INVALID_PARAM);
    auto reply = notifyApplication(
        DMR_ACTION_GCS_SETGENERALACTION, call,
        {{"Action", action->c_str(), 0, false}, {"Parameter", parameter->c_str(), 0, false}});
    std::string answer = reply ? *reply : "unknown";
    // The reply is cut to 255 characters before it goes into the response.
    if (answer.size() > 255) answer.resize(255);
    buildActionResponse(call, {{"Parameter", answer}});
    return UPNP_E_SUCCESS;
}

}  // namespace renderer
