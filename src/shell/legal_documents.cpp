/*
 * Reads a fixed set of documents from the resource folder, stopping at the first failure and
 * naming that file in the error.
 */
#include "shell/legal_documents.hpp"

#include "shell/read_access.hpp"

namespace quibex {

std::expected<std::string, std::string> read_legal_document(const std::filesystem::path& folder,
                                                            std::string_view file) {
  auto text = read_utf8_file(folder / std::filesystem::path(file));
  if (!text) return std::unexpected("Could not read " + std::string(file) + ": " + text.error());
  return text;
}

std::expected<std::array<std::string, 5>, std::string> read_legal_documents(
    const AppFolders& folders) {
  const auto& resources = folders.resources;
  // The folder is itself a result, so its error must be ruled out before it is dereferenced below.
  if (!resources) return std::unexpected("Cannot locate app resources: " + resources.error());
  const std::filesystem::path folder = *resources / "licenses";
  std::array<std::string, 5> texts;
  for (std::size_t i = 0; i < kLegalDocumentFiles.size(); ++i) {
    auto text = read_legal_document(folder, kLegalDocumentFiles[i].file);
    if (!text) return std::unexpected(text.error());
    // Slot i belongs to table entry i; get_legal_documents picks texts by position, so both must
    // keep the same order.
    texts[i] = std::move(*text);
  }
  return texts;
}

}  // namespace quibex
