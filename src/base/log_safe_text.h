// Outside text on its way to the console or the log: control characters escaped, so that a peer
// cannot forge lines or move a terminal's cursor, and secrets masked.
#pragma once

#include <cstddef>
#include <string>

// text with "\n", "\r", "\t", "\\" and every other byte below 0x20 or 0x7f written as escapes
// ("\x1b"); bytes from 0x80 up (UTF-8) pass. At most maxBytes input bytes are shown, then "...".
std::string rill_printable(const char* text, size_t maxBytes = 512);

// A secret's first three characters and "***" (all of it masked when it is shorter than 8).
std::string rill_masked(const char* secret);
