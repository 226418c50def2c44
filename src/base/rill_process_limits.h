// Limits of the process that the engine sets for itself at start.
#pragma once

// Raises the soft limit of open descriptors to the hard limit: each viewer's session holds a
// socket, and a desktop session's soft limit is often 1,024. Returns the soft limit in force
// afterwards (-1 when it cannot be read).
long rill_raise_descriptor_limit();
