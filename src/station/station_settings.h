// Settings of the build: compiled-in defaults (CMake cache variables), overridden by
// "lumacast.ini" in the working directory, section [settings]. No password or key is compiled in:
// the cloud password comes only from that file and is never printed.
#pragma once

#include <string>
#include <vector>

#include "net/net_settings.h"

constexpr const char* kStationSettingsFile = "lumacast.ini";
constexpr const char* kStationSettingsSection = "settings";

struct StationSettings {
    std::string appId;              // 32 lowercase hexadecimal characters
    NetSettings net;                // cloud API host (empty: LAN mode), port, account, password
    std::string webConnectionHost;  // empty: the renderer's own web server
    std::string logoUrl;            // the live-view page's logo
    std::string makerUrl;           // the maker web site of the device description
    std::string updateHost;         // the update file host (empty: no update check)
    std::string updateKey;          // public key that signs updates
    std::string exportAddress;      // empty: found from the routing table
    // Janus servers that take the stream to audiences beyond the PC's own: their HTTP API roots,
    // comma-separated (empty: no relay); and the streaming plugin's admin key, never printed.
    std::string relayJanus;
    std::string relaySecret;
    bool approveViewers = false;  // a new viewer watches only once the person lets it in
    std::string trustedViewers;   // comma-separated addresses and subnets let in without asking
};

StationSettings defaultStationSettings();

// Whether text is an application ID: 32 lowercase hexadecimal characters.
bool isApplicationId(const std::string& text);

// The defaults with the values found in the file at path (a missing file changes nothing). Each
// value that cannot be used is left at its default and explained in one line of *problems.
StationSettings loadStationSettings(const char* path, std::vector<std::string>* problems);

// Hands the settings to the network code, the renderer and the page writer.
void applyStationSettings(const StationSettings& settings);
