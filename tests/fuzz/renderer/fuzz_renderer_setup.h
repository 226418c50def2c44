// The renderer as both renderer fuzz targets meet it: the service table of a device description,
// pupnp's additions, a controller token and the given action callback.
#pragma once

#include <upnp.h>

#include <string>

#include "renderer/description_writer.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"

constexpr const char* kFuzzDeviceUuid = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

inline bool setUpFuzzRenderer(KAVOActionCallback callback) {
    IXML_Document* description = nullptr;
    const std::string text = renderer::formatDeviceDescription({"Fuzz", "", kFuzzDeviceUuid, "0a1b2"});
    if (ixmlParseBufferEx(text.c_str(), &description) != IXML_SUCCESS) return false;
    renderer::fillServiceTable(description, "http://10.0.0.1:49152/description.xml");
    ixmlDocument_free(description);
    renderer::upnpAdditionsBegin();
    renderer::setControllerToken("0a1b2c3d-4e5f");
    renderer::setActionCallback(callback);
    return true;
}
