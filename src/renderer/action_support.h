// Pieces every action handler uses: calling the application and copying state values.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "renderer/action_callback.h"
#include "renderer/action_handlers.h"

namespace renderer {

// Calls the application's callback, if one is set, with "dmcip" and the call's controller
// address first, then pairs. Returns the callback's reply text.
std::optional<std::string> notifyApplication(int code, const ActionCall& call,
                                             std::initializer_list<KAVOActionArg> pairs);

// Values of the named variables of one service, copied together under the device lock.
std::vector<std::string> variableValues(int service, std::initializer_list<const char*> names);

// Empty response; on failure the "Internal Error" text and UPNP_E_INTERNAL_ERROR.
int finishWithEmptyResponse(ActionCall& call);

// Sets the call's error text and returns result.
int failAction(ActionCall& call, const char* text, int result);

}  // namespace renderer
