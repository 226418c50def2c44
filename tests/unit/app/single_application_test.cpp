// The single-instance guard's server name and peer check: it never meets, nor believes, another
// user's process.
#include "app/single_application.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sets (or, for null, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadOld_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};

TEST(SingleApplicationName, WithoutARuntimeDirectoryTheNameIsTheUsers) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const QString name = SingleApplication::serverNameFor("/usr/bin/lumacast");
    // The temporary directory is every user's: the name there must be this user's own.
    EXPECT_TRUE(name.contains(QString::number(getuid()))) << name.toStdString();
    EXPECT_NE(name.toStdString(), "lumacast");
    EXPECT_TRUE(name.contains("lumacast")) << "the executable's name is part of it: " << name.toStdString();

    // A runtime directory that does not exist is no better than none.
    ScopedEnv missing("XDG_RUNTIME_DIR", "/nonexistent/runtime");
    EXPECT_EQ(SingleApplication::serverNameFor("/usr/bin/lumacast"), name);
}

TEST(SingleApplicationName, TheRuntimeDirectoryHoldsTheNameWhenThereIsOne) {
    const QString dir = QDir::tempPath();
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.toLocal8Bit().constData());
    EXPECT_EQ(SingleApplication::serverNameFor("/opt/x/lumacast"), QDir(dir).filePath("lumacast"));
}

// The check each end makes of the other: a process of this user passes, one of another user
// (nobody, connected from a child that gave up root) does not.
TEST(SingleApplicationPeer, OnlyAProcessOfThisUserIsBelieved) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(SingleApplication::peerIsThisUser(pair[0]));
    close(pair[0]);
    close(pair[1]);
    EXPECT_FALSE(SingleApplication::peerIsThisUser(-1));

    if (getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = QDir::tempPath().toStdString() + "/single-peer-" + std::to_string(getpid());
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    chmod(path.c_str(), 0777);
    ASSERT_EQ(listen(server, 1), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 &&
                        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        char byte;
        if (ok) {
            [[maybe_unused]] ssize_t n = read(fd, &byte, 1);  // until the parent closes
        }
        _exit(ok ? 0 : 1);
    }
    const int connection = accept(server, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(SingleApplication::peerIsThisUser(connection));
    close(connection);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not connect as nobody";
    close(server);
    unlink(path.c_str());
}

}  // namespace
