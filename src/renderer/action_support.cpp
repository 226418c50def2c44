/*
 * Helpers the action handlers share. Handlers read inputs with actionArgument, copy state under
 * the device lock with variableValues, and report to the application with notifyApplication. They
 * finish either with buildActionResponse, whose document dispatchAction sends, or with failAction,
 * whose text dispatchAction sends with 402 for UPNP_E_INVALID_PARAM and 501 otherwise.
 */
#include "renderer/action_support.h"

#include <upnp.h>
#include <upnptools.h>

#include <cstring>
#include <mutex>

#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/xml_util.h"

namespace renderer {

std::optional<std::string> actionArgument(const ActionCall& call, const char* name) {
    return firstElementText(call.request, name);
}

// The document is built aside. On a failure the partial one is freed and call.response keeps its
// earlier value; only on success is the old document freed and replaced. No outputs still gives
// the bare action response element.
bool buildActionResponse(ActionCall& call, const std::vector<std::pair<const char*, std::string>>& outputs) {
    IXML_Document* response = nullptr;
    if (outputs.empty()) {
        if (UpnpAddToActionResponse(&response, call.actionName, call.serviceType, nullptr, nullptr) !=
            UPNP_E_SUCCESS) {
            ixmlDocument_free(response);
            return false;
        }
    } else {
        for (const auto& output : outputs) {
            if (UpnpAddToActionResponse(&response, call.actionName, call.serviceType, output.first,
                                        output.second.c_str()) != UPNP_E_SUCCESS) {
                ixmlDocument_free(response);
                return false;
            }
        }
    }
    ixmlDocument_free(call.response);
    call.response = response;
    return true;
}

std::optional<std::string> notifyApplication(int code, const ActionCall& call,
                                             std::initializer_list<KAVOActionArg> pairs) {
    KAVOActionCallback callback = actionCallback();
    if (callback == nullptr) return std::nullopt;
    std::vector<KAVOActionArg> args;
    args.reserve(pairs.size() + 1);
    // This text points into call.controllerAddress, so the callback may use it only during the
    // call.
    args.push_back({"dmcip", call.controllerAddress.c_str(), 0, false});
    args.insert(args.end(), pairs.begin(), pairs.end());
    return callback(code, static_cast<int>(args.size()), args.data());
}

std::vector<std::string> variableValues(int service, std::initializer_list<const char*> names) {
    std::vector<std::string> values;
    values.reserve(names.size());
    const DmrService& record = tv_service_table[service];
    std::lock_guard<std::mutex> lock(dmrDeviceLock());
    for (const char* name : names) {
        std::string value;
        for (int v = 0; v < record.VariableCount; ++v) {
            if (record.VariableName[v] != nullptr && std::strcmp(record.VariableName[v], name) == 0) {
                value = record.VariableStrVal[v];
                break;
            }
        }
        // A name with no matching variable gives an empty string, so values[i] always belongs to
        // names[i]. service must be a valid table index.
        values.push_back(std::move(value));
    }
    return values;
}

int finishWithEmptyResponse(ActionCall& call) {
    if (!buildActionResponse(call, {})) return failAction(call, "Internal Error", UPNP_E_INTERNAL_ERROR);
    return UPNP_E_SUCCESS;
}

int failAction(ActionCall& call, const char* text, int result) {
    call.errorText = text;
    return result;
}

// Succeeds without building a response, so dispatchAction passes a null result document.
int actionNoOp(ActionCall&) {
    return UPNP_E_SUCCESS;
}

}  // namespace renderer
