/*
 * Defines the static storage of CallbackRecorder, shared by every test in the binary.
 */
#include "renderer_fixture.h"

namespace renderer_test {

std::mutex CallbackRecorder::mutex;
std::vector<CallbackCall> CallbackRecorder::calls;
std::optional<std::string> CallbackRecorder::reply;

}  // namespace renderer_test
