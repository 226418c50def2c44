// Where the program works. It reads and writes relative to its working directory (./web,
// rill_config.ini, lumacast.ini, rill_log.log). Started from a build tree it works where it was
// started; installed (a `version` file in the share directory beside its bin directory, such as
// /usr/share/lumacast for /usr/bin/lumacast) it works in a per-user run directory, because the
// share directory is read-only and shared by every user.
#pragma once

#include <string>

// The share directory of an installed program: overrideDir when it is set and not empty (the
// environment variable LUMACAST_SHARE_DIR, to run a build tree's program the installed way),
// otherwise <directory of executablePath>/<relativeShareDir> when it holds a `version` file;
// "" for a program that is not installed.
std::string installedShareDirectory(const std::string& executablePath, const std::string& relativeShareDir,
                                    const char* overrideDir);

// $XDG_DATA_HOME/lumacast, or $HOME/.local/share/lumacast when XDG_DATA_HOME is unset, empty or
// relative (desktops ignore a relative XDG_DATA_HOME, and so do we); "" when neither
// is usable.
std::string perUserRunDirectory(const char* xdgDataHome, const char* home);

enum class RunDirectoryState { kUnchanged, kCreated, kRefreshed };

// Creates runDir (and its parents) and copies the share directory's files into it when the
// share's `version` differs from the one the run directory was last filled from, or when one of
// them is missing there. The user's settings files (lumacast.ini, rill_config.ini) are copied only
// when the run directory has none. Files the program wrote itself (pages, QR codes, logs) are
// left alone. A run directory it creates is private (0700); one that belongs to another user or
// that others may write is refused, since it decides which libraries load and which update key is
// trusted. On failure returns false and a sentence naming the path and the cause in *error.
bool prepareRunDirectory(const std::string& shareDir, const std::string& runDir, RunDirectoryState* state,
                         std::string* error);

// For the program's entry: when installed, prepares the per-user run directory and makes it the
// working directory. *runDir is "" when the program is not installed (nothing changed).
bool enterRunDirectory(std::string* runDir, RunDirectoryState* state, std::string* error);
