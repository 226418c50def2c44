// Settings of the build used by the network and cloud code.
//
// Compiled-in defaults come from CMake cache variables (LUMACAST_CLOUD_API_HOST,
// LUMACAST_CLOUD_API_PORT, LUMACAST_CLOUD_ACCOUNT); the program overrides them from lumacast.ini
// with applyNetSettingOverrides and installs the result with setNetSettings before the receiver
// service starts. No password is compiled in: the cloud password only comes from lumacast.ini.
#pragma once

#include <functional>
#include <string>

struct NetSettings {
    std::string cloudApiHost;  // empty: LAN mode, no cloud login and no cloud screen codes
    int cloudApiPort = 80;
    std::string cloudAccount;
    std::string cloudPassword;  // never printed

    bool lanMode() const { return cloudApiHost.empty(); }
};

// Keys read from lumacast.ini.
constexpr const char* kSettingCloudApiHost = "cloudApiHost";
constexpr const char* kSettingCloudApiPort = "cloudApiPort";
constexpr const char* kSettingCloudAccount = "cloudAccount";
constexpr const char* kSettingCloudPassword = "cloudPassword";

NetSettings defaultNetSettings();

// Looks up each key above; a lookup that returns true replaces the setting with its value (a port
// that is not a number from 1 to 65535 is ignored).
using NetSettingLookup = std::function<bool(const char* key, std::string* value)>;
void applyNetSettingOverrides(NetSettings& settings, const NetSettingLookup& lookup);

// The process-wide settings; defaultNetSettings() until setNetSettings is called.
void setNetSettings(const NetSettings& settings);
NetSettings netSettings();
