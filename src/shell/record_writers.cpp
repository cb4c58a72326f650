/*
 * Turns records into JSON text for the front end by appending to a single string, without building
 * a tree of values first. The write_* functions append one object each and so can nest: an outer
 * writer puts down a key, then hands the same string to the inner writer for the value. The
 * *_to_json functions get that string from to_text and return either the finished text or the
 * error. A key and its value must be written back to back, and an inner object or array must be
 * closed before the outer one goes on.
 */
#include "shell/record_writers.hpp"

#include "support/json_writer.hpp"

namespace quibex {

namespace {

using json_out::ArrayWriter;
using json_out::ObjectWriter;

// Appends at the end of `out`, so a caller inside an object must have written the key just before.
// An empty list still gives an empty array; callers that want the key left out test for that
// themselves.
void write_strings(std::string& out, const std::vector<std::string>& items) {
  ArrayWriter arr(out);
  for (const auto& s : items) json_out::append_string(arr.next(), s);
  arr.close();
}

// The counterpart of write_strings for lists of records: `write_one` is the writer of a single
// element, such as write_batch_item, and appends straight into the open array.
template <typename T, typename Fn>
WriteStatus write_list(std::string& out, const std::vector<T>& items, Fn write_one) {
  ArrayWriter arr(out);
  for (const auto& item : items) {
    // A failed element ends the list without reaching close(), so `out` then holds unfinished
    // text. The status has to be passed up to to_text, which drops that buffer.
    if (auto st = write_one(arr.next(), item); !st) return st;
  }
  arr.close();
  return {};
}

// Starts a reply buffer, runs `write` on it and hands the text over.
template <typename Fn>
JsonText to_text(Fn write) {
  std::string out;
  // Only a starting size that spares short replies some regrowing; longer text makes the string
  // grow as usual.
  out.reserve(128);
  // On failure only the error goes out, so half-written JSON does not reach the caller.
  if (auto st = write(out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

WriteStatus write_ipc_error(std::string& out, const IpcError& v) {
  ObjectWriter o(out);
  o.key("code").string(v.code);
  o.key("title").string(v.title);
  o.key("detail").string(v.detail);
  o.key("suggested_action").string(v.suggested_action);
  // A missing key, not null, stands for no diagnostics here; the four keys above are written even
  // when their text is empty.
  if (v.diagnostics_key) o.key("diagnostics_key").string(*v.diagnostics_key);
  o.close();
  return {};
}

WriteStatus write_convert_meta(std::string& out, const ConvertMeta& v) {
  ObjectWriter o(out);
  o.key("detected_format").string(v.detected_format);
  o.key("converter_path").string(v.converter_path);
  // Without warnings the key is left out altogether, so a reader must take a missing "warnings" as
  // an empty list.
  if (!v.warnings.empty()) {
    o.key("warnings");
    write_strings(out, v.warnings);
  }
  if (v.assets_folder) o.key("assets_folder").string(*v.assets_folder);
  o.close();
  return {};
}

WriteStatus write_convert_result(std::string& out, const ConvertResult& v) {
  ObjectWriter o(out);
  o.key("markdown").string(v.markdown);
  // The key is written alone because its value is an object: write_convert_meta appends it to the
  // same string, and nothing may be written in between.
  o.key("meta");
  if (auto st = write_convert_meta(out, v.meta); !st) return st;
  o.close();
  return {};
}

WriteStatus write_cleanup_rule_summary(std::string& out, const CleanupRuleSummary& v) {
  ObjectWriter o(out);
  o.key("key").string(v.key);
  o.key("label").string(v.label);
  o.key("applied").boolean(v.applied);
  o.key("changes").u64(v.changes);
  o.close();
  return {};
}

WriteStatus write_cleanup_summary(std::string& out, const CleanupSummary& v) {
  ObjectWriter o(out);
  o.key("rules");
  if (auto st = write_list(out, v.rules, write_cleanup_rule_summary); !st) return st;
  // Both deltas are signed and may be negative, unlike the unsigned change counts of the rules.
  o.key("char_delta").i64(v.char_delta);
  o.key("line_delta").i64(v.line_delta);
  o.close();
  return {};
}

WriteStatus write_runtime_info(std::string& out, const RuntimeInfo& v) {
  ObjectWriter o(out);
  o.key("python_version").string(v.python_version);
  o.key("sidecar_version").string(v.sidecar_version);
  o.key("markitdown_version").string(v.markitdown_version);
  o.key("venv_path").string(v.venv_path);
  o.close();
  return {};
}

WriteStatus write_format_entry(std::string& out, const FormatEntry& v) {
  ObjectWriter o(out);
  o.key("key").string(v.key);
  o.key("label").string(v.label);
  // Written even when the list is empty, unlike the warnings of other records.
  o.key("extensions");
  write_strings(out, v.extensions);
  // For the optional texts of this record the key stays and a missing value becomes null, so every
  // row has the same nine keys.
  o.key("module").optional_string(v.module);
  o.key("module_version").optional_string(v.module_version);
  o.key("converter").optional_string(v.converter);
  o.key("status").string(v.status);
  o.key("error").optional_string(v.error);
  o.key("note").optional_string(v.note);
  o.close();
  return {};
}

WriteStatus write_optional_capability(std::string& out, const OptionalCapability& v) {
  ObjectWriter o(out);
  o.key("status").string(v.status);
  o.key("engine").string(v.engine);
  o.key("size_hint").string(v.size_hint);
  o.key("note").string(v.note);
  o.close();
  return {};
}

// Both capabilities are written under fixed keys, whatever their status says.
WriteStatus write_optional_capabilities(std::string& out, const OptionalCapabilities& v) {
  ObjectWriter o(out);
  o.key("ocr");
  if (auto st = write_optional_capability(out, v.ocr); !st) return st;
  o.key("audio");
  if (auto st = write_optional_capability(out, v.audio); !st) return st;
  o.close();
  return {};
}

WriteStatus write_file_info(std::string& out, const FileInfo& v) {
  ObjectWriter o(out);
  o.key("path").string(v.path);
  o.key("name").string(v.name);
  o.key("ext").string(v.ext);
  o.key("size").u64(v.size);
  o.close();
  return {};
}

WriteStatus write_batch_item(std::string& out, const BatchItem& v) {
  ObjectWriter o(out);
  o.key("id").string(v.id);
  o.key("path").string(v.path);
  o.key("filename").string(v.filename);
  o.key("status").string(v.status);
  if (v.output_path) o.key("output_path").string(*v.output_path);
  // The error is a nested object of the same shape as write_ipc_error gives elsewhere; without one
  // the key is left out, not set to null.
  if (v.error) {
    o.key("error");
    if (auto st = write_ipc_error(out, *v.error); !st) return st;
  }
  if (!v.warnings.empty()) {
    o.key("warnings");
    write_strings(out, v.warnings);
  }
  o.close();
  return {};
}

WriteStatus write_batch_file_status(std::string& out, const BatchFileStatus& v) {
  ObjectWriter o(out);
  o.key("id").string(v.id);
  o.key("status").string(v.status);
  // An absent fraction leaves the key out, so a reader can tell "no fraction given" from a null
  // one.
  if (v.frac) o.key("frac").f64(*v.frac);  // present but not finite: null
  if (v.error) {
    o.key("error");
    if (auto st = write_ipc_error(out, *v.error); !st) return st;
  }
  if (v.output_path) o.key("output_path").string(*v.output_path);
  if (!v.warnings.empty()) {
    o.key("warnings");
    write_strings(out, v.warnings);
  }
  o.close();
  return {};
}

// The three counts are copied from the record and not worked out from `items`, so whoever fills
// the record must keep them in step.
WriteStatus write_batch_done(std::string& out, const BatchDone& v) {
  ObjectWriter o(out);
  o.key("done").u64(v.done);
  o.key("failed").u64(v.failed);
  o.key("cancelled").u64(v.cancelled);
  o.key("items");
  if (auto st = write_list(out, v.items, write_batch_item); !st) return st;
  o.key("cleanup_applied").boolean(v.cleanup_applied);
  o.key("cleanup_changes").u64(v.cleanup_changes);
  o.close();
  return {};
}

// The record is taken by value and the lambda refers to it; that holds because to_text runs the
// lambda before it returns.
JsonText health_report_to_json(HealthReport v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("python_version").string(v.python_version);
    o.key("markitdown_version").optional_string(v.markitdown_version);
    o.key("extras");
    // A second object writer on the same string becomes the value of "extras". It must be closed
    // before `o` is, or the braces would not match.
    ObjectWriter extras(out);
    // The names of the extras become the keys themselves, in the order the container yields them.
    for (const auto& [name, present] : v.extras) extras.key(name).boolean(present);
    extras.close();
    o.close();
    return {};
  });
}

JsonText cleanup_result_to_json(CleanupResult v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("markdown").string(v.markdown);
    o.key("summary");
    if (auto st = write_cleanup_summary(out, v.summary); !st) return st;
    o.key("llm_applied").boolean(v.llm_applied);
    o.key("llm_notice").optional_string(v.llm_notice);
    o.close();
    return {};
  });
}

JsonText legal_documents_to_json(LegalDocuments v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("license").string(v.license);
    o.key("notice").string(v.notice);
    o.key("privacy").string(v.privacy);
    o.key("third_party").string(v.third_party);
    o.key("services").string(v.services);
    o.close();
    return {};
  });
}

