// Reader of the engine's INI files ("rill_config.ini", "lumacast.ini").
#pragma once

#include <cstddef>
#include <string>

// Every lookup opens the file and makes one pass over it (see rill_ini_scan.h for the lookup
// rules). A reader made without a path (the working directory could not be read) prints
// "<operation>: input parameter(s) is NULL!" for each value and yields the defaults; a file
// that cannot be opened prints "rillutil\sys\RillIniImpl: Opent file <path> failed." for
// each value and yields the defaults.
class RillIniImpl {
  public:
    // path may be null.
    explicit RillIniImpl(const char* path);

    // 1 and the value text (cut to valueSize - 1) when found; -1 when the file cannot be opened
    // or the key is not found.
    int readSectionValue(const char* section, const char* key, char* value, size_t valueSize) const;
    // The value read as a decimal number (leading blanks skipped, digits up to the first
    // non-digit, 0 without digits, clamped to the int range), or def.
    int readIntValue(const char* section, const char* key, int def) const;
    // Copies the value text, or def, into dest, cut to destSize - 1 characters.
    void readStringValue(const char* section, const char* key, char* dest, size_t destSize,
                         const char* def) const;

    template <size_t N>
    void readStringValue(const char* section, const char* key, char (&dest)[N], const char* def) const {
        readStringValue(section, key, dest, N, def);
    }

    bool hasPath() const { return hasPath_; }
    const std::string& path() const { return path_; }

  private:
    bool hasPath_;
    std::string path_;
};
