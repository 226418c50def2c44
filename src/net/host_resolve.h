// IPv4 name resolution shared by the export-address search and the cloud client.
#pragma once

#include <cstddef>

// Dotted text of the first IPv4 address of `host` (a name or dotted text) written into out
// (truncated to size - 1). Returns false when the name has no IPv4 address.
bool resolveFirstIPv4(const char* host, char* out, size_t outSize);
