/*
 * Drives prepareRunDirectory and its helpers against a real temporary tree holding a fake
 * installed share directory and a user's run directory. SetUp writes the share files, and each
 * test then calls prepare and edits either tree to act out a first start, a repeat start, an
 * upgrade or a user deletion. Later tests check the error text, the ownership and permission
 * rules, how the share directory is found beside the executable, and the XDG data-home rules.
 */
#include "app/run_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so deep paths can be written in either tree; trunc
// replaces any old content.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a mismatch.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A share directory as the package installs it, and the place of a user's run directory.
class RunDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/run-directory-test-XXXXXX";
        // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then holds the new
        // directory's path; ASSERT ends SetUp if no directory was made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        share = top / "usr/share/lumacast";
        run = top / "home/.local/share/lumacast";
        // The version file's content is what the tests change to stage an upgrade; the other three
        // files are the content expected in the run directory.
        writeFile(share / "version", "1.0-1\n");
        writeFile(share / "web/description.txt", "player v1");
        writeFile(share / "web/h5/app.js", "app v1");
        writeFile(share / "rill_config.ini", "[sys]\nlogLevel=1\n");
    }
    void TearDown() override {
        // Owner read, write and search rights are added to the top directory so remove_all can
        // list and delete its entries.
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(top);
    }

    RunDirectoryState prepare() {
        RunDirectoryState state = RunDirectoryState::kUnchanged;
        std::string error;
        // EXPECT, not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value; the error text is printed when the call fails.
        EXPECT_TRUE(prepareRunDirectory(share.string(), run.string(), &state, &error)) << error;
        return state;
    }

    fs::path top, share, run;
};

// Only files the share directory ships are copied, and the version file itself stays behind.
TEST_F(RunDirectoryTest, FirstStartCopiesTheInstalledFiles) {
    EXPECT_EQ(prepare(), RunDirectoryState::kCreated);
    EXPECT_EQ(readFile(run / "web/h5/app.js"), "app v1");
    EXPECT_EQ(readFile(run / "web/description.txt"), "player v1");
    EXPECT_EQ(readFile(run / "rill_config.ini"), "[sys]\nlogLevel=1\n");
    EXPECT_FALSE(fs::exists(run / "lumacast.ini"));  // not shipped: the built-in settings hold
    EXPECT_FALSE(fs::exists(run / "version"));
    // Copies belong to the user, who may change them.
    EXPECT_TRUE((fs::status(run / "web/h5/app.js").permissions() & fs::perms::owner_write) !=
                fs::perms::none);
}

TEST_F(RunDirectoryTest, SameVersionLeavesTheRunDirectoryAlone) {
    prepare();
    writeFile(run / "web/h5/app.js", "edited by the user");
    writeFile(run / "rill_config.ini", "[sys]\nlogLevel=4\n");
    EXPECT_EQ(prepare(), RunDirectoryState::kUnchanged);
    EXPECT_EQ(readFile(run / "web/h5/app.js"), "edited by the user");
    EXPECT_EQ(readFile(run / "rill_config.ini"), "[sys]\nlogLevel=4\n");
}

// Shipped web files are overwritten and new ones added, a file only the run directory has stays,
// and both ini files keep the user's content though the share now ships them.
TEST_F(RunDirectoryTest, UpgradeRefreshesTheWebRootAndKeepsTheSettings) {
    prepare();
    writeFile(run / "lumacast.ini", "[settings]\nappId=mine\n");
    writeFile(run / "rill_config.ini", "[sys]\nlogLevel=4\n");
    writeFile(run / "web/h5/app.js", "edited by the user");
    writeFile(run / "web/12345.html", "live-view page the program wrote");

    writeFile(share / "version", "1.1-1\n");
    writeFile(share / "web/h5/app.js", "app v2");
    writeFile(share / "web/h5/new.css", "added in v2");
    writeFile(share / "lumacast.ini", "[settings]\n");
    writeFile(share / "rill_config.ini", "[sys]\nlogLevel=2\n");

    EXPECT_EQ(prepare(), RunDirectoryState::kRefreshed);
    EXPECT_EQ(readFile(run / "web/h5/app.js"), "app v2");
    EXPECT_EQ(readFile(run / "web/h5/new.css"), "added in v2");
    EXPECT_EQ(readFile(run / "web/12345.html"), "live-view page the program wrote");
    EXPECT_EQ(readFile(run / "lumacast.ini"), "[settings]\nappId=mine\n");
    EXPECT_EQ(readFile(run / "rill_config.ini"), "[sys]\nlogLevel=4\n");
    EXPECT_EQ(prepare(), RunDirectoryState::kUnchanged);  // the new version is remembered
}

// Missing copies are restored and reported as kRefreshed even though the version did not change.
TEST_F(RunDirectoryTest, WhatTheUserRemovedComesBackWithoutAnUpgrade) {
    prepare();
    fs::remove_all(run / "web");
    fs::remove(run / "rill_config.ini");
    EXPECT_EQ(prepare(), RunDirectoryState::kRefreshed);
    EXPECT_EQ(readFile(run / "web/h5/app.js"), "app v1");
    EXPECT_EQ(readFile(run / "rill_config.ini"), "[sys]\nlogLevel=1\n");
}

