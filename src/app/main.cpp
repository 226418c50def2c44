// The program entry: the station with its window, or without any window (--headless).
//
//   lumacast [--headless] [--help] [--version]
#include <cstdio>
#include <cstring>

#include "station/headless_station.h"

#ifndef LUMACAST_VERSION
#define LUMACAST_VERSION "0"
#endif

namespace {

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage: %s [--headless] [--help] [--version]\n"
                 "Shares this PC's screen and sound with browsers and phones on the local network.\n\n"
                 "  --headless  run without a window (servers, remote machines)\n"
                 "  --help      show this text\n"
                 "  --version   show the version\n\n"
                 "Works in the current directory: ./web (the pages it serves), rill_config.ini (media\n"
                 "settings), lumacast.ini (settings of the build, section [settings]).\n",
                 program);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            continue;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumacast %s\n", LUMACAST_VERSION);
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout, argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[i]);
            printUsage(stderr, argv[0]);
            return 2;
        }
    }
    // The window is not part of this build yet: every start runs the station headless.
    return runHeadlessStation();
}