// "result" and "error" are both written in every reply, with null for the one that is absent. `ok`
// is copied as given and not checked against them, so the caller must set the three consistently.
JsonText convert_response_to_json(ConvertResponse v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("ok").boolean(v.ok);
    o.key("result");
    if (v.result) {
      if (auto st = write_convert_result(out, *v.result); !st) return st;
    } else {
      o.null();
    }
    o.key("error");
    if (v.error) {
      if (auto st = write_ipc_error(out, *v.error); !st) return st;
    } else {
      o.null();
    }
    o.close();
    return {};
  });
}

JsonText provision_status_to_json(ProvisionStatusResult v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("state").string(v.state);
    o.close();
    return {};
  });
}

JsonText capabilities_report_to_json(CapabilitiesReport v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("runtime");
    if (auto st = write_runtime_info(out, v.runtime); !st) return st;
    o.key("formats");
    if (auto st = write_list(out, v.formats, write_format_entry); !st) return st;
    o.key("optional");
    if (auto st = write_optional_capabilities(out, v.optional); !st) return st;
    o.close();
    return {};
  });
}

JsonText provider_check_result_to_json(ProviderCheckResult v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    if (v.server) o.key("server").string(*v.server);
    o.key("reachable").boolean(v.reachable);
    o.key("detail").string(v.detail);
    // Tests whether a list was given, not whether it has elements: no list leaves the key out,
    // while an empty list is written as an empty array.
    if (v.models) {
      o.key("models");
      write_strings(out, *v.models);
    }
    o.key("usable").boolean(v.usable);
    o.close();
    return {};
  });
}

