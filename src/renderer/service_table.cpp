/*
 * Fills the four DmrService records from a device description and stores state variable values.
 * For each service, fillServiceTable finds the service element and copies the UDN, serviceId and
 * type. It points the variable names at the static arrays and points the values at that service's
 * own buffers in valueStorage, resetting each buffer to its initial text, and then copies the
 * action names and handlers. DmrDeviceSetServiceTableVar writes values under deviceLock, which
 * dmrDeviceLock exposes to readers. The fill must run before any set succeeds.
 */
#include "renderer/service_table.h"

#include <upnp.h>
#include <upnptools.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "renderer/action_handlers.h"
#include "renderer/xml_util.h"

// As a global, the table is zero-initialized: before the first fill, every VariableCount is 0, so
// every set is refused.
DmrService tv_service_table[DMR_SERVICE_COUNT];

namespace {

// The fixed layout of one service. The arrays are read by position, so names[v] pairs with
// initialValues[v], and actionNames[a] pairs with handlers[a].
struct ServiceDefinition {
    const char* type;
    int variableCount;
    const char* const* names;
    const char* const* initialValues;  // null: every variable starts as "0"
    const char* const* actionNames;
    const DmrActionHandler* handlers;
    int actionCount;
};

// This order defines the variable indexes that callers pass to DmrDeviceSetServiceTableVar. The 30
// entries exactly fill DMR_MAX_VARIABLES.
const char* const kAvtNames[] = {"TransportStatus",
                                 "NextAVTransportURI",
                                 "NextAVTransportURIMetaData",
                                 "CurrentTrackMetaData",
                                 "RelativeCounterPosition",
                                 "A_ARG_TYPE_InstanceID",
                                 "A_ARG_TYPE_SeekTarget",
                                 "PlaybackStorageMedium",
                                 "RelativeTimePosition",
                                 "PossibleRecordStorageMedia",
                                 "CurrentPlayMode",
                                 "TransportPlaySpeed",
                                 "PossiblePlaybackStorageMedia",
                                 "AbsoluteTimePosition",
                                 "CurrentTrack",
                                 "CurrentTrackURI",
                                 "CurrentTransportActions",
                                 "NumberOfTracks",
                                 "AVTransportURI",
                                 "AbsoluteCounterPosition",
                                 "CurrentRecordQualityMode",
                                 "CurrentMediaDuration",
                                 "A_ARG_TYPE_SeekMode",
                                 "AVTransportURIMetaData",
                                 "RecordStorageMedium",
                                 "RecordMediumWriteStatus",
                                 "LastChange",
                                 "CurrentTrackDuration",
                                 "TransportState",
                                 "PossibleRecordQualityModes"};
// Matches kAvtNames position by position. For example, index 28, TransportState, starts as
// "NO_MEDIA_PRESENT", and index 21, CurrentMediaDuration, starts as "00:00:00".
const char* const kAvtValues[] = {"OK",
                                  "0",
                                  "0",
                                  "NOT_IMPLEMENTED",
                                  "2147483647",
                                  "0",
                                  "0",
                                  "UNKNOWN",
                                  "0",
                                  "0",
                                  "0",
                                  "0",
                                  "0",
                                  "NOT_IMPLEMENTED",
                                  "1",
                                  "0",
                                  "0",
                                  "1",
                                  "0",
                                  "2147483647",
                                  "0",
                                  "00:00:00",
                                  "0",
                                  "0",
                                  "UNKNOWN",
                                  "UNKNOWN",
                                  "0",
                                  "0",
                                  "NO_MEDIA_PRESENT",
                                  "0"};
// The record pairs each name with the handler at the same position, so kAvtHandlers must keep this
// order and length.
const char* const kAvtActions[] = {"GetCurrentTransportActions",
                                   "GetDeviceCapabilities",
                                   "GetMediaInfo",
                                   "GetPositionInfo",
                                   "GetTransportInfo",
                                   "GetTransportSettings",
                                   "Next",
                                   "Pause",
                                   "Play",
                                   "Previous",
                                   "Seek",
                                   "SetAVTransportURI",
                                   "SetPlayMode",
                                   "Stop"};
// Position a serves kAvtActions[a]. For example, Next at 6 goes to actionNoOp, and Pause at 7 goes
// to avtPause.
const DmrActionHandler kAvtHandlers[] = {renderer::actionNoOp,
                                         renderer::actionNoOp,
                                         renderer::avtGetMediaInfo,
                                         renderer::avtGetPositionInfo,
                                         renderer::avtGetTransportInfo,
                                         renderer::actionNoOp,
                                         renderer::actionNoOp,
                                         renderer::avtPause,
                                         renderer::avtPlay,
                                         renderer::actionNoOp,
                                         renderer::avtSeek,
                                         renderer::avtSetAVTransportURI,
                                         renderer::actionNoOp,
                                         renderer::avtStop};

// This service has no values array, so all ten variables start as "0" in the fill.
const char* const kCmsNames[] = {"A_ARG_TYPE_ConnectionManager", "SinkProtocolInfo",
                                 "A_ARG_TYPE_ConnectionStatus",  "A_ARG_TYPE_AVTransportID",
                                 "A_ARG_TYPE_Direction",         "A_ARG_TYPE_RcsID",
                                 "A_ARG_TYPE_ProtocolInfo",      "A_ARG_TYPE_ConnectionID",
                                 "SourceProtocolInfo",           "CurrentConnectionIDs"};
const char* const kCmsActions[] = {"GetCurrentConnectionIDs", "GetCurrentConnectionInfo", "GetProtocolInfo",
                                   "SetAuthorization",        "SetDeviceAuthorization",   "GetAuthorization"};
// Only the last four actions have their own handlers; GetCurrentConnectionIDs and
// GetCurrentConnectionInfo map to actionNoOp.
const DmrActionHandler kCmsHandlers[] = {renderer::actionNoOp,
                                         renderer::actionNoOp,
                                         renderer::cmsGetProtocolInfo,
                                         renderer::cmsSetAuthorization,
                                         renderer::cmsSetDeviceAuthorization,
                                         renderer::cmsGetAuthorization};

const char* const kRcsNames[] = {"GreenVideoGain",
                                 "BlueVideoBlackLevel",
                                 "VerticalKeystone",
                                 "GreenVideoBlackLevel",
                                 "Volume",
                                 "Loudness",
                                 "A_ARG_TYPE_InstanceID",
                                 "RedVideoGain",
                                 "ColorTemperature",
                                 "Sharpness",
                                 "A_ARG_TYPE_PresetName",
                                 "RedVideoBlackLevel",
                                 "BlueVideoGain",
                                 "Mute",
                                 "LastChange",
                                 "A_ARG_TYPE_Channel",
                                 "HorizontalKeystone",
                                 "PresetNameList",
                                 "Contrast",
                                 "Brightness"};
// Volume, at index 4, is the only variable that starts at a value other than "0", namely "50".
const char* const kRcsValues[] = {"0", "0", "0", "0", "50", "0", "0", "0", "0", "0",
                                  "0", "0", "0", "0", "0",  "0", "0", "0", "0", "0"};
const char* const kRcsActions[] = {"GetMute", "SetMute", "GetVolume", "SetVolume"};
// Handlers for the four actions, in the same order as kRcsActions.
const DmrActionHandler kRcsHandlers[] = {renderer::rcsGetMute, renderer::rcsSetMute, renderer::rcsGetVolume,
                                         renderer::rcsSetVolume};

// GeneralControl carries the names of the first four RenderingControl variables.
const char* const kGcsActions[] = {"SetGeneralAction"};
// A single handler, matching the single entry in kGcsActions.
const DmrActionHandler kGcsHandlers[] = {renderer::gcsSetGeneralAction};

// Takes the length from the array type, so each count in kDefinitions follows edits to its array.
template <typename T, std::size_t N>
constexpr int countOf(const T (&)[N]) {
    return static_cast<int>(N);
}

// Rows are indexed by DMR_SERVICE_AVT through DMR_SERVICE_GCS, and the fill walks them in that
// order. The GeneralControl row uses count 4 with kRcsNames, so it takes GreenVideoGain through
// GreenVideoBlackLevel. Its null initial values start each at "0", in buffers separate from
// RenderingControl's.
const ServiceDefinition kDefinitions[DMR_SERVICE_COUNT] = {
    {"urn:schemas-upnp-org:service:AVTransport:1", countOf(kAvtNames), kAvtNames, kAvtValues, kAvtActions,
     kAvtHandlers, countOf(kAvtActions)},
    {"urn:schemas-upnp-org:service:ConnectionManager:1", countOf(kCmsNames), kCmsNames, nullptr, kCmsActions,
     kCmsHandlers, countOf(kCmsActions)},
    {"urn:schemas-upnp-org:service:RenderingControl:1", countOf(kRcsNames), kRcsNames, kRcsValues,
     kRcsActions, kRcsHandlers, countOf(kRcsActions)},
    {"urn:schemas-upnp-org:service:GeneralControl:1", 4, kRcsNames, nullptr, kGcsActions, kGcsHandlers,
     countOf(kGcsActions)},
};

// The fill reads initialValues[v] for every v below variableCount, so the names and values arrays
// must stay the same length and within DMR_MAX_VARIABLES.
static_assert(sizeof kAvtNames / sizeof *kAvtNames == 30 && sizeof kAvtValues / sizeof *kAvtValues == 30,
              "AVTransport has 30 variables");
static_assert(sizeof kCmsNames / sizeof *kCmsNames == 10, "ConnectionManager has 10 variables");
static_assert(sizeof kRcsNames / sizeof *kRcsNames == 20 && sizeof kRcsValues / sizeof *kRcsValues == 20,
              "RenderingControl has 20 variables");

// One 2048-byte buffer per variable and service, reused on every start.
char valueStorage[DMR_SERVICE_COUNT][DMR_MAX_VARIABLES][DMR_VALUE_SIZE];

// Guards the value buffers. The fill also holds it while it rewrites a record.
std::mutex deviceLock;

// Clears all 256 bytes and then copies at most 255, so the field is always terminated. A
// 300-character text keeps its first 255.
void copyIdentity(char* field, const std::string& text) {
    std::memset(field, 0, DMR_IDENTITY_SIZE);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), DMR_IDENTITY_SIZE - 1));
}

