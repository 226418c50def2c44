// The application's action callback: logs a WebRTC cast announced by SetAVTransportURI and has
// the main window repaint after Stop.
#pragma once

#include <functional>

#include "renderer/action_callback.h"

std::optional<std::string> KAVORenderActionHandle(int code, int count, const KAVOActionArg* args);

// What Stop asks for after its 50 ms pause: the window hands the repaint to its own thread.
// Unset (or reset with an empty function) when there is no window.
void KAVORenderSetStopRepaintHook(std::function<void()> hook);
