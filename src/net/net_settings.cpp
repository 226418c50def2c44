/*
 * Holds the process-wide network settings and builds them from compiled-in defaults plus key
 * lookups. The settings live in a function-local static guarded by one mutex; setNetSettings
 * replaces them whole and netSettings returns a copy, so a reader never sees a half-written
 * update.
 */
#include "net/net_settings.h"

#include <cstdlib>
#include <mutex>

#include "net/build_settings.h"

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

NetSettings& currentSettings() {
    static NetSettings s = defaultNetSettings();
    return s;
}

}  // namespace

NetSettings defaultNetSettings() {
    NetSettings s;
    s.cloudApiHost = LUMACAST_CLOUD_API_HOST;
    s.cloudApiPort = LUMACAST_CLOUD_API_PORT;
    s.cloudAccount = LUMACAST_CLOUD_ACCOUNT;
    return s;
}

void applyNetSettingOverrides(NetSettings& settings, const NetSettingLookup& lookup) {
    if (!lookup) return;
    std::string value;
    if (lookup(kSettingCloudApiHost, &value)) settings.cloudApiHost = value;
    if (lookup(kSettingCloudAccount, &value)) settings.cloudAccount = value;
    if (lookup(kSettingCloudPassword, &value)) settings.cloudPassword = value;
    if (lookup(kSettingCloudApiPort, &value)) {
        char* end = nullptr;
        long port = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a number: "8080" is taken, while "8080x", "" and "0" leave the
        // port as it was.
        if (!value.empty() && end && *end == '\0' && port >= 1 && port <= 65535) {
            settings.cloudApiPort = static_cast<int>(port);
        }
    }
}

void setNetSettings(const NetSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

NetSettings netSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}
