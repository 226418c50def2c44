/*
 * Builds the person-facing texts about viewers from plain values. browserText scans a User-Agent
 * against two ordered tables, where the first match in each wins. versionAfter pulls out the
 * digits that follow a token and its slash.
 */
#include "station/viewer_texts.h"

#include <cctype>
#include <utility>

std::string viewerJoinedLine(const std::string& address, size_t watching) {
    return "viewer " + address + " joined (" + std::to_string(watching) + " watching)";
}

std::string viewerLeftLine(const std::string& address, size_t watching) {
    return "viewer " + address + " left (" + std::to_string(watching) + " watching)";
}

std::string viewerRefusedLine(const std::string& address, const std::string& why) {
    return "viewer " + address + " refused (" + why + ")";
}

std::string viewerCountText(size_t watching) {
    return std::to_string(watching) + " 人正在观看";
}

namespace {

// The major version after "token/" in ua ("" when the token is not there).
bool versionAfter(const std::string& ua, const char* token, std::string* version) {
    const std::string key = std::string(token) + "/";
    const size_t at = ua.find(key);
    if (at == std::string::npos) return false;
    size_t end = at + key.size();
    while (end < ua.size() && std::isdigit(static_cast<unsigned char>(ua[end]))) ++end;
    *version = ua.substr(at + key.size(), end - at - key.size());
    return true;
}

}  // namespace

std::string browserText(const std::string& ua) {
    if (ua.empty()) return "未知浏览器";
    // The first token that names the browser; the order matters (Edge and Chrome both say
    // Safari, Edge also says Chrome).
    static const std::pair<const char*, const char*> kBrowsers[] = {
        {"MicroMessenger", "微信"},
        {"EdgA", "Edge"},
        {"Edg", "Edge"},
        {"OPR", "Opera"},
        {"SamsungBrowser", "三星浏览器"},
        {"UCBrowser", "UC 浏览器"},
        {"HeadlessChrome", "Chromium（无界面）"},
        {"CriOS", "Chrome"},
        {"FxiOS", "Firefox"},
        {"Firefox", "Firefox"},
        {"Chrome", "Chrome"},
        {"Chromium", "Chromium"},
    };
    std::string name, version;
    for (const auto& b : kBrowsers) {
        if (versionAfter(ua, b.first, &version)) {
            name = b.second;
            break;
        }
    }
    // Safari is the fallback only when no table entry matched, and it takes its number from
    // "Version/". Example: "Version/17.4 ... Safari/605" gives "Safari 17".
    if (name.empty() && ua.find("Safari/") != std::string::npos && versionAfter(ua, "Version", &version))
        name = "Safari";
    static const std::pair<const char*, const char*> kSystems[] = {
        {"iPhone", "iPhone"}, {"iPad", "iPad"},     {"Android", "Android"}, {"Windows", "Windows"},
        {"Mac OS X", "Mac"},  {"CrOS", "ChromeOS"}, {"Linux", "Linux"},
    };
    std::string system;
    // The first system found wins, so a text naming both Android and Linux reads Android, and
    // iPhone or iPad is checked before Mac OS X.
    for (const auto& s : kSystems) {
        if (ua.find(s.first) != std::string::npos) {
            system = s.second;
            break;
        }
    }
    // Examples: no browser but "Windows" gives "未知浏览器 · Windows", and "Firefox/" with no digits on
    // Linux gives "Firefox · Linux".
    if (name.empty()) return system.empty() ? "未知浏览器" : "未知浏览器 · " + system;
    std::string text = name;
    if (!version.empty()) text += " " + version;
    if (!system.empty()) text += " · " + system;
    return text;
}
