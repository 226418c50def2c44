/*
 * Keeps the authorized controller addresses in a map keyed by the text canonicalIpv4 produces, so
 * a lookup only succeeds for that form. Every method holds the mutex while it reads or changes the
 * map.
 */
#include "renderer/authorization_registry.h"

#include "renderer/ipv4_text.h"

namespace renderer {

int AuthorizationRegistry::set(const char* address, int enable) {
    char canonical[kIpv4TextSize];
    if (!canonicalIpv4(address, canonical)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (enable == 0) {
        // Removing an address that is not recorded still returns 1.
        entries_.erase(canonical);
        return 1;
    }
    auto found = entries_.find(canonical);
    if (found != entries_.end()) {
        found->second = enable;
        return 1;
    }
    // A full registry still accepts updates to addresses it already holds; only new ones are
    // refused.
    if (entries_.size() >= kMaxEntries) return 0;
    entries_.emplace(canonical, enable);
    return 1;
}

int AuthorizationRegistry::check(const char* address) const {
    char canonical[kIpv4TextSize];
    if (!canonicalIpv4(address, canonical)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(canonical);
    // Only an enable of exactly 1 authorizes; an address stored with 2 checks as 0.
    return found != entries_.end() && found->second == 1 ? 1 : 0;
}

void AuthorizationRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::size_t AuthorizationRegistry::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace renderer
