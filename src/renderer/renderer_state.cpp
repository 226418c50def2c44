/*
 * Keeps the controller token in a fixed buffer guarded by tokenMutex, and keeps the action
 * callback pointer in an atomic, so the start code and the handlers can each read and write them
 * from any thread.
 */
#include "renderer/renderer_state.h"

#include <atomic>
#include <mutex>

namespace renderer {
namespace {

std::mutex tokenMutex;
char tokenText[kTokenSize];
std::atomic<KAVOActionCallback> callbackPointer{nullptr};

}  // namespace

void setControllerToken(const char* token) {
    std::lock_guard<std::mutex> lock(tokenMutex);
    std::size_t i = 0;
    // Copies at most 39 characters and then zero-fills the rest of the buffer. A null token leaves
    // the buffer empty.
    for (; token != nullptr && token[i] != '\0' && i + 1 < kTokenSize; ++i) tokenText[i] = token[i];
    for (; i < kTokenSize; ++i) tokenText[i] = '\0';
}

std::string controllerToken() {
    std::lock_guard<std::mutex> lock(tokenMutex);
    return tokenText;
}

void setActionCallback(KAVOActionCallback callback) {
    callbackPointer.store(callback);
}

KAVOActionCallback actionCallback() {
    return callbackPointer.load();
}

}  // namespace renderer
