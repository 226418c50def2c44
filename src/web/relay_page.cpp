/*
 * Builds the URL of the relay page and installs the two scripts that page needs.
 * formatRelayViewUrl percent-encodes the Janus server URL and the pin into the fragment.
 * installRelayScripts creates h5/relay under the web directory and copies janus.js and adapter.js
 * into it.
 */
#include "web/relay_page.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

std::string percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only letters, digits and "-._~" pass through unchanged.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high and low nibbles become two uppercase hex digits: a space (0x20) gives
            // "%20", and "/" gives "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string formatRelayViewUrl(const std::string& webHost, const std::string& janusUrl, uint64_t id,
                               const std::string& pin) {
    std::string url = "http://" + webHost + kRelayPagePath + "#server=" + percentEncode(janusUrl) +
                      "&id=" + std::to_string(id);
    // An empty pin leaves the pin parameter out entirely.
    if (!pin.empty()) url += "&pin=" + percentEncode(pin);
    return url;
}

bool installRelayScripts(const std::string& webDir, std::string* problem, const std::string& janusSource,
                         const std::string& adapterSource) {
    const fs::path dir = fs::path(webDir) / "h5" / "relay";
    std::error_code error;
    // The error_code overload reports failure instead of throwing. A directory that already exists
    // is not an error.
    fs::create_directories(dir, error);
    if (error) {
        if (problem != nullptr) *problem = "cannot make " + dir.string() + ": " + error.message();
        return false;
    }
    for (const auto& [source, name] : {std::pair<std::string, const char*>{janusSource, "janus.js"},
                                       std::pair<std::string, const char*>{adapterSource, "adapter.js"}}) {
        // Existing copies are overwritten. The loop stops at the first failure, so janus.js can
        // end up copied while adapter.js is not.
        fs::copy_file(source, dir / name, fs::copy_options::overwrite_existing, error);
        if (error) {
            if (problem != nullptr)
                *problem = "cannot copy " + source + " into the web root (" + error.message() +
                           "; Debian's libjs-janus-gateway and libjs-webrtc-adapter provide it)";
            return false;
        }
    }
    return true;
}
