/*
 * Checks an update host for a newer build and, once the person agrees, runs its signed installer.
 * CheckForUpdate fetches the version text and release notes and compares the offered version with
 * its own. It downloads the installer into the run directory, verifies its signature on a sealed
 * copy, and asks the question with the notes. The copy is checked again before launch, and quit is
 * called after. Each step returns its own status code; every failed download or check removes the
 * installer, while after the answer No it stays. startUpdateThread runs the whole check once on a
 * detached thread that holds its own config.
 */
#include "station/update_agent.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "station/build_settings.h"
#include "station/installer_file.h"
#include "station/update_signature.h"
#include "station/version_compare.h"

#ifndef LUMACAST_VERSION_MAJOR
// Without version macros the own version is built from four zeros.
#define LUMACAST_VERSION_MAJOR 0
#define LUMACAST_VERSION_MINOR 0
#define LUMACAST_VERSION_PATCH 0
#define LUMACAST_VERSION_TWEAK 0
#endif

namespace {

// Signature files are 64 bytes; more is not a signature.
constexpr size_t kSignatureReadSize = 4096;

// Only called after a download that did not complete, so the "complete" text is not printed by the
// caller here.
const char* downloadFailure(DownloadResult result) {
    switch (result) {
        case DownloadResult::Complete:
            return "complete";
        case DownloadResult::NotOpened:
            return "no answer";
        case DownloadResult::NotOk:
            return "the host did not answer 200";
        case DownloadResult::Failed:
            return "the transfer did not complete";
        case DownloadResult::OverCap:
            return "larger than the size cap";
    }
    return "unknown";
}

// The installer in the file is the one signed for version: checked on a sealed copy, which is
// returned for running (invalid when the check fails).
UniqueFd verifiedCopy(EVP_PKEY* key, const std::string& version, int file, const std::string& signature) {
    // The signature is checked on the copy, and that same copy is what the caller gets to run, so
    // the verified bytes and the run bytes are one set.
    size_t size = 0;
    UniqueFd copy = sealedCopy(file, &size);
    if (!copy.valid() || !verifySealedInstaller(key, version, copy.get(), size, signature)) return {};
    return copy;
}

// The notes as the question shows them: as served when their signature verifies, else a sentence
// saying that they are not shown.
std::string signedNotes(EVP_PKEY* key, const std::string& version, const std::string& notes,
                        const UpdateText& signature) {
    // The signed bytes are signedNotesPrefix(version) followed by the notes; only a 200 answer
    // whose body verifies over them shows the notes, and anything else yields kUnsignedNotesText.
    const std::string message = signedNotesPrefix(version) + notes;
    if (signature.status == 200 &&
        verifyUpdateSignature(key, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                              signature.body))
        return notes;
    consolePrint(
        "CheckForUpdate: the release notes' signature does not verify (signature file: %s, %zu bytes); "
        "they are not shown",
        signature.opened ? std::to_string(signature.status).c_str() : "no answer", signature.body.size());
    return kUnsignedNotesText;
}

}  // namespace

std::string ownVersionText() {
    return fileVersionText(LUMACAST_VERSION_MAJOR, LUMACAST_VERSION_MINOR, LUMACAST_VERSION_PATCH,
                           LUMACAST_VERSION_TWEAK);
}

// Connected means at least one interface is up, is not loopback, and has an IPv4 or IPv6 address;
// a getifaddrs failure counts as no connection, and the loop stops at the first match.
bool systemHasConnection() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        connected = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

UpdateAgentConfig defaultUpdateAgentConfig(const std::string& host, const std::string& key) {
    UpdateAgentConfig config;
    config.host = host;
    config.key = key;
    config.ownVersion = ownVersionText();
    char cwd[PATH_MAX] = {};
    // A failed getcwd, for example a path longer than PATH_MAX, falls back to ".".
    config.runDirectory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    config.connected = systemHasConnection;
    return config;
}

std::string updateFolderUrl(const std::string& host) {
    return "http://" + host + kUpdateFolder;
}

UpdateQuestion makeUpdateQuestion(const std::string& version, const std::string& notes) {
    UpdateQuestion q;
    q.version = version;
    q.notes = notes;
    q.title = kUpdateQuestionTitle;
    // The question text joins a fixed prompt, the version after a "v", and the notes, separated by
    // CRLF line breaks.
    q.text = "Lumacast有新的版本，是否进行升级？\r\nLumacast Windows版 v" + version +
             "\r\n\r\n更新内容如下：\r\n" + notes;
    return q;
}

