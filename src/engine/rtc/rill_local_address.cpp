/*
 * Turns configured comma lists into IPv4 address strings and picks the host addresses the
 * transport offers: announced ones win over interface ones, and the first interface address fills
 * an empty localIp.
 */
#include "engine/rtc/rill_local_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "base/rill_comma_list.h"

std::vector<std::string> rill_parse_address_list(const char* list) {
    std::vector<std::string> out;
    for (std::string item : rill_split_commas(list)) {
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        in_addr parsed{};
        // inet_pton returns 1 only for a dotted IPv4 address, so host names and IPv6 entries are
        // skipped.
        if (!item.empty() && inet_pton(AF_INET, item.c_str(), &parsed) == 1) out.push_back(item);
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
    // snprintf truncates to the buffer and always terminates it.
    if (!addresses.empty()) std::snprintf(sys.localIp, sizeof sys.localIp, "%s", addresses.front().c_str());
}
