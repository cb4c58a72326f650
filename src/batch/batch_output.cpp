#include "batch/batch_output.hpp"

#include "outputs/naming.hpp"
#include "outputs/profiles.hpp"

namespace quibex {

std::expected<BatchOutput, std::string> write_batch_output(
    const std::filesystem::path& source, std::string_view markdown,
    const std::vector<std::string>& warnings, const BatchOutputOptions& output,
    const BatchConversionSettings& conversion) {
  (void)warnings;
  (void)conversion;
  const std::string text = outputs::apply_output_profile(markdown, source, output.output_profile);
  auto written = outputs::write_output_file(source, text, output.placement);
  if (!written) return std::unexpected(std::move(written.error()));
  return BatchOutput{std::move(*written), {}};
}

}  // namespace quibex
