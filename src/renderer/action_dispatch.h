// The event handler of the root device: action requests, state-variable queries and event
// subscriptions.
#pragma once

#include <upnp.h>

#include <cstdint>

// Registered with UpnpRegisterRootDevice. The cookie is the start generation that registered it
// (never a pointer to an object); events for any other generation are ignored. Returns 0.
int KAVODeviceEventHandler(Upnp_EventType type, const void* event, void* cookie);

namespace renderer {

// The registration the handler serves: its generation (also the cookie) and device handle.
void setActiveDevice(std::uintptr_t generation, UpnpDevice_Handle handle);
void clearActiveDevice();

void dispatchAction(UpnpActionRequest* request);
void answerStateVariableQuery(UpnpStateVarRequest* request);
// Returns the library's result of UpnpAcceptSubscription, or UPNP_E_INVALID_SERVICE when no
// record matches.
int acceptSubscription(UpnpDevice_Handle handle, const UpnpSubscriptionRequest* request);

}  // namespace renderer
