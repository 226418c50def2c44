/*
 * Watches rtnetlink for link, address and route changes on its own thread and calls the listener
 * once for each drained burst that holds one. start opens and binds a netlink socket and creates
 * an eventfd before it starts the thread. run polls both descriptors, while stop writes to the
 * eventfd to wake it, joins the thread and only then closes both descriptors.
 */
#include "net/network_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstring>

#include "base/rill_log.h"

bool netlinkBatchHasChange(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (at + sizeof(nlmsghdr) <= length) {
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof header);
        // A length shorter than a header, or one that runs past the batch, would make the walk
        // read outside it, so the walk ends there and counts it as a change.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - at) return true;
        switch (header.nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                return true;
            default:
                break;
        }
        // Messages are padded to 4-byte boundaries; for example, a 21-byte message moves the walk
        // on by 24 bytes.
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return false;
}

bool NetworkWatcher::start() {
    // A running thread means the watcher is already started, so a second start does nothing and
    // reports success.
    if (thread_.joinable()) return true;
    UniqueFd sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock.valid()) {
        rill_log_line(RILL_LOG_ERROR,
                      "NetworkWatcher: no netlink socket, the network is looked at by time only");
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        rill_log_line(RILL_LOG_ERROR, "NetworkWatcher: cannot bind the netlink socket");
        return false;
    }
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.valid()) return false;
    // Members are set only after everything has opened, so a failed start leaves the watcher as it
    // was, and stop then does nothing.
    socket_ = std::move(sock);
    stopEvent_ = std::move(stop);
    thread_ = std::thread([this] { run(); });
    return true;
}

void NetworkWatcher::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stopEvent_.get(), &one, sizeof one);
    thread_.join();
    // Closed only after the join, so run never polls a closed descriptor.
    socket_.reset();
    stopEvent_.reset();
}

void NetworkWatcher::run() {
    alignas(nlmsghdr) uint8_t buffer[16384];
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins over kernel messages that are still waiting.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        bool changed = false;
        // Drain what waits: one notice for the whole burst of a link coming up.
        for (;;) {
            // MSG_DONTWAIT ends the drain with an error once the queue is empty; errors other than
            // ENOBUFS end it without recording a change.
            const ssize_t n = recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) {
                // A full receive queue lost messages: something changed.
                if (errno == ENOBUFS) changed = true;
                break;
            }
            if (n == 0) break;
            changed = changed || netlinkBatchHasChange(buffer, static_cast<size_t>(n));
        }
        if (changed && listener_ != nullptr) listener_->onNetworkChanged();
    }
}