// Each case must fail, and rfind(expected, 0) == 0 tests that the error starts with the expected
// text; the second case ends at the colon, so any cause text is accepted.
TEST_F(RunDirectoryTest, FailuresNameThePathAndTheCause) {
    writeFile(top / "a-file", "x");
    fs::create_directories(top / "locked");
    fs::permissions(top / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = geteuid() == 0;  // root writes into a read-only directory anyway
    struct Case {
        const char* what;
        fs::path shareDir, runDir;
        std::string expected;
        bool skip;
    } cases[] = {
        {"a file where a parent folder belongs", share, top / "a-file/lumacast",
         "cannot create the run directory " + (top / "a-file/lumacast").string() + ": Not a directory",
         false},
        {"a file where the run directory belongs", share, top / "a-file",
         "cannot create the run directory " + (top / "a-file").string() + ": ", false},
        {"a read-only parent", share, top / "locked/lumacast",
         "cannot create the run directory " + (top / "locked/lumacast").string() + ": Permission denied",
         root},
        {"no installed files", top / "nowhere", run,
         "cannot read the package version " + (top / "nowhere/version").string() + ": No such file", false},
    };
    for (const Case& c : cases) {
        if (c.skip) continue;
        RunDirectoryState state;
        std::string error;
        EXPECT_FALSE(prepareRunDirectory(c.shareDir.string(), c.runDir.string(), &state, &error)) << c.what;
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.what << ": " << error;
    }
}

TEST_F(RunDirectoryTest, ANewRunDirectoryIsPrivateAndOneOthersCanChangeIsRefused) {
    prepare();
    // Masking with perms::all keeps only the nine rwx bits, so a new run directory must be exactly
    // 0700.
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);

    struct Case {
        const char* what;
        fs::perms mode;
        bool accepted;
    } cases[] = {
        {"private", fs::perms::owner_all, true},
        {"made by an older version, readable by others",
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
             fs::perms::others_exec,
         true},
        {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false},
        {"writable by everyone", fs::perms::all, false},
        {"writable by everyone, sticky", fs::perms::all | fs::perms::sticky_bit, false},
    };
    for (const Case& c : cases) {
        // Cases run in turn on one directory, each setting the whole mode; others may read and
        // search, but any group or other write right is refused, sticky bit or not.
        fs::permissions(run, c.mode);
        RunDirectoryState state;
        std::string error;
        EXPECT_EQ(prepareRunDirectory(share.string(), run.string(), &state, &error), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(error.rfind("the run directory " + run.string() + " is writable by other users", 0), 0u)
                << c.what << ": " << error;
        }
    }

    // Another user's directory, even a private one (only root can make one here).
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    fs::permissions(run, fs::perms::owner_all);
    // 65534 is simply a uid other than root's; chown to it succeeds only with root rights, hence
    // the skip above.
    ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    RunDirectoryState state;
    std::string error;
    EXPECT_FALSE(prepareRunDirectory(share.string(), run.string(), &state, &error));
    EXPECT_EQ(error,
              "the run directory " + run.string() + " belongs to another user (uid 65534); it must be yours");
}

// The relative path is resolved from the executable's directory and accepted only if a version
// file is there, so top/usr/bin/lumacast with ../share/lumacast gives share; an override like
// /opt/other is returned as is.
TEST_F(RunDirectoryTest, InstalledMeansTheShareDirectoryBesideTheBinDirectoryHasAVersion) {
    const std::string exe = (top / "usr/bin/lumacast").string();
    EXPECT_EQ(installedShareDirectory(exe, "../share/lumacast", nullptr), share.string());
    EXPECT_EQ(installedShareDirectory(exe, "../share/lumacast", ""), share.string());
    // A build tree: nothing beside it.
    EXPECT_EQ(
        installedShareDirectory((top / "build/src/app/lumacast").string(), "../share/lumacast", nullptr), "");
    fs::remove(share / "version");
    EXPECT_EQ(installedShareDirectory(exe, "../share/lumacast", nullptr), "");
    // The override runs any program the installed way.
    EXPECT_EQ(installedShareDirectory(exe, "../share/lumacast", "/opt/other"), "/opt/other");
}

// An absolute XDG_DATA_HOME gets lumacast appended; an unset, empty or relative one falls back to
// HOME/.local/share/lumacast, and with no usable absolute HOME the result is empty.
TEST(PerUserRunDirectory, FollowsTheXdgDataHomeRules) {
    struct Case {
        const char* xdgDataHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/data", "/home/ann", "/data/lumacast"},
        {nullptr, "/home/ann", "/home/ann/.local/share/lumacast"},
        {"", "/home/ann", "/home/ann/.local/share/lumacast"},
        {"relative/data", "/home/ann", "/home/ann/.local/share/lumacast"},  // a relative one is ignored
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {"relative", "also-relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(perUserRunDirectory(c.xdgDataHome, c.home), c.expected)
            << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

}  // namespace
