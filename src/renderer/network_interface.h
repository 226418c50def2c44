#pragma once

#include <string>

namespace renderer {

// Name of the interface that is up and carries the dotted IPv4 address, or "" when none does.
std::string interfaceOwningIpv4(const char* address);

}  // namespace renderer
