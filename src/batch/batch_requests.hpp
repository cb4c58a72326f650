#pragma once

// The batch's two sidecar requests, convert-one and cleanup, and what their replies mean for a
// batch item, as pure functions. The replies are read by key, leniently: only the members named
// here are looked at.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/batch_settings.hpp"
#include "converter/records.hpp"
#include "settings/batch_options.hpp"

namespace quibex {

// The convert-one request of the item `item_id`, under the id "batch-<item id>"; `llm` only when
// the conversion uses a language model.
nlohmann::json batch_convert_request(std::string_view item_id, const std::string& path,
                                     const BatchConversionSettings& conversion);

// The fraction a progress message reports: its `frac` when that is any JSON number, else none.
std::optional<double> progress_frac(const nlohmann::json& message);

// What a convert-one request came to.
struct FileConverted {
  std::string markdown;               // empty when the reply has no text
  std::vector<std::string> warnings;  // the text entries only
};
struct FileFailed {
  std::optional<IpcError> error;  // none when the sidecar's error cannot be read
};
struct FileCancelled {};
using ConvertOutcome = std::variant<FileConverted, FileFailed, FileCancelled>;

// A request that ended without a reply fails with "Conversion failed", unless the batch is being
// cancelled. A reply whose `ok` is not exactly true is cancelled when the sidecar says CANCELLED
// or the batch is being cancelled, and fails with the sidecar's own error otherwise.
ConvertOutcome read_convert_outcome(const std::expected<nlohmann::json, std::string>& reply,
                                    bool cancel_requested);

// The cleanup request numbered `number`: id "cleanup-<number>".
nlohmann::json batch_cleanup_request(std::uint64_t number, const CleanupOptions& cleanup,
                                     const nlohmann::json& llm, const std::string& markdown,
                                     std::string_view source_path);

// A clean-up's text and the number of changes its applied rules made.
struct CleanedText {
  std::string markdown;
  std::uint32_t changes = 0;
};
// The cleaned text, or none when the reply is not a success with a text `result.markdown`. The
// count adds the `changes` of every rule whose `applied` is true and whose `changes` is a
// non-negative integer, wrapping at 32 bits.
std::optional<CleanedText> read_cleanup_reply(const nlohmann::json& reply);

}  // namespace quibex
