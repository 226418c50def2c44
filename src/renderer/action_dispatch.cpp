#include "renderer/action_dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "renderer/action_handlers.h"
#include "renderer/ipv4_text.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"

namespace renderer {
namespace {

constexpr std::size_t kErrorTextSize = 180;  // the library's error text buffer
constexpr std::size_t kControllerAddressSize = 65;
constexpr std::chrono::milliseconds kInitialEventDelay{50};

std::atomic<std::uintptr_t> activeGeneration{0};
std::atomic<UpnpDevice_Handle> activeHandle{-1};

bool matches(const DmrService& record, const char* udn, const char* serviceId) {
    return record.UDN[0] != '\0' && udn != nullptr && serviceId != nullptr &&
           std::strcmp(record.UDN, udn) == 0 && std::strcmp(record.ServiceId, serviceId) == 0;
}

// Index of the first record for this device and service, or -1. The identity fields are only
// written by the fill, which holds the device lock, so the lookup takes it too.
int findService(const char* udn, const char* serviceId) {
    std::lock_guard<std::mutex> lock(dmrDeviceLock());
    for (int i = 0; i < DMR_SERVICE_COUNT; ++i) {
        if (matches(tv_service_table[i], udn, serviceId)) return i;
    }
    return -1;
}

void refuse(UpnpActionRequest* request, int code, const std::string& text) {
    UpnpActionRequest_set_ErrCode(request, code);
    UpnpActionRequest_strncpy_ErrStr(request, text.c_str(), std::min(text.size(), kErrorTextSize - 1));
}

}  // namespace

void setActiveDevice(std::uintptr_t generation, UpnpDevice_Handle handle) {
    activeHandle.store(handle);
    activeGeneration.store(generation);
}

void clearActiveDevice() {
    activeGeneration.store(0);
    activeHandle.store(-1);
}

void dispatchAction(UpnpActionRequest* request) {
    UpnpActionRequest_set_ErrCode(request, UPNP_E_SUCCESS);
    UpnpActionRequest_set_ActionResult(request, nullptr);

    const int service = findService(UpnpActionRequest_get_DevUDN_cstr(request),
                                    UpnpActionRequest_get_ServiceID_cstr(request));
    if (service < 0) return refuse(request, 401, "Invalid Action");

    char address[kControllerAddressSize];
    formatIpv4(UpnpActionRequest_get_CtrlPtIPAddr(request), address, sizeof address);
    // ConnectionManager is open to every controller; the other services only to authorized ones.
    if (service != DMR_SERVICE_CMS && UpnpCheckAuthorization(address) != 1) {
        return refuse(request, 401, "Invalid Action");
    }

    const DmrService& record = tv_service_table[service];
    const char* name = UpnpActionRequest_get_ActionName_cstr(request);
    DmrActionHandler handler = nullptr;
    for (int a = 0; a < DMR_MAX_ACTIONS && record.ActionNames[a] != nullptr; ++a) {
        if (std::strcmp(record.ActionNames[a], name) == 0) {
            handler = record.actions[a];
            break;
        }
    }
    if (handler == nullptr) return refuse(request, 401, "Invalid Action");

    ActionCall call;
    call.request = UpnpActionRequest_get_ActionRequest(request);
    call.actionName = name;
    call.serviceType = record.ServiceType;
    call.controllerAddress = address;
    const int result = handler(call);
    if (result == UPNP_E_SUCCESS) {
        UpnpActionRequest_set_ActionResult(request, call.response);
        return;
    }
    ixmlDocument_free(call.response);
    refuse(request, result == UPNP_E_INVALID_PARAM ? 402 : 501, call.errorText);
}

void answerStateVariableQuery(UpnpStateVarRequest* request) {
    const char* udn = UpnpStateVarRequest_get_DevUDN_cstr(request);
    const char* serviceId = UpnpStateVarRequest_get_ServiceID_cstr(request);
    const char* name = UpnpStateVarRequest_get_StateVarName_cstr(request);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(dmrDeviceLock());
        for (int i = 0; i < DMR_SERVICE_COUNT && !found; ++i) {
            const DmrService& record = tv_service_table[i];
            if (!matches(record, udn, serviceId)) continue;
            for (int v = 0; v < record.VariableCount; ++v) {
                if (name != nullptr && std::strcmp(record.VariableName[v], name) == 0) {
                    UpnpStateVarRequest_set_CurrentVal(request,
                                                       record.VariableStrVal[v]);  // the library copies
                    found = true;
                    break;
                }
            }
        }
    }
    if (found) {
        UpnpStateVarRequest_set_ErrCode(request, UPNP_E_SUCCESS);
        return;
    }
    // Unknown name: 404 "Invalid Variable". The library only looks at the code and text when a
    // current value is set. (Our pupnp build writes the fault before it frees the request, which
    // owns this text; unpatched 1.14 would send freed memory.)
    UpnpStateVarRequest_set_CurrentVal(request, "");
    UpnpStateVarRequest_set_ErrCode(request, 404);
    UpnpStateVarRequest_strcpy_ErrStr(request, "Invalid Variable");
}

int acceptSubscription(UpnpDevice_Handle handle, const UpnpSubscriptionRequest* request) {
    const char* udn = UpnpSubscriptionRequest_get_UDN_cstr(request);
    const char* serviceId = UpnpSubscriptionRequest_get_ServiceId_cstr(request);
    int result = UPNP_E_INVALID_SERVICE;
    // The library has just sent the SUBSCRIBE response on this thread. A control point that reads
    // the initial NOTIFY before it has processed that response (GUPnP does) refuses it as an unknown
    // SID, and that first event is lost for good; a short pause lets the response arrive first.
    std::this_thread::sleep_for(kInitialEventDelay);
    std::lock_guard<std::mutex> lock(dmrDeviceLock());
    for (int i = 0; i < DMR_SERVICE_COUNT; ++i) {
        DmrService& record = tv_service_table[i];
        if (!matches(record, udn, serviceId)) continue;
        result = UpnpAcceptSubscription(handle, udn, serviceId, record.VariableName,
                                        const_cast<const char**>(record.VariableStrVal), record.VariableCount,
                                        UpnpSubscriptionRequest_get_SID_cstr(request));
    }
    return result;
}

}  // namespace renderer

int KAVODeviceEventHandler(Upnp_EventType type, const void* event, void* cookie) {
    const auto generation = reinterpret_cast<std::uintptr_t>(cookie);
    if (event == nullptr || generation == 0 || generation != renderer::activeGeneration.load()) return 0;
    switch (type) {
        case UPNP_CONTROL_ACTION_REQUEST:
            renderer::dispatchAction(static_cast<UpnpActionRequest*>(const_cast<void*>(event)));
            break;
        case UPNP_CONTROL_GET_VAR_REQUEST:
            renderer::answerStateVariableQuery(static_cast<UpnpStateVarRequest*>(const_cast<void*>(event)));
            break;
        case UPNP_EVENT_SUBSCRIPTION_REQUEST:
            renderer::acceptSubscription(renderer::activeHandle.load(),
                                         static_cast<const UpnpSubscriptionRequest*>(event));
            break;
        default:
            break;
    }
    return 0;
}
