/*
 * Builds the station's settings from compiled-in defaults, which fall back to empty strings, and
 * then from one ini section whose values replace them where they pass their checks. Each rejected
 * value is reported as one "path: text" line. loadStationSettings reads every key through a single
 * lookup lambda, so a key the file lacks leaves its default untouched. applyStationSettings then
 * passes the network part on, along with the renderer's maker URL and web connection host.
 */
#include "station/station_settings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>

#include "base/rill_ini_impl.h"
#include "renderer/media_renderer.h"
#include "station/build_settings.h"
#include "web/live_view_page.h"

#ifndef LUMACAST_APP_ID
// Each build macro that is not defined becomes an empty string, so the matching default setting
// starts empty.
#define LUMACAST_APP_ID ""
#endif
#ifndef LUMACAST_WEB_CONNECTION_HOST
#define LUMACAST_WEB_CONNECTION_HOST ""
#endif
#ifndef LUMACAST_LOGO_URL
#define LUMACAST_LOGO_URL ""
#endif
#ifndef LUMACAST_MAKER_URL
#define LUMACAST_MAKER_URL ""
#endif
#ifndef LUMACAST_UPDATE_HOST
#define LUMACAST_UPDATE_HOST ""
#endif
#ifndef LUMACAST_UPDATE_KEY
#define LUMACAST_UPDATE_KEY ""
#endif

namespace {

// Long enough for any host, URL or PEM key the file may hold.
constexpr size_t kValueSize = 4096;

bool isDottedIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

StationSettings defaultStationSettings() {
    StationSettings s;
    s.appId = LUMACAST_APP_ID;
    s.net = defaultNetSettings();
    s.webConnectionHost = LUMACAST_WEB_CONNECTION_HOST;
    s.logoUrl = LUMACAST_LOGO_URL;
    s.makerUrl = LUMACAST_MAKER_URL;
    s.updateHost = LUMACAST_UPDATE_HOST;
    s.updateKey = LUMACAST_UPDATE_KEY;
    return s;
}

// The length is checked first, so a 31- or 33-character string is rejected without a scan;
// uppercase fails because 'A' is neither a digit nor within 'a'..'f'.
bool isApplicationId(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    }
    return true;
}

StationSettings loadStationSettings(const char* path, std::vector<std::string>* problems) {
    StationSettings s = defaultStationSettings();
    // The reader prints a line for every value of a file it cannot open: only read files that exist.
    if (path == nullptr || access(path, R_OK) != 0) return s;
    const RillIniImpl ini(path);
    auto lookup = [&ini](const char* key, std::string* value) {
        // The buffer starts zero-filled and the value is cut at the first NUL; only a reader
        // result of 1 counts as found, and on any other result *value is left as it was.
        std::string buffer(kValueSize, '\0');
        if (ini.readSectionValue(kStationSettingsSection, key, &buffer[0], buffer.size()) != 1) return false;
        buffer.resize(buffer.find('\0'));
        *value = buffer;
        return true;
    };
    auto complain = [&](const std::string& text) {
        if (problems != nullptr) problems->push_back(std::string(path) + ": " + text);
    };

    std::string value;
    if (lookup("appId", &value)) {
        if (isApplicationId(value)) {
            s.appId = value;
        } else {
            complain("appId must be 32 lowercase hexadecimal characters; the built-in one is used");
        }
    }
    // The network overrides use the same lookup; cloudApiPort is then read again raw, and a
    // complaint follows whenever its text is not exactly the decimal form of the port now in
    // effect, so "08080" is reported even when 8080 is in use.
    applyNetSettingOverrides(s.net, lookup);
    if (lookup(kSettingCloudApiPort, &value) && value != std::to_string(s.net.cloudApiPort)) {
        complain("cloudApiPort must be a number from 1 to 65535; " + std::to_string(s.net.cloudApiPort) +
                 " is used");
    }
    // These keys take any text, empty included, without a check.
    lookup("webConnectionHost", &s.webConnectionHost);
    lookup("logoUrl", &s.logoUrl);
    lookup("makerUrl", &s.makerUrl);
    lookup("updateHost", &s.updateHost);
    lookup("updateKey", &s.updateKey);
    lookup("relayJanus", &s.relayJanus);
    lookup("relaySecret", &s.relaySecret);
    if (lookup("exportAddress", &value)) {
        // An empty exportAddress is kept as is, which leaves the address to the routing table; any
        // other value must parse as dotted IPv4.
        if (value.empty() || isDottedIPv4(value)) {
            s.exportAddress = value;
        } else {
            complain("exportAddress must be a dotted IPv4 address; it is found from the routing table");
        }
    }
    if (lookup("approveViewers", &value)) {
        if (value == "1" || value == "true" || value == "yes") {
            s.approveViewers = true;
        } else if (value == "0" || value == "false" || value == "no" || value.empty()) {
            s.approveViewers = false;
        } else {
            // Whoever wrote something here wanted a say: approval stays on.
            s.approveViewers = true;
            complain("approveViewers must be 1 or 0; new viewers need approval");
        }
    }
    lookup("trustedViewers", &s.trustedViewers);
    return s;
}

void applyStationSettings(const StationSettings& settings) {
    setNetSettings(settings.net);
    KAVOMediaRenderSetSiteUrls(settings.makerUrl.c_str(), settings.webConnectionHost.c_str());
}
