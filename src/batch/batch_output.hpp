#pragma once

// The output of one converted batch file: the profile applied and the result written under a
// free name, never replacing anything.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_settings.hpp"

namespace quibex {

struct BatchOutput {
  std::string output_path;                   // what the row reports
  std::vector<std::filesystem::path> extra;  // further files written (a package's files)
};

// Applies the batch's output profile to `markdown` and writes it; the error text of the step
// that failed (the folder, the free name, the write).
std::expected<BatchOutput, std::string> write_batch_output(
    const std::filesystem::path& source, std::string_view markdown,
    const std::vector<std::string>& warnings, const BatchOutputOptions& output,
    const BatchConversionSettings& conversion);

}  // namespace quibex
