// Action requests from outside: the first line is the action name, the rest the action element
// as a control point would send it. Every service's dispatch, handler and argument reading runs
// on it, from an authorized controller, plus the address and Enable texts on their own.
#include <arpa/inet.h>
#include <upnp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_renderer_setup.h"
#include "renderer/action_dispatch.h"
#include "renderer/authorization_registry.h"
#include "renderer/description_writer.h"
#include "renderer/ipv4_text.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"
#include "renderer/xml_util.h"

namespace {

const char* const kServices[] = {"AVTransport", "ConnectionManager", "RenderingControl", "GeneralControl"};

std::optional<std::string> touchEveryPair(int, int count, const KAVOActionArg* args) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += args[i].isNumber ? 1 : std::string(args[i].text).size();
    if (total == 7) return std::string("seven");
    return std::nullopt;
}

bool setUp() {
    return setUpFuzzRenderer(touchEveryPair);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The texts the authorization path reads on their own.
    char canonical[renderer::kIpv4TextSize];
    renderer::canonicalIpv4(input.c_str(), canonical);
    renderer::decimalToInt(input.c_str());

    const std::size_t newline = input.find('\n');
    if (newline == std::string::npos || newline > 64) return 0;
    const std::string action = input.substr(0, newline);
    IXML_Document* document = nullptr;
    if (ixmlParseBufferEx(input.c_str() + newline + 1, &document) != IXML_SUCCESS) return 0;

    // Keeps the registry small so that SetDeviceAuthorization input never fills it.
    UpnpSetAuthorizationToken("10.0.0.9", 1);
    for (const char* service : kServices) {
        UpnpActionRequest* request = UpnpActionRequest_new();
        UpnpActionRequest_strcpy_DevUDN(request, (std::string("uuid:") + kFuzzDeviceUuid).c_str());
        UpnpActionRequest_strcpy_ServiceID(request,
                                           (std::string("urn:upnp-org:serviceId:") + service).c_str());
        UpnpActionRequest_strcpy_ActionName(request, action.c_str());
        UpnpActionRequest_set_ActionRequest(request, document);
        sockaddr_storage address{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, "10.0.0.9", &v4->sin_addr);
        UpnpActionRequest_set_CtrlPtIPAddr(request, &address);
        renderer::dispatchAction(request);
        ixmlDocument_free(UpnpActionRequest_get_ActionResult(request));
        UpnpActionRequest_delete(request);
    }
    ixmlDocument_free(document);
    renderer::upnpAdditionsEnd();
    renderer::upnpAdditionsBegin();
    return 0;
}
