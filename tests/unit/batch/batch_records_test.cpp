/*
 * Pins the exact JSON text of the batch records, both the rows and the events built from them.
 * Whole strings are compared, so the order of the fields and the absence of unset ones are part of
 * what is checked, not just the values.
 */
#include "batch/batch_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/json_writer.hpp"
#include "unit/record_writer_support.hpp"

namespace quibex {
namespace {

// JSON has no form for NaN, so this value shows what the writer puts in its place.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using record_tests::sample_error;
using record_tests::write_with;

// In rows and file-status events, an unset optional field or an empty warnings list is left out
// altogether. The done and start records still write an empty items list as [].
TEST(BatchRecords, Writers) {
  BatchItem bare{"7-1", "/in/a.txt", "a.txt", "pending", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(write_with(write_batch_item, bare),
            R"({"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"})");
  BatchItem full{"7-2", "/in/b.pdf", "b.pdf", "failed", "/out/b.md", sample_error(false), {"w"}};
  const std::string full_text =
      R"({"id":"7-2","path":"/in/b.pdf","filename":"b.pdf","status":"failed","output_path":"/out/b.md","error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"},"warnings":["w"]})";
  EXPECT_EQ(write_with(write_batch_item, full), full_text);

  EXPECT_EQ(batch_file_status_to_json(
                BatchFileStatus{"7-1", "running", std::nullopt, std::nullopt, std::nullopt, {}}),
            R"({"id":"7-1","status":"running"})");
  // An unset frac is omitted, as above, but one that is set to NaN keeps its key and is written as
  // null.
  EXPECT_EQ(batch_file_status_to_json(
                BatchFileStatus{"7-1", "running", kNaN, std::nullopt, std::nullopt, {}}),
            R"({"id":"7-1","status":"running","frac":null})");
  // error before output_path here, the other way round in BatchItem.
  EXPECT_EQ(
      batch_file_status_to_json(
          BatchFileStatus{"7-2", "done", 0.25, sample_error(true), "/o.md", {"a", "b"}}),
      R"({"id":"7-2","status":"done","frac":0.25,"error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path","diagnostics_key":"diag-1"},"output_path":"/o.md","warnings":["a","b"]})");

  EXPECT_EQ(
      batch_done_to_json(BatchDone{}),
      R"({"done":0,"failed":0,"cancelled":0,"items":[],"cleanup_applied":false,"cleanup_changes":0})");
  // 4294967295 is the largest 32-bit unsigned value, so a count that passed through a signed
  // 32-bit type would show up here as a different number.
  EXPECT_EQ(
      batch_done_to_json(BatchDone{1, 2, 4294967295u, {bare, full}, true, 9}),
      R"({"done":1,"failed":2,"cancelled":4294967295,"items":[{"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"},)" +
          full_text.substr(0) + R"(],"cleanup_applied":true,"cleanup_changes":9})");
  EXPECT_EQ(batch_start_result_to_json(BatchStartResult{}), R"({"items":[]})");
  EXPECT_EQ(batch_start_result_to_json(BatchStartResult{{bare}}),
            R"({"items":[{"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"}]})");
}

}  // namespace
}  // namespace quibex
