#pragma once

// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window, length code 285
// meaning base 3 with 16 extra bits, and distance codes 30 and 31 (up to 65536 back). zlib does
// not decode it, so this is our own inflater, streaming in both directions.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quibex::zip {

// Gives the next piece of compressed input; an empty piece means there is no more.
using InputPull = std::function<std::expected<std::string_view, std::string>()>;
// Takes the next piece of output; an error stops the inflater and is returned unchanged.
using OutputPush = std::function<std::expected<void, std::string>(std::string_view)>;

// Inflates one raw Deflate64 stream (no header) up to its final block. Input left after the final
// block is not read. Errors: "invalid Deflate64 data: <what>", "compressed data ends early", or
// the text of a failed `input`/`output` call.
std::expected<void, std::string> inflate_deflate64(const InputPull& input,
                                                   const OutputPush& output);

}  // namespace quibex::zip
