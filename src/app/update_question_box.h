// The update question of the window: the update thread asks, the message box runs on the GUI
// thread, reached by a blocking queued call; the update thread waits for the answer.
#pragma once

#include "station/update_agent.h"

// The message box (no owner window, always on top, question icon, Yes and No); true is Yes.
// Callable from any thread; false when there is no application (any more) to ask in.
bool askUpdateQuestion(const UpdateQuestion& question);

// Makes the GUI thread's event loop end with exitCode; callable from any thread.
void endEventLoopWith(int exitCode);
