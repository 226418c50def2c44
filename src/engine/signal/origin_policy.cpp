#include "engine/signal/origin_policy.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "base/rill_comma_list.h"

namespace rill {

namespace {

constexpr size_t kMaxOrigins = 64;
constexpr size_t kMaxOriginLength = 256;

// Scheme and host compare without case; a trailing slash is not part of an origin.
std::string normalised(std::string origin) {
    while (!origin.empty() &&
           (origin.back() == '/' || std::isspace(static_cast<unsigned char>(origin.back())))) {
        origin.pop_back();
    }
    size_t start = 0;
    while (start < origin.size() && std::isspace(static_cast<unsigned char>(origin[start]))) ++start;
    origin.erase(0, start);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

}  // namespace

void OriginPolicy::addAllowedOrigin(const std::string& origin) {
    const std::string entry = normalised(origin);
    // Only web origins; "null" (a file or a sandboxed frame) is never one of the station's pages.
    if (entry.rfind("http://", 0) != 0 && entry.rfind("https://", 0) != 0) return;
    if (entry.size() > kMaxOriginLength) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeats collapse in the set, and once kMaxOrigins entries are held, new ones are dropped.
    if (allowed_.size() < kMaxOrigins) allowed_.insert(entry);
}

void OriginPolicy::addAllowedOrigins(const char* commaList) {
    for (const std::string& origin : rill_split_commas(commaList)) addAllowedOrigin(origin);
}

bool OriginPolicy::originAllowed(const std::string& origin) const {
    const std::string entry = normalised(origin);
    std::lock_guard<std::mutex> lock(mutex_);
    // An Origin of "null", or any value that is not a web origin, is never stored, so it is
    // refused here.
    return allowed_.count(entry) != 0;
}

std::string replyForOrigin(const std::string& reply, const std::string& origin) {
    static const std::string kAny = "Access-Control-Allow-Origin: *\r\n";
    const size_t at = reply.find(kAny);
    if (at == std::string::npos) return reply;
    std::string out = reply;
    // Only the first "*" header is replaced, and the origin is inserted exactly as given, not
    // normalised.
    out.replace(at, kAny.size(), "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n");
    return out;
}

}  // namespace rill
