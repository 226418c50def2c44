// The program with its window: single instance, window, engine, event loop; SIGINT and SIGTERM
// close the window as its close button would. Returns the exit code.
#pragma once

int runWindowApp(int argc, char** argv);
