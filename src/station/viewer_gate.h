// Who may watch without asking: with approval on (lumacast.ini approveViewers=1), an offer from
// an address that is neither trusted (trustedViewers: addresses and subnets) nor allowed for good
// by the person in this run is held for the person's answer, or refused where nobody can be asked.
// With approval off every offer is let in, as before.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/p2p/rill_viewer_listener.h"

class ViewerGate {
  public:
    // trusted: the pieces of the trustedViewers setting ("10.0.0.0/8", " 192.168.1.7"); a piece
    // that is neither an IPv4 address nor a subnet is explained in one line of *problems and left
    // out. canAsk: someone can answer (a window); otherwise untrusted offers are refused.
    ViewerGate(bool approve, const std::vector<std::string>& trusted, bool canAsk,
               std::vector<std::string>* problems = nullptr);

    bool approving() const { return approve_; }
    // Any thread.
    RillViewerEntry decide(const std::string& address) const;
    bool trusted(const std::string& address) const;
    // The person let this address in "always": until the program ends.
    void allowForGood(const std::string& address);

  private:
    struct Subnet {
        uint32_t network = 0, mask = 0;  // host order
    };

    // Passed by argument
    const bool approve_;
    const bool canAsk_;
    // Allocated by this
    std::vector<Subnet> trusted_;
    mutable std::mutex mutex_;
    std::set<std::string> allowedForGood_;  // under mutex_
};

// One piece of the trustedViewers setting: "a.b.c.d" or "a.b.c.d/n" (spaces around it ignored).
bool parseSubnet(const std::string& text, uint32_t* network, uint32_t* mask);
