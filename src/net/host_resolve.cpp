/*
 * Turns a host name or numeric text into the dotted text of its first IPv4 address through
 * getaddrinfo.
 */
#include "net/host_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

bool resolveFirstIPv4(const char* host, char* out, size_t outSize) {
    if (!host || !*host || !out || outSize == 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    // The loop stops at the first entry that converts and skips entries that are not IPv4 or lack
    // an address. The list is freed on every path after a successful lookup.
    for (addrinfo* ai = list; ai && !found; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) {
            // Text longer than outSize - 1 is cut to fit.
            std::snprintf(out, outSize, "%s", text);
            found = true;
        }
    }
    freeaddrinfo(list);
    return found;
}
