/*
 * Turns a call's raw text into CallArgs and looks up single keys for ArgReader's typed getters. A
 * parse failure is stored rather than returned, and surfaces only when a key is first asked for.
 * From the first rejection on, lookups yield nothing, so a caller can read all its arguments and
 * test failed() once at the end.
 */
#include "app/command_args.hpp"

#include "support/strict_json.hpp"

namespace quibex {

namespace sj = strict_json;

CallArgs CallArgs::from_text(std::string_view text) {
  CallArgs args;
  auto parsed = sj::parse_value(text);
  if (parsed) {
    args.value = std::move(*parsed);
  } else {
    args.form = Form::Malformed;
    args.value = nullptr;
    args.parse_error = std::move(parsed.error());
  }
  return args;
}

CallArgs CallArgs::bytes() {
  CallArgs args;
  args.form = Form::Bytes;
  args.value = nullptr;
  return args;
}

std::string argument_rejection(std::string_view command, std::string_view key,
                               std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command);
  text += "`: ";
  text.append(reason);
  return text;
}

// Keeps the first rejection; later ones are dropped.
void ArgReader::reject(std::string_view key, std::string_view reason) {
  if (failed_) return;
  failed_ = true;
  rejection_ = argument_rejection(command_, key, reason);
}

// True with a null `value` means the key is absent, which the two callers treat differently; false
// means a rejection is already recorded.
bool ArgReader::lookup(std::string_view key, const nlohmann::json*& value) {
  value = nullptr;
  if (failed_) return false;  // an earlier argument failed: read nothing more
  switch (args_.form) {
    case CallArgs::Form::Bytes:
      reject(key, "command " + std::string(command_) + " expected a value for key " +
                      std::string(key) + " but the IPC call used a bytes payload");
      return false;
    case CallArgs::Form::Malformed:
      reject(key, args_.parse_error);
      return false;
    case CallArgs::Form::Json:
      break;
  }
  // An array, string or number as the whole argument value is not an error here: every key simply
  // counts as absent.
  if (args_.value.is_object()) {
    auto it = args_.value.find(key);
    if (it != args_.value.end()) value = &*it;
  }
  return true;
}

const nlohmann::json* ArgReader::find_required(std::string_view key) {
  const nlohmann::json* value = nullptr;
  if (!lookup(key, value)) return nullptr;
  // Only absence is caught here; an explicit JSON null is passed on to the typed reader.
  if (value == nullptr) {
    reject(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return value;
}

const nlohmann::json* ArgReader::find_optional(std::string_view key) {
  const nlohmann::json* value = nullptr;
  if (!lookup(key, value)) return nullptr;
  if (value != nullptr && value->is_null()) return nullptr;
  return value;
}

}  // namespace quibex
