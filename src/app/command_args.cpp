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

void ArgReader::reject(std::string_view key, std::string_view reason) {
  if (!rejection_) rejection_ = argument_rejection(command_, key, reason);
}

bool ArgReader::lookup(std::string_view key, const nlohmann::json*& value) {
  value = nullptr;
  if (rejection_) return false;  // an earlier argument failed: read nothing more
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
  if (args_.value.is_object()) {
    auto it = args_.value.find(key);
    if (it != args_.value.end()) value = &*it;
  }
  return true;
}

const nlohmann::json* ArgReader::required(std::string_view key) {
  const nlohmann::json* value = nullptr;
  if (!lookup(key, value)) return nullptr;
  if (value == nullptr) {
    reject(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return value;
}

const nlohmann::json* ArgReader::optional(std::string_view key) {
  const nlohmann::json* value = nullptr;
  if (!lookup(key, value)) return nullptr;
  if (value != nullptr && value->is_null()) return nullptr;
  return value;
}

namespace {

template <typename T>
bool read_arg(const nlohmann::json& value, T& out, std::string& error) {
  auto st = sj::read_into(sj::View(value), out);
  if (!st) {
    error = std::move(st.error());
    return false;
  }
  return true;
}

}  // namespace

std::string ArgReader::string(std::string_view key) {
  std::string out;
  std::string error;
  if (const auto* v = required(key); v != nullptr && !read_arg(*v, out, error)) reject(key, error);
  return out;
}

bool ArgReader::boolean(std::string_view key) {
  bool out = false;
  std::string error;
  if (const auto* v = required(key); v != nullptr && !read_arg(*v, out, error)) reject(key, error);
  return out;
}

std::vector<std::string> ArgReader::strings(std::string_view key) {
  std::vector<std::string> out;
  std::string error;
  if (const auto* v = required(key); v != nullptr && !read_arg(*v, out, error)) reject(key, error);
  return out;
}

std::map<std::string, bool> ArgReader::bool_map(std::string_view key) {
  std::map<std::string, bool> out;
  std::string error;
  if (const auto* v = required(key); v != nullptr && !read_arg(*v, out, error)) reject(key, error);
  return out;
}

bool ArgReader::check_record(std::string_view key, const nlohmann::json& value,
                             std::string_view record_name, const RecordCheck& check) {
  if (!value.is_object() && !value.is_array()) {
    reject(key, sj::invalid_type(sj::View(value), "struct " + std::string(record_name)));
    return false;
  }
  if (check) {
    if (auto st = check(value); !st) {
      reject(key, st.error());
      return false;
    }
  }
  return true;
}

nlohmann::json ArgReader::record(std::string_view key, std::string_view record_name,
                                 const RecordCheck& check) {
  const auto* v = required(key);
  if (v == nullptr || !check_record(key, *v, record_name, check)) return nullptr;
  return *v;
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  const auto* v = optional(key);
  if (v == nullptr) return std::nullopt;
  std::string out;
  std::string error;
  if (!read_arg(*v, out, error)) {
    reject(key, error);
    return std::nullopt;
  }
  return out;
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
  const auto* v = optional(key);
  if (v == nullptr) return std::nullopt;
  bool out = false;
  std::string error;
  if (!read_arg(*v, out, error)) {
    reject(key, error);
    return std::nullopt;
  }
  return out;
}

std::optional<nlohmann::json> ArgReader::optional_record(std::string_view key,
                                                         std::string_view record_name,
                                                         const RecordCheck& check) {
  const auto* v = optional(key);
  if (v == nullptr || !check_record(key, *v, record_name, check)) return std::nullopt;
  return *v;
}

}  // namespace quibex
