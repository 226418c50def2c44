// The update check: once per run, after the receiver service started, it asks the update host
// whether a newer version exists, downloads the installer and its signature, asks the user and on
// consent runs the installer and ends the program with exit code 2.
//
// Files on the host, below "http://" + host + "/lumacast/": "lumacastwindowsversion.ini" (the
// newest version, the whole body), "lumacastwindowsupdateinfo.txt" (release notes, free text),
// "lumacast_setup.exe" (the installer) and "lumacast_setup.exe.sig" (its signature, see
// update_signature.h), and "lumacastwindowsupdateinfo.txt.sig" (the release notes' signature). The
// installer runs only when the signature verifies with the updateKey setting; without a key no
// update is ever installed. Only a dotted-number version text is taken; release notes whose
// signature does not verify (or that have none, as on hosts made before notes were signed) are
// not shown: the question says so instead, and the installer may still be offered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "station/update_http.h"

// Result codes of CheckForUpdate, printed as "softwareUpdate.ret=%d".
constexpr int kUpdateStarted = 0;       // the user agreed; the installer runs, the program ends
constexpr int kUpdateNoConnection = 1;  // no HTTP client, or no network connection at all
constexpr int kUpdateNotOpened = 2;     // the version file or the release notes got no answer
constexpr int kUpdateEmptyText = 3;     // the version file or the release notes are empty
constexpr int kUpdateBadInstaller = 4;  // the installer cannot be used (download, signature, key)
constexpr int kUpdateNoOwnVersion = 5;  // the own version is unknown
constexpr int kUpdateNotRequired = 6;   // the offered version is not newer (or not comparable)
constexpr int kUpdateDeclined = 7;      // the user declined

constexpr int kUpdateExitCode = 2;
constexpr size_t kUpdateTextSize = 4096;
constexpr uint64_t kInstallerSizeCap = 256ull * 1024 * 1024;
constexpr const char* kUpdateFolder = "/lumacast/";
constexpr const char* kVersionFileName = "lumacastwindowsversion.ini";
constexpr const char* kReleaseNotesName = "lumacastwindowsupdateinfo.txt";
constexpr const char* kSignatureFileName = "lumacast_setup.exe.sig";
constexpr const char* kReleaseNotesSignatureName = "lumacastwindowsupdateinfo.txt.sig";

constexpr const char* kUpdateQuestionTitle = "Lumacast-发现新版本";
// In the question in place of release notes whose signature does not verify.
constexpr const char* kUnsignedNotesText = "（更新内容未经签名，不予显示）";

struct UpdateQuestion {
    std::string version;  // the offered version text as served
    std::string notes;    // the release notes when signed, else kUnsignedNotesText
    std::string title;    // kUpdateQuestionTitle
    std::string text;     // the message box text with both
};

struct UpdateAgentConfig {
    std::string host;          // the update file host ("name" or "name:port")
    std::string key;           // the updateKey setting
    std::string ownVersion;    // fileVersionText of this program; empty: unknown
    std::string runDirectory;  // where the "update" directory with the installer is made
    // Asks the user; true is Yes. Runs on the update thread and may block.
    std::function<bool(const UpdateQuestion&)> ask;
    // Ends the program with the exit code; may be empty where the user can never say Yes.
    std::function<void(int exitCode)> quit;
    // Whether the system has a network connection at all.
    std::function<bool()> connected;
    uint64_t installerSizeCap = kInstallerSizeCap;
    UpdateTimeouts textTimeouts{10'000, 30'000};
    // A large installer over a slow line may take long, but a stalled one ends.
    UpdateTimeouts installerTimeouts{10'000, 30 * 60'000, 1024, 60};
    int launchDelayMs = 500;
};

// This program's version from the project version it was built with.
std::string ownVersionText();
// Whether any interface other than loopback is up with an IPv4 or IPv6 address.
bool systemHasConnection();
// The defaults: own version, the working directory, systemHasConnection; no ask, no quit.
UpdateAgentConfig defaultUpdateAgentConfig(const std::string& host, const std::string& key);

std::string updateFolderUrl(const std::string& host);
UpdateQuestion makeUpdateQuestion(const std::string& version, const std::string& notes);

// Blocking; the result codes above.
int CheckForUpdate(const std::string& folderUrl, const UpdateAgentConfig& config);
// The update thread body: CheckForUpdate with the folder URL of config.host, then
// "softwareUpdate.ret=%d". Returns 0.
int softwareUpdateThread(const UpdateAgentConfig& config);
// Runs softwareUpdateThread on a thread of its own, not joined.
void startUpdateThread(UpdateAgentConfig config);
