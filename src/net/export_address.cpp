/*
 * Finds and stores the local IPv4 address this machine uses to reach a given host. getExportIP
 * opens a UDP socket and connects it toward a remote address: the caller's, the LAN probe address,
 * or the resolved cloud host. It then reads back the local address the kernel bound. setExportIP
 * and copyExportIP keep one result in a mutex-guarded process-wide buffer for other threads.
 */
#include "net/export_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/console_print.h"
#include "net/host_resolve.h"
#include "net/net_settings.h"

namespace {

std::mutex& exportMutex() {
    static std::mutex m;
    return m;
}

char* exportBuffer() {
    static char address[kExportAddressSize] = {};
    return address;
}

}  // namespace

const char* single_ForUrlGetIp(const char* host) {
    // Being thread_local, the returned pointer stays valid until the same thread calls again.
    thread_local char hostAddress[64];
    if (!host) {
        consolePrint("single_ForUrlGetIp failed point is NULL!\n");
        return nullptr;
    }
    if (!resolveFirstIPv4(host, hostAddress, sizeof(hostAddress))) {
        consolePrint("single_ForUrlGetIp failed for url:%s!\n", host);
        return nullptr;
    }
    return hostAddress;
}

const char* getExportIP(const char* remoteIp) {
    thread_local char localAddress[kExportAddressSize];
    // Connecting a UDP socket sends no packet; it only makes the kernel choose a route and a local
    // address, which getsockname then reports.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return nullptr;

    const char* target = nullptr;
    if (remoteIp) {
        consolePrint("Get Export IP address with remote ipaddr:%s!\n", remoteIp);
        target = remoteIp;
    } else {
        const NetSettings settings = netSettings();
        target =
            settings.lanMode() ? kLanRouteProbeAddress : single_ForUrlGetIp(settings.cloudApiHost.c_str());
    }

    const char* result = nullptr;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kExportProbePort);
    // A target that is not numeric IPv4 text fails inet_pton and yields null. A null target, from
    // a failed resolution, also yields null but prints nothing here, because the resolver already
    // printed.
    if (!target || inet_pton(AF_INET, target, &remote.sin_addr) != 1 ||
        connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        if (target) consolePrint("Get Export IP address failed!");
    } else {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, localAddress, sizeof(localAddress))) {
            result = localAddress;
        }
    }
    // The socket is closed on every path after its creation; the result points into the
    // thread-local buffer or is null.
    close(sock);
    return result;
}

void setExportIP(const char* address) {
    std::lock_guard<std::mutex> lock(exportMutex());
    // A null address stores the empty text; longer text is cut to kExportAddressSize - 1
    // characters.
    std::snprintf(exportBuffer(), kExportAddressSize, "%s", address ? address : "");
}

int copyExportIP(char* buf, int len) {
    if (!buf || len < 1) return -1;
    std::lock_guard<std::mutex> lock(exportMutex());
    std::snprintf(buf, static_cast<size_t>(len), "%s", exportBuffer());
    return 0;
}

std::string localTextToUtf8(const char* text) {
    return text ? text : "";
}