// The first service of the first serviceList whose serviceType equals type.
IXML_Element* findService(IXML_Document* description, const char* type) {
    // Only the first serviceList is searched. Freeing the node list after taking item 0 leaves
    // that node in place, because the node belongs to the document.
    IXML_NodeList* lists = ixmlDocument_getElementsByTagName(description, "serviceList");
    if (lists == nullptr) return nullptr;
    IXML_Node* serviceList = ixmlNodeList_item(lists, 0);
    ixmlNodeList_free(lists);
    IXML_NodeList* services =
        ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(serviceList), "service");
    if (services == nullptr) return nullptr;
    IXML_Element* found = nullptr;
    const unsigned long count = ixmlNodeList_length(services);
    // The loop stops at the first match. serviceType must equal type exactly, including case.
    for (unsigned long i = 0; i < count && found == nullptr; ++i) {
        IXML_Node* service = ixmlNodeList_item(services, i);
        auto serviceType = renderer::firstElementText(service, "serviceType");
        if (serviceType && *serviceType == type) found = reinterpret_cast<IXML_Element*>(service);
    }
    ixmlNodeList_free(services);
    return found;
}

// The control and event URLs are resolved as a check of the description and then not kept.
void resolveAndDiscard(const std::string& base, const std::optional<std::string>& relative) {
    // A missing URL is skipped. A resolved URL is freed at once, and a failure to resolve is
    // ignored, so neither fails the fill.
    if (!relative) return;
    char* absolute = nullptr;
    if (UpnpResolveURL2(base.c_str(), relative->c_str(), &absolute) == UPNP_E_SUCCESS) std::free(absolute);
}

}  // namespace

