// The program's fixed signalling port: the engine's HTTP signalling server listens on it, and the
// connection URL, the cast requests and the texts name it.
#pragma once

constexpr int kSignallingPort = 1988;
