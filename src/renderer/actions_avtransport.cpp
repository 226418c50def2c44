/*
 * Handles the AVTransport actions of the renderer. The Get actions answer from the AVT
 * service-table variables, and the commands pass their arguments to the application through
 * notifyApplication before sending an empty response. SetAVTransportURI checks both arguments and
 * rewrites the URI for the application with uriForCallback. It then records the URI and its
 * metadata in the table. The URI handed to the application can differ from the one stored, because
 * the table gets the controller's text unchanged.
 */
#include <upnp.h>

#include <string>

#include "renderer/action_support.h"
#include "renderer/service_table.h"

namespace renderer {
namespace {

// Rewritten URIs are cut to this many characters; a URI passed through unchanged is not cut.
constexpr std::size_t kMaxHandedUri = 2047;
constexpr char kLoopbackPrefix[] = "http://127.0.0.1";
constexpr int kSlotCurrentTrackMetaData = 3;
constexpr int kSlotAVTransportURI = 18;
constexpr int kSlotAVTransportURIMetaData = 23;

std::string cut(std::string text) {
    if (text.size() > kMaxHandedUri) text.resize(kMaxHandedUri);
    return text;
}

// Shared body of Pause and Play: the application is told of the action with no arguments, and the
// controller gets an empty response.
int commandWithoutArguments(ActionCall& call, int code) {
    notifyApplication(code, call, {});
    return finishWithEmptyResponse(call);
}

}  // namespace

std::optional<std::string> uriForCallback(const std::string& uri, const std::string& metadata,
                                          const std::string& controllerAddress) {
    if (metadata.find("object.item.adbMirror") != std::string::npos &&
        metadata.find("object.item.adbMirror;clientip=true") == std::string::npos) {
        return cut(controllerAddress + ";" + uri);
    }
    std::size_t loopback = uri.find(kLoopbackPrefix);
    if (loopback != std::string::npos) {
        // sizeof counts the terminator, so the minus one skips exactly the 16 prefix characters.
        return cut("http://" + controllerAddress + uri.substr(loopback + sizeof kLoopbackPrefix - 1));
    }
    if (!uri.empty()) return uri;
    return std::nullopt;
}

// Each v[i] is the value of the i-th name in the list, so the name list and the response list must
// stay in the same order.
int avtGetMediaInfo(ActionCall& call) {
    auto v = variableValues(DMR_SERVICE_AVT,
                            {"NumberOfTracks", "CurrentMediaDuration", "AVTransportURI",
                             "AVTransportURIMetaData", "NextAVTransportURI", "NextAVTransportURIMetaData",
                             "PlaybackStorageMedium", "RecordStorageMedium", "RecordMediumWriteStatus"});
    buildActionResponse(call, {{"NrTracks", v[0]},
                               {"MediaDuration", v[1]},
                               {"CurrentURI", v[2]},
                               {"CurrentURIMetaData", v[3]},
                               {"NextURI", v[4]},
                               {"NextURIMetaData", v[5]},
                               {"PlayMedium", v[6]},
                               {"RecordMedium", v[7]},
                               {"WriteStatus", v[8]}});
    return UPNP_E_SUCCESS;
}

int avtGetPositionInfo(ActionCall& call) {
    auto v =
        variableValues(DMR_SERVICE_AVT, {"CurrentTrack", "CurrentTrackDuration", "CurrentTrackMetaData",
                                         "AVTransportURI", "RelativeTimePosition", "AbsoluteTimePosition",
                                         "RelativeCounterPosition", "AbsoluteCounterPosition"});
    buildActionResponse(call, {{"Track", v[0]},
                               {"TrackDuration", v[1]},
                               {"TrackMetaData", v[2]},
                               {"TrackURI", v[3]},
                               {"RelTime", v[4]},
                               {"AbsTime", v[5]},
                               {"RelCount", v[6]},
                               {"AbsCount", v[7]}});
    return UPNP_E_SUCCESS;
}

int avtGetTransportInfo(ActionCall& call) {
    auto v = variableValues(DMR_SERVICE_AVT, {"TransportState", "TransportStatus"});
    buildActionResponse(
        call, {{"CurrentTransportState", v[0]}, {"CurrentTransportStatus", v[1]}, {"CurrentSpeed", "1"}});
    return UPNP_E_SUCCESS;
}

int avtPause(ActionCall& call) {
    return commandWithoutArguments(call, DMR_ACTION_AVT_PAUSE);
}

int avtPlay(ActionCall& call) {
    return commandWithoutArguments(call, DMR_ACTION_AVT_PLAY);
}

int avtStop(ActionCall& call) {
    // Stop, unlike Pause and Play, sends a Type of "1" and an empty instanceid with the notice.
    notifyApplication(DMR_ACTION_AVT_STOP, call, {{"Type", "1", 0, false}, {"instanceid", "", 0, false}});
    return finishWithEmptyResponse(call);
}

int avtSeek(ActionCall& call) {
    // Unit and Target are passed on as text without checks; only a missing argument is refused.
    auto unit = actionArgument(call, "Unit");
    if (!unit) return failAction(call, "Invalid Unit", UPNP_E_INVALID_PARAM);
    auto target = actionArgument(call, "Target");
    if (!target) return failAction(call, "Invalid Target", UPNP_E_INVALID_PARAM);
    notifyApplication(DMR_ACTION_AVT_SEEK, call,
                      {{"Unit", unit->c_str(), 0, false}, {"Target", target->c_str(), 0, false}});
    return finishWithEmptyResponse(call);
}

int avtSetAVTransportURI(ActionCall& call) {
    auto uri = actionArgument(call, "CurrentURI");
    if (!uri) return failAction(call, "Invalid CurrentURI", UPNP_E_INVALID_PARAM);
    auto metadata = actionArgument(call, "CurrentURIMetaData");
    if (!metadata) return failAction(call, "Invalid CurrentURIMetaData", UPNP_E_INVALID_PARAM);

    // With no handed URI (an empty CurrentURI) the application is not told, but the table is still
    // updated below.
    auto handed = uriForCallback(*uri, *metadata, call.controllerAddress);
    if (handed) {
        // The two length entries carry no text, only the byte counts of the handed URI and of the
        // metadata.
        notifyApplication(DMR_ACTION_AVT_SETAVTRANSPORTURI, call,
                          {{"CurrentURI", handed->c_str(), 0, false},
                           {"CurrentURIMetaData", metadata->c_str(), 0, false},
                           {"CurrentURILength", nullptr, static_cast<int>(handed->size()), true},
                           {"CurrentURIMetaDataLength", nullptr, static_cast<int>(metadata->size()), true},
                           {"instanceid", "", 0, false},
                           {"Position", "", 0, false}});
    }
    // The application has already been notified when this store fails, so the error response does
    // not undo the notice. Only this store is checked; the two metadata stores that follow ignore
    // their result.
    if (!DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, kSlotAVTransportURI, uri->c_str())) {
        return failAction(call, "Internal Error", UPNP_E_INTERNAL_ERROR);
    }
    DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, kSlotCurrentTrackMetaData, metadata->c_str());
    DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, kSlotAVTransportURIMetaData, metadata->c_str());
    return finishWithEmptyResponse(call);
}

}  // namespace renderer
