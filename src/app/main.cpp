// The program entry: the station with its window, or without any window (--headless).
//
//   lumacast [--headless] [--help] [--version] [other arguments, ignored]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/build_settings.h"
#include "app/run_directory.h"
#include "station/headless_station.h"

#if LUMACAST_WITH_WINDOW
#include "app/window_app.h"
#endif

#ifndef LUMACAST_VERSION
#define LUMACAST_VERSION "0"
#endif

namespace {

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage: %s [--headless] [--help] [--version]\n"
                 "Other arguments are ignored.\n"
                 "Shares this PC's screen and sound with browsers and phones on the local network.\n\n"
                 "  --headless  run without a window (servers, remote machines)\n"
                 "  --help      show this text\n"
                 "  --version   show the version\n\n"
                 "Works in a run directory: ./web (the pages it serves), rill_config.ini (media\n"
                 "settings), lumacast.ini (settings of the build, section [settings]), rill_log.log.\n"
                 "Run from a build tree, that is the current directory. Installed, it is\n"
                 "$XDG_DATA_HOME/lumacast (default ~/.local/share/lumacast), filled from the\n"
                 "installed read-only files at the first start and after every upgrade; the\n"
                 "settings files there are never overwritten.\n",
                 program);
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumacast %s\n", LUMACAST_VERSION);
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout, argv[0]);
            return 0;
        }
        // Anything else (a file manager's "open with", a file name) is ignored: the program
        // starts, or a second start brings the running window forward, as without it.
    }
    std::string runDir, error;
    RunDirectoryState state;
    if (!enterRunDirectory(&runDir, &state, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    if (state == RunDirectoryState::kCreated) std::printf("run directory %s created\n", runDir.c_str());
    if (state == RunDirectoryState::kRefreshed)
        std::printf("run directory %s refreshed from the installed files\n", runDir.c_str());

#if LUMACAST_WITH_WINDOW
    if (!headless) {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') return runWindowApp(argc, argv);
        std::fprintf(stderr, "%s: no display (DISPLAY is not set): running without a window\n", argv[0]);
    }
#else
    (void)headless;  // a build without the window always runs headless
#endif
    return runHeadlessStation();
}
