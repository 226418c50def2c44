// The PC's export address: the local IPv4 address of the interface that routes towards the cloud
// API host (or, in LAN mode, towards a public address). Found once per run by the receiver
// service and kept in a process-wide 64-byte buffer.
#pragma once

#include <string>

constexpr int kExportAddressSize = 64;

// UDP "connect" towards this address picks the outgoing interface in LAN mode; nothing is sent.
// A documentation address (TEST-NET-2), routed like any public address.
constexpr const char* kLanRouteProbeAddress = "198.51.100.1";
constexpr int kExportProbePort = 9990;

// The local address text (a per-thread buffer overwritten by the next call), or null.
const char* getExportIP(const char* remoteIp);

// Dotted text of the first IPv4 address of the host name (a per-thread buffer overwritten by the
// next call), or null.
const char* single_ForUrlGetIp(const char* host);

// Stores the export address (null or empty clears it).
void setExportIP(const char* address);
// -1 for a null buffer (or a length below 1), else 0 and the export address truncated to
// length - 1 characters.
int copyExportIP(char* buf, int len);

// Text in the local code page as UTF-8. The locale is UTF-8, so the text passes unchanged.
std::string localTextToUtf8(const char* text);
