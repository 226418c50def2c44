// The list of controller addresses that may use the transport, rendering and general-control
// services. Consulted from the UPnP worker threads, several at a time.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace renderer {

class AuthorizationRegistry {
  public:
    // Bound on the number of recorded addresses: a full registry refuses new addresses.
    static constexpr std::size_t kMaxEntries = 1024;

    // Records a dotted IPv4 address with its enable value. Enable 0 removes the address.
    // Returns 1 when recorded, 0 for a text that is not an IPv4 address or a full registry.
    int set(const char* address, int enable);
    // 1 when the address is recorded with enable 1, else 0.
    int check(const char* address) const;
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> entries_;
};

}  // namespace renderer
