/*
 * Finds the network name shown for the export address: the adapter that owns the address, its type
 * read from sysfs, and for Wi-Fi the SSID queried through the probe. Each entry point takes a copy
 * of the current NetAdapterProbe under its mutex and works on that copy, so setNetAdapterProbe can
 * swap in another sysfs root and fake functions without disturbing a lookup in progress.
 * getNetName calls getNetSSIDbyIP, which matches the address against listAdapters, classifies the
 * adapter with adapterTypeFromSysfs and, for Wi-Fi, fills the name through getWlanSSID.
 */
#include "net/network_name.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/console_print.h"
#include "net/export_address.h"
#include "net/wlan_nl80211.h"

namespace {

// Values of the sysfs type file for Ethernet-like and loopback devices.
constexpr int kArphrdEther = 1;
constexpr int kArphrdLoopback = 772;

std::mutex& probeMutex() {
    static std::mutex m;
    return m;
}

NetAdapterProbe& currentProbe() {
    static NetAdapterProbe probe = systemAdapterProbe();
    return probe;
}

NetAdapterProbe probe() {
    std::lock_guard<std::mutex> lock(probeMutex());
    return currentProbe();
}

// lstat rather than stat, so a symbolic link counts even when its target is missing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Empty when the file cannot be opened.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isWireless(const std::string& root, const std::string& ifname) {
    return exists(root + "/" + ifname + "/wireless") || exists(root + "/" + ifname + "/phy80211");
}

bool listSystemAdapters(std::vector<AdapterAddress>* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // Entries without an address or with a family other than IPv4 are skipped.
        if (!ifa->ifa_name || !ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        const std::string name = ifa->ifa_name;
        auto known =
            std::find_if(out->begin(), out->end(), [&](const AdapterAddress& a) { return a.name == name; });
        if (known != out->end()) continue;  // only the first IPv4 address of each interface counts
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) out->push_back({name, text});
    }
    freeifaddrs(list);
    return true;
}

// Wi-Fi interfaces below root, in index order; false when root cannot be read.
bool wifiInterfaces(const std::string& root, std::vector<std::string>* out) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return false;
    std::vector<std::pair<long, std::string>> found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !isWireless(root, name)) continue;
        // An unreadable ifindex gives 0 and sorts first; interfaces with equal indexes sort by
        // name.
        found.emplace_back(std::atol(firstLine(root + "/" + name + "/ifindex").c_str()), name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (auto& f : found) out->push_back(f.second);
    return true;
}

}  // namespace

NetAdapterProbe systemAdapterProbe() {
    NetAdapterProbe p;
    p.listAdapters = listSystemAdapters;
    p.querySsid = [](const std::string& ifname, char* ssid, int size) {
        return nl80211CurrentSsid(ifname.c_str(), ssid, size);
    };
    return p;
}

void setNetAdapterProbe(const NetAdapterProbe& p) {
    std::lock_guard<std::mutex> lock(probeMutex());
    currentProbe() = p;
}

namespace {

// Names of the entries of a directory (none when it cannot be read).
std::vector<std::string> entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// A bridge or bond over layers of each other ends in a physical device within a few levels.
constexpr int kMaxLowerDepth = 4;

int adapterType(const std::string& root, const std::string& ifname, int depth) {
    const std::string dir = root + "/" + ifname;
    // A name with a slash or a dot name would lead outside root, so it is rejected before any path
    // is read.
    if (ifname.empty() || ifname.find('/') != std::string::npos || ifname == "." || ifname == ".." ||
        !exists(dir))
        return kAdapterOther;
    if (isWireless(root, ifname)) return kAdapterWifi;
    const int type = std::atoi(firstLine(dir + "/type").c_str());
    if (type == kArphrdLoopback) return kAdapterLoopback;
    if (type != kArphrdEther) return kAdapterOther;
    // A device entry means hardware sits behind the interface.
    if (exists(dir + "/device")) return kAdapterEthernet;
    // A bridge or bond is as wired as the devices under it (its ports, lower_* links): a desktop
    // whose NIC sits in a bridge is on the wired network. One over veth or tap devices only
    // (a container or virtual machine bridge) is not. Other virtual devices are never wired.
    if (depth >= kMaxLowerDepth || !(exists(dir + "/bridge") || exists(dir + "/bonding")))
        return kAdapterOther;
    // Bridge ports come from brif and stacked lower devices from lower_* entries; example: br0
    // over bond0 over eth0 with a device reaches eth0 at depth 2 and returns Ethernet.
    std::vector<std::string> lower = entries(dir + "/brif");
    for (const std::string& name : entries(dir))
        if (name.compare(0, 6, "lower_") == 0) lower.push_back(name.substr(6));
    for (const std::string& name : lower)
        if (adapterType(root, name, depth + 1) == kAdapterEthernet) return kAdapterEthernet;
    return kAdapterOther;
}

}  // namespace

