#pragma once

// Reading what a started child writes on its standard output and standard error.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace quibex::platform {

// Receives one piece of a stream, in the order it was written.
using OutputFn = std::function<void(std::string_view bytes)>;

// Reads both streams at once until each has ended, in pieces of at most 8 KiB, handing each
// piece to its function (null: the piece is dropped). Reading both together means the child
// never stalls on a full pipe, whichever stream it fills. A read error ends that stream alone;
// the first such error is given back once both have ended. Both descriptors are closed on
// return. Blocking: for a blocking pool, never a runtime worker.
std::expected<void, std::string> read_child_output(UniqueFd out, UniqueFd err,
                                                   const OutputFn& on_out, const OutputFn& on_err);

}  // namespace quibex::platform
