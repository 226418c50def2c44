// Cost of the renderer's own part of an authorized action: dispatch, authorization check,
// handler and response document (no sockets, no SOAP envelope).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <upnp.h>

#include <string>

#include "renderer/action_dispatch.h"
#include "renderer/description_writer.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"

namespace {

// The same UUID goes into the description and into each request's DevUDN, so dispatch finds the
// device it registered.
constexpr const char* kUuid = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

// Runs its setup once per process through a function-local static initialized by a lambda. It
// builds and parses a device description, fills the service table from it against a base URL,
// frees it, and then sets the controller token and the authorization for the address the requests
// claim.
void prepare() {
    static const bool done = [] {
        IXML_Document* description = nullptr;
        ixmlParseBufferEx(renderer::formatDeviceDescription({"Bench", "", kUuid, "0a1b2"}).c_str(),
                          &description);
        renderer::fillServiceTable(description, "http://10.0.0.1:49152/description.xml");
        ixmlDocument_free(description);
        renderer::upnpAdditionsBegin();
        renderer::setControllerToken("0a1b2c3d-4e5f");
        // This is the same address placed in every request below, so the authorization check is
        // exercised on the passing path.
        UpnpSetAuthorizationToken("10.0.0.9", 1);
        return true;
    }();
    (void)done;
}

// The action body is parsed once, outside the timed loop, so XML parsing of the request is not
// measured. Each iteration builds a fresh request, dispatches it, reads the error code and frees
// the response document.
void dispatchOnce(benchmark::State& state, const char* service, const char* action, const char* body) {
    prepare();
    IXML_Document* document = nullptr;
    ixmlParseBufferEx(body, &document);
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.9", &v4->sin_addr);
    const std::string udn = std::string("uuid:") + kUuid;
    const std::string serviceId = std::string("urn:upnp-org:serviceId:") + service;
    for (auto _ : state) {
        UpnpActionRequest* request = UpnpActionRequest_new();
        UpnpActionRequest_strcpy_DevUDN(request, udn.c_str());
        UpnpActionRequest_strcpy_ServiceID(request, serviceId.c_str());
        UpnpActionRequest_strcpy_ActionName(request, action);
        UpnpActionRequest_set_ActionRequest(request, document);
        UpnpActionRequest_set_CtrlPtIPAddr(request, &address);
        renderer::dispatchAction(request);
        // Reading the error code through DoNotOptimize keeps the dispatch result observable to the
        // compiler.
        benchmark::DoNotOptimize(UpnpActionRequest_get_ErrCode(request));
        // Freeing each response document stops memory from growing over millions of iterations.
        ixmlDocument_free(UpnpActionRequest_get_ActionResult(request));
        UpnpActionRequest_delete(request);
    }
    ixmlDocument_free(document);
}

// An AVTransport query carrying an InstanceID argument.
void BM_GetTransportInfo(benchmark::State& state) {
    dispatchOnce(state, "AVTransport", "GetTransportInfo",
                 "<u:GetTransportInfo xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                 "<InstanceID>0</InstanceID></u:GetTransportInfo>");
}
BENCHMARK(BM_GetTransportInfo);

// A ConnectionManager action with no arguments, as an empty element.
void BM_GetProtocolInfo(benchmark::State& state) {
    dispatchOnce(state, "ConnectionManager", "GetProtocolInfo",
                 "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/>");
}
BENCHMARK(BM_GetProtocolInfo);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
