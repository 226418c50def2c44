// Tells its listener when the kernel reports a change of links, addresses or routes (rtnetlink),
// so that the station can find its export address again: Wi-Fi that joins late, an address from
// DHCP, another network, a resume from sleep. Only that something changed is told; the listener
// looks at the network itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "base/unique_fd.h"

class NetworkWatcher {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // On the watcher's thread, once per batch of kernel messages that holds a change.
        virtual void onNetworkChanged() = 0;
    };

    // listener outlives the watcher.
    explicit NetworkWatcher(Listener* listener) : listener_(listener) {}
    NetworkWatcher(const NetworkWatcher&) = delete;
    NetworkWatcher& operator=(const NetworkWatcher&) = delete;
    ~NetworkWatcher() { stop(); }

    // Opens the netlink socket and starts the thread; false when the socket cannot be opened
    // (the caller then relies on its own retries).
    bool start();
    // Ends and joins the thread. Idempotent.
    void stop();

  private:
    void run();

    Listener* listener_;
    UniqueFd socket_;
    UniqueFd stopEvent_;
    std::thread thread_;
};

// Whether one received batch of rtnetlink messages holds a link, address or route change. Every
// header is checked against the batch's length; a malformed batch counts as a change (the
// listener only looks again).
bool netlinkBatchHasChange(const uint8_t* data, size_t length);
