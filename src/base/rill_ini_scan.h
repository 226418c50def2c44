// One key lookup over an INI text stream, with the configuration reader's lookup rules.
#pragma once

#include <cstddef>
#include <cstdio>

// Lines are read 255 characters at a time (as fgets with a 256-byte buffer reads them); a
// longer line arrives in several pieces and each piece counts as a line of its own.
//
//  - Lines starting with a terminator, "\n", "\r" or ";" are skipped.
//  - The section header is the first line that begins with "[section]" (prefix match); only
//    that first header is searched.
//  - Below it, up to the next line starting with "[", the first line that begins with the key
//    (prefix match: key "frame" also matches "frameXyz=...") is the key line.
//  - The value is everything after the first "=" at or after the end of the key, up to the
//    first "\r" or "\n", untrimmed; a key line without "=" has an empty value.
//
// Returns 1 and copies the value (cut to valueSize - 1 characters, always terminated) when the
// key is found, else -1 (the value is then left untouched).
int rill_ini_scan(FILE* in, const char* section, const char* key, char* value, size_t valueSize);

// The longest piece the scan takes as one line.
constexpr size_t kRillIniLineChars = 255;
