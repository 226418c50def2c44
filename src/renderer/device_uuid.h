#pragma once

#include <string>

namespace renderer {

// A random (version 4) UUID in its 36-character text form, lower-case hexadecimal.
std::string makeRandomUuid();

}  // namespace renderer
