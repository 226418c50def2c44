/*
 * Finds the name of the first interface that is up and carries exactly the given IPv4 address. It
 * returns an empty name for null or non-IPv4 text, a failed getifaddrs, or no match. Once the list
 * has been obtained, it is freed on every path.
 */
#include "renderer/network_interface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace renderer {

std::string interfaceOwningIpv4(const char* address) {
    in_addr wanted{};
    if (address == nullptr || inet_pton(AF_INET, address, &wanted) != 1) return "";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string name;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // Entries without an address, or of another address family, are skipped.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP)) continue;
        if (reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
            name = it->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

}  // namespace renderer
