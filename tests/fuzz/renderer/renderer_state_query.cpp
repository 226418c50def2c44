// What a control point that is not authorized can reach: state-variable queries on every service
// and action requests from its address. The input's first byte picks the device and service
// names (the real ones or text from the input) and the controller's address kind; its lines are
// the variable name, a value stored into a variable first (as outside metadata is), the
// controller's IPv4 text, the action name, and the action element. A query returns the stored
// value of a known name and 404 otherwise; an action from an unauthorized controller is refused
// with 401 on every service but ConnectionManager and changes no state variable (an IPv4-mapped
// IPv6 address counts as its IPv4 address).
#include <arpa/inet.h>
#include <upnp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_renderer_setup.h"
#include "renderer/action_dispatch.h"
#include "renderer/description_writer.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"

namespace {

constexpr const char* kAuthorized = "10.0.0.9";
const char* const kServiceIds[] = {
    "urn:upnp-org:serviceId:AVTransport", "urn:upnp-org:serviceId:ConnectionManager",
    "urn:upnp-org:serviceId:RenderingControl", "urn:upnp-org:serviceId:GeneralControl"};
int g_callbacks = 0;

std::optional<std::string> countCall(int, int, const KAVOActionArg*) {
    ++g_callbacks;
    return std::nullopt;
}

bool setUp() {
    if (!setUpFuzzRenderer(countCall)) return false;
    UpnpSetAuthorizationToken(kAuthorized, 1);
    return true;
}

std::vector<std::string> snapshot() {
    std::vector<std::string> values;
    std::lock_guard<std::mutex> lock(dmrDeviceLock());
    for (const DmrService& s : tv_service_table)
        for (int v = 0; v < s.VariableCount; ++v)
            values.emplace_back(s.VariableStrVal[v] ? s.VariableStrVal[v] : "");
    return values;
}

// Splits at line feeds into at most `count` pieces; the last takes the rest.
std::vector<std::string> lines(const std::string& text, size_t count) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < count) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) break;
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    out.push_back(text.substr(std::min(start, text.size())));
    out.resize(count);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready || size < 1) return 0;
    const uint8_t pick = data[0];
    const std::vector<std::string> part =
        lines(std::string(reinterpret_cast<const char*>(data + 1), size - 1), 5);
    const std::string variable = part[0].c_str();  // the library hands names over as C texts
    const int service = pick & 3;
    const std::string udn = (pick & 0x04) ? variable : std::string("uuid:") + kFuzzDeviceUuid;
    const std::string serviceId = (pick & 0x08) ? variable : kServiceIds[service];

    // A value from outside, stored as an action would store it.
    const int slot = (pick >> 4) % DMR_MAX_VARIABLES;
    DmrDeviceSetServiceTableVar(static_cast<unsigned>(service), slot, part[1].c_str());

    // The query.
    UpnpStateVarRequest* query = UpnpStateVarRequest_new();
    UpnpStateVarRequest_strcpy_DevUDN(query, udn.c_str());
    UpnpStateVarRequest_strcpy_ServiceID(query, serviceId.c_str());
    UpnpStateVarRequest_strcpy_StateVarName(query, variable.c_str());
    renderer::answerStateVariableQuery(query);
    std::string expected;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(dmrDeviceLock());
        for (const DmrService& s : tv_service_table) {
            if (udn != s.UDN || serviceId != s.ServiceId) continue;
            for (int v = 0; v < s.VariableCount && !known; ++v) {
                if (variable == s.VariableName[v]) {
                    known = true;
                    expected = s.VariableStrVal[v];
                }
            }
            break;
        }
    }
    const char* current = UpnpStateVarRequest_get_CurrentVal(query);
    if (known && (UpnpStateVarRequest_get_ErrCode(query) != UPNP_E_SUCCESS || current == nullptr ||
                  expected != current))
        std::abort();
    if (!known && UpnpStateVarRequest_get_ErrCode(query) != 404) std::abort();
    UpnpStateVarRequest_delete(query);

    // The action, from a controller that is not authorized.
    IXML_Document* document = nullptr;
    if (ixmlParseBufferEx(part[4].c_str(), &document) != IXML_SUCCESS) return 0;
    sockaddr_storage address{};
    if (pick & 0x80) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, part[2].c_str(), &v6->sin6_addr);
        // A mapped IPv4 address is that IPv4 controller: keep it away from the authorized one.
        in_addr authorized{};
        inet_pton(AF_INET, kAuthorized, &authorized);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) &&
            std::memcmp(&v6->sin6_addr.s6_addr[12], &authorized, 4) == 0)
            v6->sin6_addr.s6_addr[15] ^= 0x40;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        // The parsed address decides (the text may carry a NUL after a valid address).
        in_addr authorized{};
        inet_pton(AF_INET, kAuthorized, &authorized);
        if (inet_pton(AF_INET, part[2].c_str(), &v4->sin_addr) != 1 ||
            v4->sin_addr.s_addr == authorized.s_addr)
            inet_pton(AF_INET, "10.0.0.77", &v4->sin_addr);
    }
    const std::vector<std::string> before = snapshot();
    const int callbacksBefore = g_callbacks;
    UpnpActionRequest* request = UpnpActionRequest_new();
    UpnpActionRequest_strcpy_DevUDN(request, udn.c_str());
    UpnpActionRequest_strcpy_ServiceID(request, serviceId.c_str());
    UpnpActionRequest_strcpy_ActionName(request, part[3].c_str());
    UpnpActionRequest_set_ActionRequest(request, document);
    UpnpActionRequest_set_CtrlPtIPAddr(request, &address);
    renderer::dispatchAction(request);
    const bool open =
        udn == std::string("uuid:") + kFuzzDeviceUuid && serviceId == kServiceIds[DMR_SERVICE_CMS];
    if (!open) {
        if (UpnpActionRequest_get_ErrCode(request) != 401 ||
            UpnpActionRequest_get_ActionResult(request) != nullptr || g_callbacks != callbacksBefore ||
            snapshot() != before)
            std::abort();
    }
    ixmlDocument_free(UpnpActionRequest_get_ActionResult(request));
    UpnpActionRequest_delete(request);
    ixmlDocument_free(document);
    return 0;
}
