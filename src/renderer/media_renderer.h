// The DLNA MediaRenderer device: configuration before the start, the start and stop, and the
// accessors the receiver service uses. One renderer per process.
#pragma once

#include "renderer/action_callback.h"
#include "renderer/upnp_additions.h"  // start results UPNP_LAYER_E_NO_INTERFACE (-2), UPNP_LAYER_E_WEB_SERVER (-3)

// Subscriptions each service keeps at most, and the longest time one is granted.
constexpr int kMaxSubscriptions = 32;
constexpr int kMaxSubscriptionSeconds = 1800;

// Stores the action callback (may be null), hands the ID to UpnpSetAppID and keeps a copy cut to
// 39 characters.
void KAVOMediaRenderSetAppID(KAVOActionCallback callback, const char* appId);
// The friendly name (UTF-8) cut to 127 characters, or "KAVOPlayer-000" for null. Returns 0.
int KAVOMediaRenderSetName(const char* name);
// The maker web site (manufacturerURL and modelURL) and the web connection host of the
// presentation redirect. An empty host means the renderer's own web server.
void KAVOMediaRenderSetSiteUrls(const char* makerUrl, const char* webConnectionHost);

// Starts the library on the interface that owns address (null or empty: the first usable
// interface), writes "./web/description.xml" and the presentation page, registers and announces
// the device. port 0 lets the library choose; descriptionName null means "description.xml";
// webRoot null means "./web". Returns 0, -2 when no usable interface owns the address, -3 when
// the web server cannot listen (on the requested port), or another negative library code.
int KAVOMediaRenderStart(const char* address, unsigned short port, const char* descriptionName,
                         const char* webRoot);
// Unregisters the device and finishes the library. Returns 0.
int KAVOMediaRenderStop();
// Copies the controller token cut to length - 1 characters. -1 for a null buffer, else 0.
int KAVOMediaRenderGetToken(char* buffer, int length);
// The port of the renderer's web server (0 when not started): the one the live-view page and the
// connection URL name.
unsigned short KAVOMediaRenderWebServerPort();
// The web server port plus one, as unsigned 16-bit (65535 wraps to 0): the value the receiver
// service prints at its start. Anything that needs the port itself uses the function above.
unsigned short KAVOMediaRenderGetPort();

// Run when the main window goes away: deletes the presentation page and the live-view page
// (liveViewPagePath, may be null) and stops the renderer when it was started.
void KAVOMediaRenderExitCleanup(const char* liveViewPagePath, bool rendererStarted);
