#include "renderer/render_action_handle.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/console_print.h"
#include "base/log_safe_text.h"

namespace {

std::mutex hookMutex;
std::function<void()> stopRepaintHook;

// Returns null when the argument list is null, the index is past count, or the argument holds a
// number instead of text.
const char* textValue(int count, const KAVOActionArg* args, int index) {
    if (args == nullptr || index >= count || args[index].isNumber) return nullptr;
    return args[index].text;
}

}  // namespace

void KAVORenderSetStopRepaintHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    stopRepaintHook = std::move(hook);
}

std::optional<std::string> KAVORenderActionHandle(int code, int count, const KAVOActionArg* args) {
    if (code == DMR_ACTION_AVT_SETAVTRANSPORTURI) {
        // Reads argument 1 as the URI and argument 2 as the metadata. The log lines appear only
        // when both are text.
        const char* uri = textValue(count, args, 1);
        const char* metadata = textValue(count, args, 2);
        if (uri != nullptr && metadata != nullptr) {
            // The metadata and the URI come from any controller: escaped on the console.
            consolePrint("[%s][%d] DMR_ACTION_AVT_SETAVTRANSPORTURI ArgValue[2]=%s.\n",
                         "KAVORenderActionHandle", __LINE__, rill_printable(metadata).c_str());
            if (std::strstr(metadata, "object.item.webrtcp2p") != nullptr) {
                char url[128];
                // snprintf cuts the result to 127 characters plus the terminator.
                std::snprintf(url, sizeof url, "webrtc://%s/live/livestream", uri);
                consolePrint("DMR_ACTION_AVT_SETAVTRANSPORTURI url=%s\n", rill_printable(url).c_str());
            }
        }
    } else if (code == DMR_ACTION_AVT_STOP) {
        consolePrint("[%s][%d] DMR_ACTION_AVT_STOP\n", "KAVORenderActionHandle", __LINE__);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            // The hook is copied under the lock and called after the lock is released. A hook that
            // calls KAVORenderSetStopRepaintHook therefore does not deadlock on the non-recursive
            // mutex.
            hook = stopRepaintHook;
        }
        if (hook) hook();
    }
    return std::nullopt;
}
