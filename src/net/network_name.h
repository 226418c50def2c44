// The name of the network the PC is on, for the hint under the QR code: "有线网络" for a wired
// adapter, the SSID for a Wi-Fi adapter, "未知网络" otherwise.
//
// The adapter that owns an address comes from getifaddrs; its type from sysfs
// (<root>/IF/wireless or phy80211: Wi-Fi; type 1 with a device behind it: Ethernet, and so is a
// bridge or bond with such a device under it; loopback; anything else, such as veth, tun devices
// or a bridge of veth devices only: other); the SSID through nl80211.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Adapter types, numbered as the IP Helper API numbers them.
constexpr int kAdapterNone = 0;
constexpr int kAdapterOther = 1;
constexpr int kAdapterEthernet = 6;
constexpr int kAdapterLoopback = 24;
constexpr int kAdapterWifi = 71;

constexpr const char* kWiredNetworkName = "有线网络";
constexpr const char* kUnknownNetworkName = "未知网络";
constexpr int kSsidBufferSize = 128;

struct AdapterAddress {
    std::string name;  // interface name
    std::string ipv4;  // its first IPv4 address
};

// Where the adapter facts come from; the defaults read the running system. Tests replace the
// sysfs root with a tree of their own and the two functions with fakes.
struct NetAdapterProbe {
    std::string sysfsRoot = "/sys/class/net";
    // Interfaces in system order with their first IPv4 address; false when the list cannot be read.
    std::function<bool(std::vector<AdapterAddress>*)> listAdapters;
    // SSID octets of the interface's current connection (at most size - 1 copied); the octet count
    // or -1 when the query failed.
    std::function<int(const std::string& ifname, char* ssid, int size)> querySsid;
};

NetAdapterProbe systemAdapterProbe();
// Replaces the probe used by the functions below (tests); systemAdapterProbe() until then.
void setNetAdapterProbe(const NetAdapterProbe& probe);

// Type of the named interface from the sysfs tree at root.
int adapterTypeFromSysfs(const std::string& root, const std::string& ifname);

// -1 for a null buffer, else 0 with the network name of the export address.
int getNetName(char* buf, int len);

// Type of the adapter whose first IPv4 address is ip (0 when none owns it); for a Wi-Fi adapter
// the SSID is written into name through getWlanSSID.
int getNetSSIDbyIP(char* name, int nameLen, const char* ip);

// 0 when an SSID was written, -1 otherwise. Visits the Wi-Fi interfaces in index order; a
// disconnected one ends the visit at once, keeping what an earlier one wrote.
int getWlanSSID(char* buf, int len);
