/*
 * Pins the exact JSON text produced for legal documents and file lists: key order, escaping of CR
 * and LF, a byte order mark passed through unchanged, and empty input.
 */
#include "shell/shell_records.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(ShellRecords, LegalDocumentsAndFileInfos) {
  EXPECT_EQ(
      legal_documents_to_json(LegalDocuments{"\xEF\xBB\xBFL\r\n", "", "P", "T", "S\n"}),
      "{\"license\":\"\xEF\xBB\xBFL\\r\\n\",\"notice\":\"\",\"privacy\":\"P\",\"third_party\":"
      "\"T\",\"services\":\"S\\n\"}");
  // 18446744073709551615 is the largest 64-bit unsigned value, so a signed or floating-point
  // conversion would show here.
  EXPECT_EQ(
      file_infos_to_json({FileInfo{"/a/b.pdf", "b.pdf", "PDF", 0},
                          FileInfo{"/c", "c", "", 18446744073709551615u}}),
      R"([{"path":"/a/b.pdf","name":"b.pdf","ext":"PDF","size":0},{"path":"/c","name":"c","ext":"","size":18446744073709551615}])");
  EXPECT_EQ(file_infos_to_json({}), "[]");
}

}  // namespace
}  // namespace quibex
