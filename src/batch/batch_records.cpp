/*
 * Turns batch rows and event payloads into JSON text. The record writers each add one object to a
 * writer the caller owns, which lets the same row writer serve both the start reply and the final
 * payload, while the `_to_json` functions supply the writer and return the finished text. Keys
 * come out in the order of the calls, so moving a line changes the output.
 */
#include "batch/batch_records.hpp"

#include "converter/record_writers.hpp"

namespace quibex {

namespace {

using json_out::compact_text;
using json_out::write_array;
using json_out::Writer;

}  // namespace

IpcError internal_error(std::string title, std::string detail, std::string action) {
  return IpcError{"INTERNAL_ERROR", std::move(title), std::move(detail), std::move(action),
                  std::nullopt};
}

void write_batch_item(Writer& w, const BatchItem& v) {
  w.begin_object();
  w.key("id").string(v.id);
  w.key("path").string(v.path);
  w.key("filename").string(v.filename);
  w.key("status").string(v.status);
  // Tests the optional, not the text: a path that is present but empty is still written as an
  // empty string.
  if (v.output_path) w.key("output_path").string(*v.output_path);
  if (v.error) {
    w.key("error");
    write_ipc_error(w, *v.error);
  }
  if (!v.warnings.empty()) w.key("warnings").strings(v.warnings);
  w.end_object();
}

void write_batch_file_status(Writer& w, const BatchFileStatus& v) {
  w.begin_object();
  w.key("id").string(v.id);
  w.key("status").string(v.status);
  if (v.frac) w.key("frac").f64(*v.frac);  // present but not finite: null
  if (v.error) {
    w.key("error");
    write_ipc_error(w, *v.error);
  }
  if (v.output_path) w.key("output_path").string(*v.output_path);
  if (!v.warnings.empty()) w.key("warnings").strings(v.warnings);
  w.end_object();
}

// Every key is written each time, zero counts and an empty list included. The counts are taken as
// given and not compared with `items`.
void write_batch_done(Writer& w, const BatchDone& v) {
  w.begin_object();
  w.key("done").u64(v.done);
  w.key("failed").u64(v.failed);
  w.key("cancelled").u64(v.cancelled);
  w.key("items");
  write_array(w, v.items, write_batch_item);
  w.key("cleanup_applied").boolean(v.cleanup_applied);
  w.key("cleanup_changes").u64(v.cleanup_changes);
  w.end_object();
}

std::string batch_start_result_to_json(BatchStartResult v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    w.key("items");
    // The `items` key stays even for an empty list.
    write_array(w, v.items, write_batch_item);
    w.end_object();
  });
}

std::string batch_file_status_to_json(const BatchFileStatus& v) {
  return compact_text([&](Writer& w) { write_batch_file_status(w, v); });
}

std::string batch_done_to_json(const BatchDone& v) {
  return compact_text([&](Writer& w) { write_batch_done(w, v); });
}

}  // namespace quibex
