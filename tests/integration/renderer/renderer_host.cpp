// Test host: runs the renderer in the current working directory (which holds ./web) until its
// standard input closes. Usage: renderer_host ADDRESS PORT [twice]
// Prints "start=RC port=P token=T uuid=U address=A" once ("twice" first prints "second=RC" of a
// second start while running), then one "callback ..." line per action callback.
#include <upnp.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "renderer/media_renderer.h"
#include "renderer/render_action_handle.h"

namespace {

std::mutex printMutex;

std::optional<std::string> recordingCallback(int code, int count, const KAVOActionArg* args) {
    {
        std::lock_guard<std::mutex> lock(printMutex);
        std::string line = "callback code=" + std::to_string(code) + " count=" + std::to_string(count);
        for (int i = 0; i < count; ++i) {
            line += std::string(" ") + args[i].name + "=" +
                    (args[i].isNumber ? std::to_string(args[i].number) : std::string(args[i].text));
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return KAVORenderActionHandle(code, count, args);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: renderer_host ADDRESS PORT\n");
        return 2;
    }
    KAVOMediaRenderSetAppID(recordingCallback, "0123456789abcdef0123456789abcdef");
    KAVOMediaRenderSetName("Lumacast");
    KAVOMediaRenderSetSiteUrls("http://maker.invalid/", "");
    int rc = KAVOMediaRenderStart(argv[1], static_cast<unsigned short>(std::atoi(argv[2])), nullptr, nullptr);
    char token[40] = {};
    KAVOMediaRenderGetToken(token, sizeof token);
    char uuid[44] = {};
    UpnpGetUuid(uuid, sizeof uuid);
    {
        std::lock_guard<std::mutex> lock(printMutex);
        const char* address = rc == 0 ? UpnpGetServerIpAddress() : "";
        std::printf("start=%d port=%d reported=%d token=%s uuid=%s address=%s\n", rc,
                    KAVOMediaRenderWebServerPort(), KAVOMediaRenderGetPort(), token, uuid,
                    address != nullptr ? address : "");
        std::fflush(stdout);
    }
    if (rc != 0) return 0;
    if (argc > 3 && std::string(argv[3]) == "twice") {
        int second = KAVOMediaRenderStart(argv[1], 0, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(printMutex);
        std::printf("second=%d\n", second);
        std::fflush(stdout);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    KAVOMediaRenderStop();
    std::printf("stopped\n");
    return 0;
}
