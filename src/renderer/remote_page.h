// The web connection page behind "/Remote?url=...&token=...": pupnp's web server answers 404 for
// a web-root URL with a query, so the page is served from a virtual directory. Whatever follows
// "/Remote" (query or path) only selects this one page, never a file.
#pragma once

#include <string>

namespace renderer {

// The file served for every "/Remote..." request, inside the web root.
constexpr const char* kRemotePageFile = "remote.html";

// Registers the virtual directory with the started library; webRoot holds kRemotePageFile.
// Returns the library's result.
int installRemotePage(const std::string& webRoot);

}  // namespace renderer
