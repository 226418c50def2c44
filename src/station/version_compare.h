// Version texts of the update check: the own version as the file-version fields give it, and
// whether an offered version is newer than the own one.
#pragma once

#include <string>

// "%d.%d.%d.%d" when build or revision is not 0, else "%d.%d" when major or minor is not 0,
// else empty (no usable version).
std::string fileVersionText(int major, int minor, int build, int revision);

// Whether offered is newer than own. Each text is split at "." into at most four parts (empty
// parts are skipped) and each part read by the leading-digits rule of decimal text (blanks and a
// sign before the digits are allowed; no digits count 0). A text without any part or with more
// than four parts is not comparable, and then the offered version is not newer. Missing parts
// count 0; the first part that differs decides.
bool isNewerVersion(const std::string& offered, const std::string& own);

// Whether text, without the white space around it, is a dotted-number version: one to four parts
// of one to nine ASCII digits each, nothing else ("1.8.9"). Anything else offered by an update host
// (an error page, a sign, a terminal escape) is not a version.
bool isDottedNumberVersion(const std::string& text);

// text without the white space around it (the offered version as it is signed and shown).
std::string trimmedVersion(const std::string& text);
