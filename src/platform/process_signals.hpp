#pragma once

// Signals that would end the program for a write the system refuses.

#include <signal.h>

#include <array>

namespace quibex::platform {

// A write to a pipe whose reader has gone (SIGPIPE, a sidecar that exited) and a write past the
// file-size limit (SIGXFSZ, an output on a process with RLIMIT_FSIZE) end the process by
// default. Ignored, the write fails with EPIPE or EFBIG and the caller reports it.
inline constexpr std::array<int, 2> kIgnoredWriteSignals = {SIGPIPE, SIGXFSZ};

// Ignores kIgnoredWriteSignals for the whole process (every thread); called at start-up. An
// ignored signal stays ignored across exec, so the child launcher gives children these signals
// back at their defaults.
void ignore_write_signals();

}  // namespace quibex::platform
