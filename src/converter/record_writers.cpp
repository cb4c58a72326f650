/*
 * Turns the conversion engine's records into compact JSON replies. Each *_to_json function starts
 * a writer through compact_text, writes the outer object and hands nested records to the write_*
 * functions. These append to that same writer, so they may be called only where a value is due:
 * right after a key or as an array element. The key names are the ones the reply readers look for,
 * so a record read from the sidecar goes out again under the same names.
 */
#include "converter/record_writers.hpp"

namespace quibex {

namespace {

using json_out::compact_text;
using json_out::write_array;
using json_out::Writer;

}  // namespace

// The four texts are written even when empty. The test on diagnostics_key is for presence, not
// content, so a present but empty one still goes out as "".
void write_ipc_error(Writer& w, const IpcError& v) {
  w.begin_object();
  w.key("code").string(v.code);
  w.key("title").string(v.title);
  w.key("detail").string(v.detail);
  w.key("suggested_action").string(v.suggested_action);
  if (v.diagnostics_key) w.key("diagnostics_key").string(*v.diagnostics_key);
  w.end_object();
}

void write_convert_meta(Writer& w, const ConvertMeta& v) {
  w.begin_object();
  w.key("detected_format").string(v.detected_format);
  w.key("converter_path").string(v.converter_path);
  // An empty list gives no key at all rather than [], so whoever reads this object must not count
  // on finding an array here.
  if (!v.warnings.empty()) w.key("warnings").strings(v.warnings);
  if (v.assets_folder) w.key("assets_folder").string(*v.assets_folder);
  w.end_object();
}

void write_convert_result(Writer& w, const ConvertResult& v) {
  w.begin_object();
  w.key("markdown").string(v.markdown);
  w.key("meta");
  write_convert_meta(w, v.meta);
  w.end_object();
}

void write_cleanup_rule_summary(Writer& w, const CleanupRuleSummary& v) {
  w.begin_object();
  w.key("key").string(v.key);
  w.key("label").string(v.label);
  w.key("applied").boolean(v.applied);
  w.key("changes").u64(v.changes);
  w.end_object();
}

void write_cleanup_summary(Writer& w, const CleanupSummary& v) {
  w.begin_object();
  w.key("rules");
  write_array(w, v.rules, write_cleanup_rule_summary);
  // The deltas are signed: a change of -12 is written as -12, which the u64 used for the changes
  // count could not carry.
  w.key("char_delta").i64(v.char_delta);
  w.key("line_delta").i64(v.line_delta);
  w.end_object();
}

void write_runtime_info(Writer& w, const RuntimeInfo& v) {
  w.begin_object();
  w.key("python_version").string(v.python_version);
  w.key("sidecar_version").string(v.sidecar_version);
  w.key("markitdown_version").string(v.markitdown_version);
  w.key("venv_path").string(v.venv_path);
  w.end_object();
}

void write_format_entry(Writer& w, const FormatEntry& v) {
  w.begin_object();
  w.key("key").string(v.key);
  w.key("label").string(v.label);
  w.key("extensions").strings(v.extensions);
  // The five optional texts keep their keys when absent, so every format entry has the same nine
  // keys.
  w.key("module").optional_string(v.module);
  w.key("module_version").optional_string(v.module_version);
  w.key("converter").optional_string(v.converter);
  w.key("status").string(v.status);
  w.key("error").optional_string(v.error);
  w.key("note").optional_string(v.note);
  w.end_object();
}

void write_optional_capability(Writer& w, const OptionalCapability& v) {
  w.begin_object();
  w.key("status").string(v.status);
  w.key("engine").string(v.engine);
  w.key("size_hint").string(v.size_hint);
  w.key("note").string(v.note);
  w.end_object();
}

void write_optional_capabilities(Writer& w, const OptionalCapabilities& v) {
  w.begin_object();
  w.key("ocr");
  write_optional_capability(w, v.ocr);
  w.key("audio");
  write_optional_capability(w, v.audio);
  w.end_object();
}

std::string health_report_to_json(HealthReport v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    w.key("python_version").string(v.python_version);
    w.key("markitdown_version").optional_string(v.markitdown_version);
    w.key("extras").begin_object();
    // These names are known only at run time, unlike the literal keys elsewhere. The map has no
    // fixed order, so two equal reports can give different texts; compare them parsed.
    for (const auto& [name, present] : v.extras) w.key_text(name).boolean(present);
    w.end_object();
    w.end_object();
  });
}

std::string cleanup_result_to_json(CleanupResult v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    w.key("markdown").string(v.markdown);
    w.key("summary");
    write_cleanup_summary(w, v.summary);
    w.key("llm_applied").boolean(v.llm_applied);
    w.key("llm_notice").optional_string(v.llm_notice);
    w.end_object();
  });
}

std::string convert_response_to_json(ConvertResponse v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    // The flag is written as it stands and is not checked against the two optionals, so the caller
    // must keep them in agreement. A failure without a result gives
    // {"ok":false,"result":null,"error":{...}}.
    w.key("ok").boolean(v.ok);
    w.key("result");
    if (v.result) {
      write_convert_result(w, *v.result);
    } else {
      w.null();
    }
    w.key("error");
    if (v.error) {
      write_ipc_error(w, *v.error);
    } else {
      w.null();
    }
    w.end_object();
  });
}

std::string capabilities_report_to_json(CapabilitiesReport v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    w.key("runtime");
    write_runtime_info(w, v.runtime);
    w.key("formats");
    write_array(w, v.formats, write_format_entry);
    w.key("optional");
    write_optional_capabilities(w, v.optional);
    w.end_object();
  });
}

std::string provider_check_result_to_json(ProviderCheckResult v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    if (v.server) w.key("server").string(*v.server);
    w.key("reachable").boolean(v.reachable);
    w.key("detail").string(v.detail);
    // Presence decides here, not emptiness as with warnings, so the front end can tell a missing
    // list from a list of no models.
    if (v.models) {
      w.key("models").strings(*v.models);
    }
    w.key("usable").boolean(v.usable);
    w.end_object();
  });
}

}  // namespace quibex
