/*
 * Covers reading the five legal documents from the licenses folder under the app's resources. They
 * are read in a fixed order as strict UTF-8 with their bytes unchanged, afresh on each call, and
 * the first one that fails gives the error for the whole call.
 */
#include "shell/legal_documents.hpp"

#include <gtest/gtest.h>

#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

struct LegalFixture : ::testing::Test {
  test::TempTree t;
  // Built from t, so t must be declared first.
  AppFolders folders{.resources = t.root()};

  // The contents hold what a careless reader would alter: CRLF and blank lines, an empty file, a
  // byte order mark and a two-byte character.
  void write_all() {
    t.file("licenses/Quibex-OSS-LICENSE.txt", "MIT\r\n\r\n");
    t.file("licenses/NOTICE.txt", "");
    t.file("licenses/PRIVACY.md", "\xEF\xBB\xBF# Privacy\n");
    t.file("licenses/THIRD-PARTY-LICENSES.md", "libs \xC3\xA9\n");
    t.file("licenses/THIRD-PARTY-SERVICES.md", "services");
  }
};

TEST_F(LegalFixture, ReadsAllFiveUnchangedInOrder) {
  write_all();
  auto docs = read_legal_documents(folders);
  ASSERT_TRUE(docs.has_value()) << docs.error();
  EXPECT_EQ((*docs)[0], "MIT\r\n\r\n");
  EXPECT_EQ((*docs)[1], "");
  EXPECT_EQ((*docs)[2], "\xEF\xBB\xBF# Privacy\n");
  EXPECT_EQ((*docs)[3], "libs \xC3\xA9\n");
  EXPECT_EQ((*docs)[4], "services");

  // Nothing is cached: a replaced document is served changed.
  t.file("licenses/THIRD-PARTY-SERVICES.md", "changed");
  EXPECT_EQ(read_legal_documents(folders).value()[4], "changed");
}

TEST_F(LegalFixture, TheFirstFailureWins) {
  const auto license = t.root() / "licenses";
  EXPECT_EQ(read_legal_documents(folders).error(),
            "Could not read Quibex-OSS-LICENSE.txt: No such file or directory");

  write_all();
  // Both are missing, but NOTICE.txt comes earlier in the order and is the one named.
  std::filesystem::remove(license / "NOTICE.txt");
  std::filesystem::remove(license / "PRIVACY.md");
  EXPECT_EQ(read_legal_documents(folders).error(),
            "Could not read NOTICE.txt: No such file or directory");

  write_all();
  std::filesystem::remove(license / "THIRD-PARTY-SERVICES.md");
  std::filesystem::create_directory(license / "THIRD-PARTY-SERVICES.md");
  EXPECT_EQ(read_legal_documents(folders).error(),
            "Could not read THIRD-PARTY-SERVICES.md: Is a directory");

  write_all();
  // A lone E9 byte is é in Latin-1 but not valid UTF-8.
  t.file("licenses/PRIVACY.md", "caf\xE9");
  const auto error = read_legal_documents(folders).error();
  EXPECT_TRUE(error.starts_with("Could not read PRIVACY.md: ")) << error;

  folders.resources = std::unexpected(std::string("no executable path"));
  EXPECT_EQ(read_legal_documents(folders).error(),
            "Cannot locate app resources: no executable path");
}

TEST(LegalDocumentsInstalled, TheProjectsOwnFilesAreValidAndNonEmpty) {
  const std::filesystem::path folder =
      std::filesystem::path(QUIBEX_TEST_SOURCE_DIR).parent_path() / "resources/licenses";
  // Reads the documents in the project's resources; the size check catches an empty or barely
  // started one.
  for (const auto& doc : kLegalDocumentFiles) {
    auto text = read_legal_document(folder, doc.file);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_GT(text->size(), 100u) << doc.file;
  }
}

}  // namespace
}  // namespace quibex
