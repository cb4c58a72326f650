#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/folders.hpp"

namespace quibex {

// The legal documents installed in the resource folder's `licenses` folder, in reply order.
struct LegalDocumentFile {
  std::string_view file;
  std::string_view key;
};
inline constexpr std::array<LegalDocumentFile, 5> kLegalDocumentFiles{{
    {"Quibex-OSS-LICENSE.txt", "license"},
    {"NOTICE.txt", "notice"},
    {"PRIVACY.md", "privacy"},
    {"THIRD-PARTY-LICENSES.md", "third_party"},
    {"THIRD-PARTY-SERVICES.md", "services"},
}};

// One document's whole content (strict UTF-8, unchanged), or "Could not read {file}: {e}".
std::expected<std::string, std::string> read_legal_document(const std::filesystem::path& folder,
                                                            std::string_view file);

// The five documents' texts in the order above, read afresh; the first failure wins.
std::expected<std::array<std::string, 5>, std::string> read_legal_documents(
    const AppFolders& folders);

}  // namespace quibex