JsonText batch_start_result_to_json(BatchStartResult v) {
  return to_text([&](std::string& out) -> WriteStatus {
    ObjectWriter o(out);
    o.key("items");
    if (auto st = write_list(out, v.items, write_batch_item); !st) return st;
    o.close();
    return {};
  });
}

// The reply is a bare array with no object around it, so no rows give an empty array.
JsonText file_infos_to_json(const std::vector<FileInfo>& rows) {
  return to_text([&](std::string& out) { return write_list(out, rows, write_file_info); });
}

JsonText batch_file_status_to_json(const BatchFileStatus& v) {
  return to_text([&](std::string& out) { return write_batch_file_status(out, v); });
}

JsonText batch_done_to_json(const BatchDone& v) {
  return to_text([&](std::string& out) { return write_batch_done(out, v); });
}

// Quotes and escapes the text, so even an empty text gives a valid JSON string of two quote marks.
std::string text_reply(std::string_view text) {
  std::string out;
  json_out::append_string(out, text);
  return out;
}

// An empty text that is present is still a string; only a missing one becomes null.
std::string optional_text_reply(const std::optional<std::string>& text) {
  return text ? text_reply(*text) : null_reply();
}

std::string texts_reply(const std::vector<std::string>& texts) {
  std::string out;
  write_strings(out, texts);
  return out;
}

// The bare words are complete JSON values, so no writer is needed.
std::string bool_reply(bool value) {
  return value ? "true" : "false";
}

std::string null_reply() {
  return "null";
}

}  // namespace quibex
