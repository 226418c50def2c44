// The handlers behind the action dispatch, one per action of the four services.
#pragma once

#include <ixml.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace renderer {

// One action request as a handler sees it. The controller address belongs to this request alone.
struct ActionCall {
    IXML_Document* request = nullptr;
    const char* actionName = "";
    const char* serviceType = "";  // namespace of the response
    std::string controllerAddress;
    IXML_Document* response = nullptr;  // owned by the caller once the handler returns
    std::string errorText;
};

// Input argument by name: the text of the first element of that name in the request.
std::optional<std::string> actionArgument(const ActionCall& call, const char* name);

// Builds call.response with the output arguments in order (none: an empty response).
// Returns false when the document could not be built.
bool buildActionResponse(ActionCall& call, const std::vector<std::pair<const char*, std::string>>& outputs);

// The rewritten URI that SetAVTransportURI hands to the callback, or nothing for an empty URI.
// Rewritten forms are cut to 2047 characters.
std::optional<std::string> uriForCallback(const std::string& uri, const std::string& metadata,
                                          const std::string& controllerAddress);

// The 185 entries of the sink protocol list joined by ",".
const std::string& sinkProtocolInfo();
int sinkProtocolInfoCount();

int actionNoOp(ActionCall& call);

int avtGetMediaInfo(ActionCall& call);
int avtGetPositionInfo(ActionCall& call);
int avtGetTransportInfo(ActionCall& call);
int avtPause(ActionCall& call);
int avtPlay(ActionCall& call);
int avtSeek(ActionCall& call);
int avtSetAVTransportURI(ActionCall& call);
int avtStop(ActionCall& call);

int cmsGetProtocolInfo(ActionCall& call);
int cmsSetAuthorization(ActionCall& call);
int cmsSetDeviceAuthorization(ActionCall& call);
int cmsGetAuthorization(ActionCall& call);

int rcsGetMute(ActionCall& call);
int rcsSetMute(ActionCall& call);
int rcsGetVolume(ActionCall& call);
int rcsSetVolume(ActionCall& call);

int gcsSetGeneralAction(ActionCall& call);

}  // namespace renderer
