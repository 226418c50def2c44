// The host's own IPv4 addresses, for answer candidates and the context's `localIp`.
#pragma once

#include <string>
#include <vector>

#include "engine/core/rill_media_config.h"

struct RillInterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::string ipv4;  // dotted text; empty for other families
};

// The IPv4 addresses of interfaces that are up, loopback excluded, in the list's order.
std::vector<std::string> rill_usable_ipv4(const std::vector<RillInterfaceAddress>& interfaces);
// The same for this host's interfaces (getifaddrs order).
std::vector<std::string> rill_interface_ipv4_addresses();
// The IPv4 entries of a comma-separated list; blanks around entries are ignored, anything that
// is not a dotted IPv4 address is skipped.
std::vector<std::string> rill_parse_address_list(const char* list);
// What answers offer as host candidates: `announcedIps` when set, else the interface addresses.
std::vector<std::string> rill_candidate_addresses(const RillRtcConfig& rtc);
// Fills sys.localIp with the first interface address when it is still empty.
void rill_fill_local_ip(RillSysConfig& sys);
