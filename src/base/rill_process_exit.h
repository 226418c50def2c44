// Ending the process from any thread. std::exit runs the static destructors while the other
// threads (the window's event loop, the engine's own) still use those objects, which can turn an
// orderly exit into a crash; this flushes the output and the log and ends at once.
#pragma once

[[noreturn]] void rill_exit_process(int status);
