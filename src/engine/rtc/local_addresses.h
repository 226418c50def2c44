// The addresses the answer offers as host candidates: the IPv4 addresses of the interfaces that
// are up, loopback excluded, in interface order (the host name resolves to 127.0.1.1 on Debian,
// which never reaches a phone).
#pragma once

#include <string>
#include <vector>

namespace rtc {

std::vector<std::string> hostCandidateAddresses();

}  // namespace rtc
