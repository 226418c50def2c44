// What answers offer as candidates and the context's `localIp`, from the host's own IPv4 addresses.
#pragma once

#include <string>
#include <vector>

#include "base/interface_addresses.h"
#include "engine/core/rill_media_config.h"

// The IPv4 entries of a comma-separated list; blanks around entries are ignored, anything that
// is not a dotted IPv4 address is skipped.
std::vector<std::string> rill_parse_address_list(const char* list);
// What answers offer as host candidates: `announcedIps` when set, else the interface addresses.
std::vector<std::string> rill_candidate_addresses(const RillRtcConfig& rtc);
// Fills sys.localIp with the first interface address when it is still empty.
void rill_fill_local_ip(RillSysConfig& sys);
