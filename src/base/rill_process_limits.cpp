/*
 * Raises the descriptor soft limit to the hard limit. When the hard limit is unlimited and that
 * attempt fails, it tries the kernel's nr_open ceiling instead.
 */
#include "base/rill_process_limits.h"

#include <sys/resource.h>

#include <cstdio>

long rill_raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &wanted) != 0 && limit.rlim_max == RLIM_INFINITY) {
            // An unlimited hard limit: the kernel's own ceiling is the most a process may have.
            unsigned long ceiling = 0;
            if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "r")) {
                if (std::fscanf(f, "%lu", &ceiling) != 1) ceiling = 0;
                std::fclose(f);
            }
            if (ceiling > limit.rlim_cur) {
                wanted.rlim_cur = ceiling;
                setrlimit(RLIMIT_NOFILE, &wanted);
            }
        }
        // Read again so that the result is the limit in force, whichever attempt succeeded; an
        // unlimited soft limit is reported as -1.
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}
