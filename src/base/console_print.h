// Plain diagnostic line on standard output for the shell, renderer, network, cloud and cast code:
// no level, no time stamp, no file.
#pragma once

#include "base/rill_log.h"  // RILL_PRINTF_LIKE

// Formats into a 4096-byte buffer (at most 4095 characters, the rest is cut), then writes the
// text and one "\n" with a single output call. Returns the number of characters written.
int consolePrint(const char* fmt, ...) RILL_PRINTF_LIKE(1, 2);
