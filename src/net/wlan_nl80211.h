// SSID of a Wi-Fi interface's current connection through the kernel's nl80211 interface.
#pragma once

// The SSID octets written into ssid (at most size - 1, the rest of the buffer untouched); their
// count (0 when the interface is not associated) or -1 when nl80211 cannot be asked.
int nl80211CurrentSsid(const char* ifname, char* ssid, int size);