// Readers of VariableStrVal take this lock so they never see a value halfway through a write.
std::mutex& dmrDeviceLock() {
    return deviceLock;
}

int DmrDeviceSetServiceTableVar(unsigned int service, int variable, const char* value) {
    // An out-of-range service or a null value returns 0 without taking the lock.
    if (service >= DMR_SERVICE_COUNT || value == nullptr) return 0;
    DmrService& record = tv_service_table[service];
    // A null buffer marks a slot that has no variable, such as GeneralControl slots 4 and above.
    if (variable < 0 || variable >= record.VariableCount || record.VariableStrVal[variable] == nullptr)
        return 0;
    std::size_t length = std::strlen(value);
    // A 2047-character value fits with its terminator; a 2048-character one is refused, and the
    // old value stays.
    if (length > DMR_VALUE_SIZE - 1) return 0;
    std::lock_guard<std::mutex> lock(deviceLock);
    char* buffer = record.VariableStrVal[variable];
    std::memcpy(buffer, value, length);
    // Zeroing the tail removes what is left of a longer old value: writing "75" over "100" leaves
    // no stray "0".
    std::memset(buffer + length, 0, DMR_VALUE_SIZE - length);
    return 1;
}

int KAVODeviceStateTableInit(const char* descriptionUrl) {
    IXML_Document* raw = nullptr;
    // A null URL and a failed download both report UPNP_E_INVALID_DESC, not the download's own
    // error.
    if (descriptionUrl == nullptr || UpnpDownloadXmlDoc(descriptionUrl, &raw) != UPNP_E_SUCCESS) {
        return UPNP_E_INVALID_DESC;
    }
    // The deleter frees the document on every return from fillServiceTable.
    std::unique_ptr<IXML_Document, renderer::IxmlDocumentDeleter> description(raw);
    return renderer::fillServiceTable(description.get(), descriptionUrl);
}

