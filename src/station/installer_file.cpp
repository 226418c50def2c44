#include "station/installer_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
// The descriptor the installer is started from; it stays open in the new process, because a
// script's interpreter reads the script through /dev/fd/3.
constexpr int kExecFd = 3;

// The memory file may run as a program; kernels before 6.3 do not know MFD_EXEC and allow it anyway.
int executableMemoryFile(const char* name) {
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    const int fd = memfd_create(name, flags | MFD_EXEC);
    if (fd >= 0 || errno != EINVAL) return fd;
    return memfd_create(name, flags);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

class Mapping {
  public:
    Mapping(void* address, size_t size) : address_(address), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (address_ != MAP_FAILED) munmap(address_, size_);
    }
    bool valid() const { return address_ != MAP_FAILED; }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address_); }

  private:
    void* address_;
    size_t size_;
};

}  // namespace

InstallerDir::InstallerDir(const std::string& runDirectory, std::string* problem)
    : path_(runDirectory + "/" + kInstallerDirName) {
    if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot create " + path_ + ": " + std::strerror(errno);
        return;
    }
    UniqueFd dir(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.valid() || fstat(dir.get(), &st) != 0) {
        *problem = "cannot open " + path_ + ": " + std::strerror(errno);
        return;
    }
    if (st.st_uid != geteuid()) {
        *problem = path_ + " belongs to another user";
        return;
    }
    if ((st.st_mode & 07777) != 0700 && fchmod(dir.get(), 0700) != 0) {
        *problem = "cannot make " + path_ + " private: " + std::strerror(errno);
        return;
    }
    dir_ = std::move(dir);
}

UniqueFd InstallerDir::createInstaller() const {
    removeInstaller();
    return UniqueFd(
        openat(dir_.get(), kInstallerFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void InstallerDir::removeInstaller() const {
    unlinkat(dir_.get(), kInstallerFileName, 0);
}

UniqueFd sealedCopy(int fd, size_t* size) {
    *size = 0;
    UniqueFd copy(executableMemoryFile(kInstallerFileName));
    if (!copy.valid()) return {};
    std::vector<char> buffer(kCopyChunk);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        if (!writeAll(copy.get(), buffer.data(), static_cast<size_t>(n))) return {};
        offset += n;
    }
    if (offset == 0) return {};
    if (fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return {};
    *size = static_cast<size_t>(offset);
    return copy;
}

bool verifySealedInstaller(EVP_PKEY* key, const std::string& offeredVersion, int sealedFd, size_t size,
                           const std::string& signature) {
    if (size == 0) return false;
    // The signed message is the prefix and the installer's bytes in one piece. Instead of a second
    // copy of the installer, the prefix is written at the end of an anonymous page area and the
    // sealed file is mapped right behind it.
    const std::string prefix = signedMessagePrefix(offeredVersion);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t head = (prefix.size() + page - 1) / page * page;
    Mapping area(mmap(nullptr, head + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
                 head + size);
    if (!area.valid()) return false;
    std::memcpy(area.bytes() + head - prefix.size(), prefix.data(), prefix.size());
    if (mmap(area.bytes() + head, size, PROT_READ, MAP_SHARED | MAP_FIXED, sealedFd, 0) == MAP_FAILED)
        return false;
    return verifyUpdateSignature(key, area.bytes() + head - prefix.size(), prefix.size() + size, signature);
}

void launchInstaller(UniqueFd sealed, const std::string& name) {
    std::thread([fd = std::move(sealed), name]() mutable {
        // Everything the child needs is ready before fork: after it, only async-signal-safe calls.
        std::vector<char> argv0(name.begin(), name.end());
        argv0.push_back('\0');
        char* argv[] = {argv0.data(), nullptr};
        static const char kFailed[] = "lumacast: the installer could not be started\n";
        sigset_t none;
        sigemptyset(&none);
        const pid_t pid = fork();
        if (pid == 0) {
            // The installer must not inherit this process's sockets (the renderer's port would
            // stay taken), blocked signals or ignored SIGPIPE.
            if (fd.get() == kExecFd) {
                fcntl(kExecFd, F_SETFD, 0);
            } else if (dup2(fd.get(), kExecFd) != kExecFd) {
                _exit(127);
            }
            close_range(kExecFd + 1, ~0U, 0);
            signal(SIGPIPE, SIG_DFL);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            fexecve(kExecFd, argv, environ);
            [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
            _exit(127);
        }
        fd.reset();
        if (pid > 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
}
