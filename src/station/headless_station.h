// The station without a window: the engine, the receiver service and the renderer in this
// process, run until SIGINT or SIGTERM. It tells the person where to look: the live-view page URL
// and its QR code on the terminal, or why the service did not start.
#pragma once

// Returns the process's exit code.
int runHeadlessStation();
