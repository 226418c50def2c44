/*
 * Opens one codec library per object and looks up its functions. load tries the working
 * directory's lib folder first, then the soname. Once a library is open, load does nothing.
 */
#include "engine/media/rill_codec_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "base/rill_log.h"

RillCodecLibrary::~RillCodecLibrary() {
    if (handle_) dlclose(handle_);
}

int RillCodecLibrary::load(const char* name, const char* soname) {
    if (handle_) return 0;
    char cwd[256];
    // Without a working directory, only the soname is tried.
    if (!getcwd(cwd, sizeof(cwd))) {
        rill_log_line(RILL_LOG_ERROR, "Failed loading shared obj %s: %s,getcwd error!", name,
                      "loadlib error");
    } else {
        char local[512];
        snprintf(local, sizeof(local), "%s/lib/%s.so", cwd, name);
        // RTLD_NOW resolves every symbol at open, so unresolved dependencies fail here rather than
        // at a later call.
        handle_ = dlopen(local, RTLD_NOW | RTLD_LOCAL);
        if (handle_) path_ = local;
    }
    if (!handle_ && soname) {
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle_) path_ = soname;
    }
    if (!handle_) {
        rill_log_line(RILL_LOG_ERROR, "Failed loading shared obj %s: %s", name, "loadlib error");
        return -1;
    }
    return 0;
}

void* RillCodecLibrary::function(const char* name) const {
    void* f = handle_ ? dlsym(handle_, name) : nullptr;
    if (!f) rill_log_line(RILL_LOG_ERROR, "Failed loading function %s: %s", name, "loadlib error");
    return f;
}
