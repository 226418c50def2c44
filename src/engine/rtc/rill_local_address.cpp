#include "engine/rtc/rill_local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>

std::vector<std::string> rill_usable_ipv4(const std::vector<RillInterfaceAddress>& interfaces) {
    std::vector<std::string> out;
    for (const auto& i : interfaces)
        if (i.up && !i.loopback && !i.ipv4.empty()) out.push_back(i.ipv4);
    return out;
}

std::vector<std::string> rill_interface_ipv4_addresses() {
    std::vector<RillInterfaceAddress> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        RillInterfaceAddress entry;
        entry.name = a->ifa_name ? a->ifa_name : "";
        entry.up = (a->ifa_flags & IFF_UP) != 0;
        entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof text))
            entry.ipv4 = text;
        list.push_back(entry);
    }
    freeifaddrs(all);
    return rill_usable_ipv4(list);
}

std::vector<std::string> rill_parse_address_list(const char* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    const std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        in_addr parsed{};
        if (!item.empty() && inet_pton(AF_INET, item.c_str(), &parsed) == 1) out.push_back(item);
        start = comma + 1;
    }
    return out;
}

std::vector<std::string> rill_candidate_addresses(const RillRtcConfig& rtc) {
    std::vector<std::string> announced = rill_parse_address_list(rtc.announcedIps);
    return announced.empty() ? rill_interface_ipv4_addresses() : announced;
}

void rill_fill_local_ip(RillSysConfig& sys) {
    if (sys.localIp[0] != '\0') return;
    const std::vector<std::string> addresses = rill_interface_ipv4_addresses();
    if (!addresses.empty()) std::snprintf(sys.localIp, sizeof sys.localIp, "%s", addresses.front().c_str());
}
