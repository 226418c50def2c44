// The renderer's four service records: identity from the description, state variables with their
// text values, and the action lists with their handlers.
#pragma once

#include <ixml.h>

#include <mutex>

namespace renderer {
struct ActionCall;
}

constexpr int DMR_SERVICE_AVT = 0;
constexpr int DMR_SERVICE_CMS = 1;
constexpr int DMR_SERVICE_RCS = 2;
constexpr int DMR_SERVICE_GCS = 3;
constexpr int DMR_SERVICE_COUNT = 4;

constexpr int DMR_MAX_VARIABLES = 30;
constexpr int DMR_MAX_ACTIONS = 32;
constexpr int DMR_IDENTITY_SIZE = 256;
constexpr int DMR_VALUE_SIZE = 2048;  // holds at most 2047 characters

// Result 0 success, UPNP_E_INVALID_PARAM (-101) for a missing or bad argument, any other
// non-zero value for other failures (the call's error text says which).
using DmrActionHandler = int (*)(renderer::ActionCall& call);

struct DmrService {
    char UDN[DMR_IDENTITY_SIZE];
    char ServiceId[DMR_IDENTITY_SIZE];
    char ServiceType[DMR_IDENTITY_SIZE];
    const char* VariableName[DMR_MAX_VARIABLES];
    char* VariableStrVal[DMR_MAX_VARIABLES];
    const char* ActionNames[DMR_MAX_ACTIONS];
    DmrActionHandler actions[DMR_MAX_ACTIONS];
    int VariableCount;
};

// Identity fields and lists are written only by the fill at each start; values only under the
// device lock.
extern DmrService tv_service_table[DMR_SERVICE_COUNT];

// Guards every read and write of the state variable values.
std::mutex& dmrDeviceLock();

// Stores value into a variable: 1 when stored, 0 when the slot is out of range or the value is
// longer than 2047 characters (the old value stays).
int DmrDeviceSetServiceTableVar(unsigned int service, int variable, const char* value);

// Downloads the description and fills the records. 0, or UPNP_E_INVALID_DESC (-107) when the
// document cannot be read or lacks one of the four services.
int KAVODeviceStateTableInit(const char* descriptionUrl);

namespace renderer {

// The fill from an already parsed description (descriptionUrl resolves relative URLs when the
// description has no URLBase).
int fillServiceTable(IXML_Document* description, const char* descriptionUrl);

// "urn:schemas-upnp-org:service:AVTransport:1" and so on, by record index.
const char* dmrServiceType(int service);

}  // namespace renderer
