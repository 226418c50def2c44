/*
 * Lists this machine's IPv4 addresses. getifaddrs entries become RillInterfaceAddress records, and
 * rill_usable_ipv4 keeps those whose interface is up, is not loopback and has an address text.
 */
#include "base/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

// Keeps the input order, and the same address from two interfaces appears twice.
std::vector<std::string> rill_usable_ipv4(const std::vector<RillInterfaceAddress>& interfaces) {
    std::vector<std::string> out;
    for (const auto& i : interfaces)
        if (i.up && !i.loopback && !i.ipv4.empty()) out.push_back(i.ipv4);
    return out;
}

std::vector<std::string> rill_interface_ipv4_addresses() {
    std::vector<RillInterfaceAddress> list;
    ifaddrs* all = nullptr;
    // A failing getifaddrs gives an empty list, the same result as having no usable interface.
    if (getifaddrs(&all) != 0) return {};
    for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        // Skips entries that have no address or that belong to any family other than IPv4.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        RillInterfaceAddress entry;
        entry.name = a->ifa_name ? a->ifa_name : "";
        entry.up = (a->ifa_flags & IFF_UP) != 0;
        entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        char text[INET_ADDRSTRLEN] = {};
        // If inet_ntop fails, ipv4 stays empty and rill_usable_ipv4 drops the entry.
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof text))
            entry.ipv4 = text;
        list.push_back(entry);
    }
    freeifaddrs(all);
    return rill_usable_ipv4(list);
}
