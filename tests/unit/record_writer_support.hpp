#pragma once

// What the record writers' tests share: a sample error record and the text a writer makes.

#include <optional>
#include <string>

#include "converter/records.hpp"
#include "support/json_writer.hpp"

namespace quibex::record_tests {

inline IpcError sample_error(bool with_key) {
  IpcError e{"FILE_NOT_FOUND", "Not found", "No such file", "Check the path", std::nullopt};
  if (with_key) e.diagnostics_key = "diag-1";
  return e;
}

template <typename Fn, typename T>
std::string write_with(Fn fn, const T& value) {
  std::string out;
  json_out::Writer w(out);
  fn(w, value);
  return out;
}

}  // namespace quibex::record_tests
