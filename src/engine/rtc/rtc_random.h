// Random texts and SSRCs of the transport: ICE credentials, cname and track ids, and the
// process-wide SSRC counter.
#pragma once

#include <cstdint>
#include <string>

namespace rtc {

// The 76-character alphabet: the ten digits written five times, then the 26 lower-case letters.
extern const char kRandomAlphabet[77];

// Characters from the engine's seeded generator (rill_random). Used for cname and track ids.
std::string randomText(size_t length);
// Characters drawn from OpenSSL's CSPRNG, same alphabet: the ICE ufrag and password protect the
// connectivity checks, so they must not be predictable from the pid and the start time.
std::string secureRandomText(size_t length);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" from randomText.
std::string randomTrackId();
// Takes the next SSRC of the process-wide counter, which starts at pid*10000 + pid*100 + pid + 1.
uint32_t takeSsrc();

}  // namespace rtc