int adapterTypeFromSysfs(const std::string& root, const std::string& ifname) {
    return adapterType(root, ifname, 0);
}

int getWlanSSID(char* buf, int len) {
    const NetAdapterProbe p = probe();
    std::vector<std::string> interfaces;
    // The sysfs root could not be read, so there is no interface list to visit.
    if (!wifiInterfaces(p.sysfsRoot, &interfaces)) {
        consolePrint("WlanEnumInterfaces failed with error: %u\n", static_cast<unsigned>(errno));
        return -1;
    }
    // With no Wi-Fi interface the loop does not run, and 0 is returned with buf untouched.
    bool failed = false;
    for (const std::string& ifname : interfaces) {
        if (firstLine(p.sysfsRoot + "/" + ifname + "/operstate") != "up") {
            consolePrint("WLAN is not connect!");
            return -1;
        }
        char ssid[kSsidBufferSize] = {};
        const int length = p.querySsid ? p.querySsid(ifname, ssid, sizeof(ssid)) : -1;
        if (length < 0) {
            consolePrint("WlanQueryInterface failed with error: %u\n", static_cast<unsigned>(ENODEV));
            failed = true;
        } else if (length == 0) {
            failed = true;
        } else if (buf && len > 0) {
            const size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(len - 1));
            std::memcpy(buf, ssid, n);
            buf[n] = '\0';
        }
    }
    // Any failed query or empty SSID makes the result -1, even when another interface wrote buf.
    return failed ? -1 : 0;
}

int getNetSSIDbyIP(char* name, int nameLen, const char* ip) {
    if (!ip || !*ip) return kAdapterNone;
    const NetAdapterProbe p = probe();
    std::vector<AdapterAddress> adapters;
    if (!p.listAdapters || !p.listAdapters(&adapters)) {
        consolePrint("Call to GetAdaptersInfo failed.\n");
        return kAdapterNone;
    }
    for (const AdapterAddress& adapter : adapters) {
        // Exact text match against each adapter's first IPv4 address; the first adapter that
        // matches decides.
        if (adapter.ipv4 != ip) continue;
        const int type = adapterTypeFromSysfs(p.sysfsRoot, adapter.name);
        // getWlanSSID visits every Wi-Fi interface, not only this one, and its result is not
        // checked; name keeps its earlier contents when no SSID is written.
        if (type == kAdapterWifi) getWlanSSID(name, nameLen);
        return type;
    }
    return kAdapterNone;
}

int getNetName(char* buf, int len) {
    if (!buf) return -1;
    if (len < 1) return 0;
    std::memset(buf, 0, static_cast<size_t>(len));
    char exportAddress[kExportAddressSize] = {};
    copyExportIP(exportAddress, sizeof(exportAddress));
    char name[kSsidBufferSize] = {};
    const int type = getNetSSIDbyIP(name, sizeof(name), exportAddress);
    const char* text = name;
    // Loopback, other types and an address no adapter owns all give the unknown name; a Wi-Fi
    // adapter with no SSID written gives an empty name.
    if (type == kAdapterEthernet) {
        text = kWiredNetworkName;
    } else if (type != kAdapterWifi) {
        consolePrint("getNetSSIDbyIP fail ret=%d, netName=%s\n", type, name);
        text = kUnknownNetworkName;
    }
    std::snprintf(buf, static_cast<size_t>(len), "%s", text);
    return 0;
}
