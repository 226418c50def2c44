/*
 * Decides, per viewer address, whether to admit, ask or refuse. The constructor parses the
 * trustedViewers pieces into network and mask pairs that never change afterwards. Only
 * allowedForGood_ changes later, so trusted() reads the subnets without the lock and takes it just
 * for the set.
 */
#include "station/viewer_gate.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

namespace {

std::string trimmed(const std::string& text) {
    size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

bool hostOrder(const std::string& text, uint32_t* address) {
    in_addr a{};
    // inet_pton accepts only a full dotted quad. Converting to host order lets the masks be built
    // by shifting.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

}  // namespace

bool parseSubnet(const std::string& text, uint32_t* network, uint32_t* mask) {
    const std::string piece = trimmed(text);
    const size_t slash = piece.find('/');
    uint32_t address = 0;
    if (!hostOrder(piece.substr(0, slash), &address)) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string digits = piece.substr(slash + 1);
        // Only one or two plain digits are taken, so a bare "/" or "/+8" is refused.
        if (digits.empty() || digits.size() > 2) return false;
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        bits = std::atoi(digits.c_str());
        if (bits > 32) return false;
    }
    *mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    *network = address & *mask;
    return true;
}

ViewerGate::ViewerGate(bool approve, const std::vector<std::string>& trusted, bool canAsk,
                       std::vector<std::string>* problems)
    : approve_(approve), canAsk_(canAsk) {
    for (const std::string& piece : trusted) {
        // Blank pieces are skipped without a problem line.
        if (trimmed(piece).empty()) continue;
        Subnet s;
        if (parseSubnet(piece, &s.network, &s.mask)) {
            trusted_.push_back(s);
        } else if (problems != nullptr) {
            problems->push_back("trustedViewers: \"" + trimmed(piece) +
                                "\" is neither an IPv4 address nor a subnet (a.b.c.d/n); it is left out");
        }
    }
}

bool ViewerGate::trusted(const std::string& address) const {
    uint32_t a = 0;
    // An address that is not IPv4 is never trusted, even if it was allowed for good, because the
    // set is not consulted. Set entries match only the exact address text.
    if (!hostOrder(address, &a)) return false;
    for (const Subnet& s : trusted_)
        if ((a & s.mask) == s.network) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return allowedForGood_.count(address) != 0;
}

void ViewerGate::allowForGood(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowedForGood_.insert(address);
}

RillViewerEntry ViewerGate::decide(const std::string& address) const {
    // With approval off, every offer is admitted without parsing the address.
    if (!approve_ || trusted(address)) return RillViewerEntry::Admit;
    return canAsk_ ? RillViewerEntry::Ask : RillViewerEntry::Refuse;
}
