// What the window and the headless station do first: read lumacast.ini (printing what cannot be
// used), hand the settings to the network code, the renderer, the page writer and the receiver
// service, and arrange the update check that the receiver service starts as its last step.
#pragma once

#include <functional>

#include "station/update_agent.h"

// Who answers the update question and how the program ends after the answer Yes.
struct UpdateUser {
    std::function<bool(const UpdateQuestion&)> ask;  // empty: the answer is No
    std::function<void(int exitCode)> quit;
};

// With no update host configured no update check runs.
void setUpStation(UpdateUser user = {});
