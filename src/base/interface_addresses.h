// The host's own IPv4 addresses: the interfaces that are up, loopback excluded. The engine offers
// them as answer candidates; the station falls back on them for its export address.
#pragma once

#include <string>
#include <vector>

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