int CheckForUpdate(const std::string& folderUrl, const UpdateAgentConfig& config) {
    std::string keyProblem;
    const UpdateKey key = parseUpdateKey(config.key, &keyProblem);
    // A bad key is only reported here, and the check goes on. Only when a newer version is offered
    // does it stop, with kUpdateBadInstaller, before anything is downloaded.
    if (!key) consolePrint("CheckForUpdate: %s: no update is ever installed", keyProblem.c_str());

    UpdateHttpClient client;
    // connected is optional: when it is unset, only the client's validity decides.
    if (!client.valid() || (config.connected && !config.connected())) return kUpdateNoConnection;

    const UpdateText version =
        client.getText(folderUrl + kVersionFileName, kUpdateTextSize, config.textTimeouts);
    // Both texts must open and have a body before any version is compared; a missing body returns
    // kUpdateEmptyText.
    if (!version.opened) return kUpdateNotOpened;
    if (version.body.empty()) return kUpdateEmptyText;
    const UpdateText notes = client.getText(updateFolderUrl(config.host) + kReleaseNotesName, kUpdateTextSize,
                                            config.textTimeouts);
    if (!notes.opened) return kUpdateNotOpened;
    if (notes.body.empty()) return kUpdateEmptyText;

    if (config.ownVersion.empty()) return kUpdateNoOwnVersion;
    const std::string& offered = version.body;
    // An offer that is not a dotted number is treated as no update; it is printed in printable
    // form so that odd bytes from the host do not reach the console raw.
    if (!isDottedNumberVersion(offered)) {
        consolePrint("CheckForUpdate: the offered version \"%s\" is not a dotted number; it is ignored",
                     rill_printable(offered.c_str(), 64).c_str());
        return kUpdateNotRequired;
    }
    consolePrint("CheckForUpdate.updateVersion[%s],fileVersion[%s]", offered.c_str(),
                 config.ownVersion.c_str());
    // When isNewerVersion says no, as for an equal offer, the check ends with kUpdateNotRequired
    // and nothing is downloaded.
    if (!isNewerVersion(offered, config.ownVersion)) {
        consolePrint("CheckForUpdate...UpdateNotRequired");
        return kUpdateNotRequired;
    }
    if (!key) return kUpdateBadInstaller;

    std::string problem;
    const InstallerDir dir(config.runDirectory, &problem);
    if (!dir.valid()) {
        consolePrint("CheckForUpdate: %s", problem.c_str());
        return kUpdateBadInstaller;
    }
    const UniqueFd file = dir.createInstaller();
    if (!file.valid()) {
        consolePrint("CheckForUpdate: cannot create %s", dir.installerPath().c_str());
        return kUpdateBadInstaller;
    }
    uint64_t written = 0;
    const DownloadResult download =
        client.download(folderUrl + kInstallerFileName, file.get(), config.installerSizeCap,
                        config.installerTimeouts, &written);
    if (download != DownloadResult::Complete) {
        dir.removeInstaller();
        consolePrint("CheckForUpdate: installer download failed after %llu bytes (%s, cap %llu bytes)",
                     static_cast<unsigned long long>(written), downloadFailure(download),
                     static_cast<unsigned long long>(config.installerSizeCap));
        // A download that got no answer reports kUpdateNotOpened, like the text fetches; every
        // other failed download counts as a bad installer.
        return download == DownloadResult::NotOpened ? kUpdateNotOpened : kUpdateBadInstaller;
    }

    const UpdateText signature =
        client.getText(folderUrl + kSignatureFileName, kSignatureReadSize, config.textTimeouts);
    // The signature needs status 200 and exactly kUpdateSignatureSize bytes before verifying is
    // even tried.
    if (signature.status != 200 || signature.body.size() != kUpdateSignatureSize ||
        !verifiedCopy(key.get(), offered, file.get(), signature.body).valid()) {
        dir.removeInstaller();
        consolePrint(
            "CheckForUpdate: the installer's signature does not verify (signature file: %s, %zu bytes); "
            "the installer is removed",
            signature.opened ? std::to_string(signature.status).c_str() : "no answer", signature.body.size());
        return kUpdateBadInstaller;
    }
    // Owner-executable, so that after the answer No the user can still run it by hand.
    fchmod(file.get(), 0700);

    const UpdateText notesSignature = client.getText(
        updateFolderUrl(config.host) + kReleaseNotesSignatureName, kSignatureReadSize, config.textTimeouts);
    const std::string shownNotes = signedNotes(key.get(), offered, notes.body, notesSignature);
    // An empty ask counts as the answer No; the verified installer then stays in the run
    // directory.
    if (!config.ask || !config.ask(makeUpdateQuestion(offered, shownNotes))) return kUpdateDeclined;

    // What runs is checked again now: the file may have been changed while the question was open.
    UniqueFd runnable = verifiedCopy(key.get(), offered, file.get(), signature.body);
    if (!runnable.valid()) {
        dir.removeInstaller();
        consolePrint("CheckForUpdate: the installer changed after its download; it is removed");
        return kUpdateBadInstaller;
    }
    // quit runs only when it is set and only after launchDelayMs has passed; kUpdateStarted is
    // returned either way.
    launchInstaller(std::move(runnable), dir.installerPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(config.launchDelayMs));
    if (config.quit) config.quit(kUpdateExitCode);
    return kUpdateStarted;
}

int softwareUpdateThread(const UpdateAgentConfig& config) {
    // The check's status is only printed; the thread function returns 0 whatever happened.
    const int result = CheckForUpdate(updateFolderUrl(config.host), config);
    consolePrint("softwareUpdate.ret=%d", result);
    return 0;
}

void startUpdateThread(UpdateAgentConfig config) {
    // The lambda owns the moved config, so the thread needs nothing from the caller after this
    // returns; it is detached and never joined.
    std::thread([config = std::move(config)] { softwareUpdateThread(config); }).detach();
}