namespace renderer {

int fillServiceTable(IXML_Document* description, const char* descriptionUrl) {
    if (description == nullptr) return UPNP_E_INVALID_DESC;
    auto udn = firstElementText(description, "UDN");
    // A description without a UDN fails before any record is changed.
    if (!udn) return UPNP_E_INVALID_DESC;
    auto urlBase = firstElementText(description, "URLBase");
    // The base comes from URLBase first, then the description URL, then an empty string.
    const std::string base = urlBase ? *urlBase : (descriptionUrl != nullptr ? descriptionUrl : "");

    // Records fill one at a time. If a later service is missing, the return leaves the earlier
    // records already rewritten and the later ones as they were.
    for (int index = 0; index < DMR_SERVICE_COUNT; ++index) {
        const ServiceDefinition& definition = kDefinitions[index];
        IXML_Element* service = findService(description, definition.type);
        // The four service types are all required; any one missing fails the fill.
        if (service == nullptr) return UPNP_E_INVALID_DESC;
        IXML_Node* node = reinterpret_cast<IXML_Node*>(service);
        auto serviceId = firstElementText(node, "serviceId");
        resolveAndDiscard(base, firstElementText(node, "controlURL"));
        resolveAndDiscard(base, firstElementText(node, "eventSubURL"));

        DmrService& record = tv_service_table[index];
        // The lock covers this one record and is released at the end of each iteration.
        std::lock_guard<std::mutex> lock(deviceLock);
        copyIdentity(record.UDN, *udn);
        copyIdentity(record.ServiceId, serviceId ? *serviceId : "");
        copyIdentity(record.ServiceType, definition.type);
        record.VariableCount = definition.variableCount;
        // Every fill resets the buffers to their initial text, so values from a previous start are
        // lost. Slots beyond the count are set to null, which makes sets to them fail.
        for (int v = 0; v < DMR_MAX_VARIABLES; ++v) {
            if (v >= definition.variableCount) {
                record.VariableName[v] = nullptr;
                record.VariableStrVal[v] = nullptr;
                continue;
            }
            const char* initial = definition.initialValues != nullptr ? definition.initialValues[v] : "0";
            char* buffer = valueStorage[index][v];
            std::memset(buffer, 0, DMR_VALUE_SIZE);
            // The memset before the copy supplies the terminator, since only strlen bytes are
            // copied.
            std::memcpy(buffer, initial, std::strlen(initial));
            record.VariableName[v] = definition.names[v];
            record.VariableStrVal[v] = buffer;
        }
        // Unused action slots become null for both the name and the handler.
        for (int a = 0; a < DMR_MAX_ACTIONS; ++a) {
            record.ActionNames[a] = a < definition.actionCount ? definition.actionNames[a] : nullptr;
            record.actions[a] = a < definition.actionCount ? definition.handlers[a] : nullptr;
        }
    }
    return UPNP_E_SUCCESS;
}

// An out-of-range index gives an empty string, not a null pointer.
const char* dmrServiceType(int service) {
    return service >= 0 && service < DMR_SERVICE_COUNT ? kDefinitions[service].type : "";
}

}  // namespace renderer
