#include "app/run_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/build_settings.h"

#ifndef LUMACAST_RELATIVE_SHARE_DIR
#define LUMACAST_RELATIVE_SHARE_DIR "../share/lumacast"
#endif

namespace fs = std::filesystem;

namespace {

// In the share directory: the package version its files belong to.
constexpr const char* kVersionFile = "version";
// In the run directory: the version its files were last copied from (written last, so that an
// interrupted copy is done again at the next start).
constexpr const char* kStampFile = ".package-version";

// The user's settings: seeded once, never overwritten.
bool isUserFile(const std::string& name) {
    return name == "lumacast.ini" || name == "rill_config.ini";
}

// The file's text without surrounding white space; false when it cannot be read.
bool readTrimmed(const fs::path& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    *text = first == std::string::npos ? "" : s.substr(first, last - first + 1);
    return true;
}

bool writeStamp(const fs::path& runDir, const std::string& version, std::string* error) {
    const fs::path stamp = runDir / kStampFile;
    const fs::path partial = runDir / (std::string(kStampFile) + ".new");
    {
        std::ofstream out(partial, std::ios::trunc);
        out << version << '\n';
        if (!out.flush()) {
            *error = "cannot write " + partial.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(partial, stamp, ec);
    if (ec) {
        *error = "cannot write " + stamp.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Whether something the share directory provides is missing from the run directory (a user
// who removed ./web gets it back without waiting for the next package version).
bool anyMissing(const fs::path& shareDir, const fs::path& runDir, std::error_code& ec) {
    for (const auto& entry : fs::directory_iterator(shareDir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == kVersionFile) continue;
        if (!fs::exists(fs::symlink_status(runDir / name))) return true;
    }
    return false;
}

// The run directory decides which libraries load and which update key is trusted, so only its user
// may change what is in it: it must belong to that user and be writable by nobody else.
bool checkOwnership(const std::string& runDir, std::string* error) {
    struct stat st {};
    if (stat(runDir.c_str(), &st) != 0) {
        *error = "cannot read the run directory " + runDir + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_uid != geteuid()) {
        *error = "the run directory " + runDir + " belongs to another user (uid " +
                 std::to_string(st.st_uid) + "); it must be yours";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = "the run directory " + runDir + " is writable by other users (mode " + mode +
                 "); make it private with chmod 700";
        return false;
    }
    return true;
}

}  // namespace

std::string installedShareDirectory(const std::string& executablePath, const std::string& relativeShareDir,
                                    const char* overrideDir) {
    if (overrideDir != nullptr && *overrideDir != '\0') return overrideDir;
    const fs::path share = (fs::path(executablePath).parent_path() / relativeShareDir).lexically_normal();
    std::error_code ec;
    return fs::is_regular_file(share / kVersionFile, ec) ? share.string() : std::string();
}

std::string perUserRunDirectory(const char* xdgDataHome, const char* home) {
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return (fs::path(xdgDataHome) / "lumacast").string();
    if (home != nullptr && home[0] == '/') return (fs::path(home) / ".local/share/lumacast").string();
    return "";
}

bool prepareRunDirectory(const std::string& shareDir, const std::string& runDir, RunDirectoryState* state,
                         std::string* error) {
    const fs::path share(shareDir), run(runDir);
    std::string version;
    if (!readTrimmed(share / kVersionFile, &version)) {
        *error = "cannot read the package version " + (share / kVersionFile).string() + ": " +
                 std::strerror(errno);
        return false;
    }

    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(run, ec));
    fs::create_directories(run, ec);
    if (ec || !fs::is_directory(run, ec)) {
        *error = "cannot create the run directory " + runDir + ": " +
                 (ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }
    if (!existed && chmod(runDir.c_str(), 0700) != 0) {
        *error = "cannot make the run directory " + runDir + " private: " + std::strerror(errno);
        return false;
    }
    if (!checkOwnership(runDir, error)) return false;

    std::string stamp;
    const bool stamped = readTrimmed(run / kStampFile, &stamp);
    const bool missing = anyMissing(share, run, ec);
    if (ec) {
        *error = "cannot read " + shareDir + ": " + ec.message();
        return false;
    }
    if (stamped && stamp == version && !missing) {
        *state = RunDirectoryState::kUnchanged;
        return true;
    }

    for (const auto& entry : fs::directory_iterator(share, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == kVersionFile) continue;
        const fs::path target = run / name;
        if (isUserFile(name)) {
            if (fs::exists(fs::symlink_status(target))) continue;
            fs::copy_file(entry.path(), target, ec);
        } else {
            // Over what is there: files the program wrote into ./web (pages, QR codes) stay, so
            // that an instance already running keeps serving them.
            fs::copy(entry.path(), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                     ec);
        }
        if (ec) {
            *error = "cannot copy " + entry.path().string() + " to " + target.string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        *error = "cannot read " + shareDir + ": " + ec.message();
        return false;
    }
    if (!writeStamp(run, version, error)) return false;
    *state = stamped ? RunDirectoryState::kRefreshed : RunDirectoryState::kCreated;
    return true;
}

bool enterRunDirectory(std::string* runDir, RunDirectoryState* state, std::string* error) {
    runDir->clear();
    *state = RunDirectoryState::kUnchanged;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return true;  // cannot tell where it lives: behave as from a build tree
    exe[n] = '\0';
    const std::string share =
        installedShareDirectory(exe, LUMACAST_RELATIVE_SHARE_DIR, std::getenv("LUMACAST_SHARE_DIR"));
    if (share.empty()) return true;

    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    const std::string dir = perUserRunDirectory(std::getenv("XDG_DATA_HOME"), home);
    if (dir.empty()) {
        *error = "no place for the run directory: neither XDG_DATA_HOME nor HOME is an absolute path";
        return false;
    }
    if (!prepareRunDirectory(share, dir, state, error)) return false;
    if (chdir(dir.c_str()) != 0) {
        *error = "cannot enter the run directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    *runDir = dir;
    return true;
}
