// The downloaded installer on disk and the copy of it that runs.
//
// The installer is written into a private directory of the run directory ("update", mode 0700,
// owned by this user) through a descriptor this process keeps open. Before it is checked or run,
// its bytes are copied into a sealed memory file that nobody can change any more; the signature
// is checked on that copy and the same copy is what runs. Whatever happens to the file on disk
// afterwards cannot change what runs.
#pragma once

#include <string>

#include "base/unique_fd.h"
#include "station/update_signature.h"

constexpr const char* kInstallerFileName = "lumacast_setup.exe";
constexpr const char* kInstallerDirName = "update";

class InstallerDir {
  public:
    // Opens (creating it when missing) runDirectory/update, refusing a symbolic link or a directory
    // of another user, and makes it 0700. valid() is false on failure; *problem says why.
    InstallerDir(const std::string& runDirectory, std::string* problem);
    bool valid() const { return dir_.valid(); }
    std::string installerPath() const { return path_ + "/" + kInstallerFileName; }

    // A new, empty installer file (an old one is removed first), open for reading and writing,
    // mode 0600. Invalid on failure.
    UniqueFd createInstaller() const;
    void removeInstaller() const;

  private:
    std::string path_;
    UniqueFd dir_;
};

// A sealed memory copy of the file behind fd (from its start): no write, grow or shrink is
// possible any more. Invalid on failure or for an empty file.
UniqueFd sealedCopy(int fd, size_t* size);

// Whether the sealed copy is an installer signed for offeredVersion (see update_signature.h).
bool verifySealedInstaller(EVP_PKEY* key, const std::string& offeredVersion, int sealedFd, size_t size,
                           const std::string& signature);

// Runs the sealed copy as a new process (no shell, no arguments, the working directory and
// environment of this process, none of its other descriptors) from a thread of its own, which
// waits for it. The result is not reported: a failed start prints a line on standard error.
void launchInstaller(UniqueFd sealed, const std::string& name);
