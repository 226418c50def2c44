/*
 * Flushes output and closes the log, then _exit skips every destructor.
 */
#include "base/rill_process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "base/rill_log.h"

void rill_exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    rill_log_close_file();
    _exit(status);
}
