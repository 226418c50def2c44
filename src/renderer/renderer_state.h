// Values the action handlers share with the renderer's start: the controller token and the
// application's action callback.
#pragma once

#include <cstddef>
#include <string>

#include "renderer/action_callback.h"

namespace renderer {

// The controller token holds at most 39 characters (13 in practice: the head of the device UUID).
constexpr std::size_t kTokenSize = 40;

void setControllerToken(const char* token);
std::string controllerToken();

void setActionCallback(KAVOActionCallback callback);
KAVOActionCallback actionCallback();

}  // namespace renderer
