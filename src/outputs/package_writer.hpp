#pragma once

// Writing a knowledge package folder <stem>.knowledge: the document in documents/, the chunk lines
// in chunks/chunks.jsonl, the copied pictures in assets/, the manifest with its `package` entry,
// the quality report and the README. The folder is claimed under a free name and never replaces
// anything; a failure after the claim removes it again, so a package is complete or absent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/images.hpp"
#include "outputs/knowledge_package.hpp"
#include "outputs/package_report.hpp"
#include "platform/file_write.hpp"

namespace quibex::outputs {

// What the writer made, in the order it reports them.
struct WrittenPackage {
  std::filesystem::path folder;
  std::filesystem::path document;
  std::filesystem::path manifest;
  std::filesystem::path quality_report;
  std::filesystem::path readme;
  std::filesystem::path chunks;
  std::uint64_t extracted_assets = 0;
  std::vector<std::string> picture_warnings;  // pictures left out of assets/ and why

  // The package folder and the five files, in that order.
  std::vector<std::filesystem::path> paths() const {
    return {folder, document, manifest, quality_report, readme, chunks};
  }
};

// The writer of the front end's package: `document` is the package document and `manifest` the
// manifest's JSON text. With `extract_images` and a source, the source's pictures go into
// assets/ and the document gets the extracted-images section. <stem> names the folder and
// <name> the document; both are used as given. `pictures` caps and may stop the copying. The
// package folder, its folders and its files are made relative to `output_folder`, held open, and
// never through a link; the paths reported are under the path it was opened under.
std::expected<WrittenPackage, std::string> write_knowledge_package(
    const platform::Folder& output_folder, std::string_view stem,
    const std::optional<std::filesystem::path>& source, std::string_view name,
    std::string_view document, std::string_view manifest, bool extract_images,
    const PictureCopyOptions& pictures = {});

// The same for a package built here: its texts go to the disk as the builder left them, the
// `package` entry inserted where it belongs, with no copy of the document, chunks or manifest.
std::expected<WrittenPackage, std::string> write_knowledge_package(
    const platform::Folder& output_folder, std::string_view stem,
    const std::optional<std::filesystem::path>& source, std::string_view name,
    const KnowledgePackage& package, bool extract_images, const PictureCopyOptions& pictures = {});

// The first in the folder `output_folder` (a save's), created first with its missing parents and
// opened for this one call.
std::expected<WrittenPackage, std::string> write_knowledge_package(
    const std::filesystem::path& output_folder, std::string_view stem,
    const std::optional<std::filesystem::path>& source, std::string_view name,
    std::string_view document, std::string_view manifest, bool extract_images,
    const PictureCopyOptions& pictures = {});

// "Knowledge package manifest is missing."
std::string manifest_missing_error();

}  // namespace quibex::outputs
