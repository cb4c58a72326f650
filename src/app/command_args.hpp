#pragma once

// Reading a command's keyed arguments, in the order the command lists them. The first argument
// that cannot be read stops the reading; its rejection text is then the call's answer:
//   invalid args `{key}` for command `{command}`: {reason}
//
//   ArgReader a("check_provider", args);
//   std::string provider = a.string("provider");
//   std::string base_url = a.string("baseUrl");
//   if (a.failed()) return std::unexpected(a.rejection());

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/strict_json.hpp"

namespace quibex {

// The arguments of one call as they arrived.
struct CallArgs {
  enum class Form { Json, Bytes, Malformed };
  Form form = Form::Json;
  nlohmann::json value = nlohmann::json::object();  // Json: the parsed arguments
  std::string parse_error;                          // Malformed: why the text is not JSON

  // Parses the arguments' JSON text strictly. Text that is not one JSON value gives Malformed:
  // every keyed argument is then rejected with the parse error, while commands without keyed
  // arguments run normally.
  static CallArgs from_text(std::string_view text);
  // A call that carried a raw byte payload instead of JSON.
  static CallArgs bytes();
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_rejection(std::string_view command, std::string_view key,
                               std::string_view reason);

class ArgReader {
 public:
  ArgReader(std::string_view command, const CallArgs& args) : command_(command), args_(args) {}
  ArgReader(std::string_view command, CallArgs&& args) = delete;  // keeps a reference

  // Required arguments: a missing key or null is rejected.
  std::string string(std::string_view key) { return required<std::string>(key); }
  bool boolean(std::string_view key) { return required<bool>(key); }
  std::vector<std::string> strings(std::string_view key) {
    return required<std::vector<std::string>>(key);
  }
  std::map<std::string, bool> bool_map(std::string_view key) {
    return required<std::map<std::string, bool>>(key);
  }
  // A record (a type with a strict_json record description): an object read by key or an array
  // read by position, with the record's own reader; any other kind is rejected naming
  // "struct {record name}".
  template <typename T>
  T record(std::string_view key) {
    return required<T>(key);
  }

  // Optional arguments: a missing key or null is absent; a value of the wrong kind is rejected.
  std::optional<std::string> optional_string(std::string_view key) {
    return optional<std::string>(key);
  }
  std::optional<bool> optional_boolean(std::string_view key) { return optional<bool>(key); }
  template <typename T>
  std::optional<T> optional_record(std::string_view key) {
    return optional<T>(key);
  }

  bool failed() const { return failed_; }
  // The first failure's text; empty while nothing failed.
  const std::string& rejection() const { return rejection_; }

 private:
  template <typename T>
  T required(std::string_view key) {
    T out{};
    if (const auto* v = find_required(key)) read_value(key, *v, out);
    return out;
  }
  template <typename T>
  std::optional<T> optional(std::string_view key) {
    const auto* v = find_optional(key);
    if (v == nullptr) return std::nullopt;
    T out{};
    if (!read_value(key, *v, out)) return std::nullopt;
    return out;
  }
  template <typename T>
  bool read_value(std::string_view key, const nlohmann::json& value, T& out) {
    auto st = strict_json::read_into(strict_json::View(value), out);
    if (!st) reject(key, st.error());
    return st.has_value();
  }

  // The value under `key`, or nullptr when absent (also when the arguments are not an object).
  // Returns false (and records the rejection) when the call cannot give keyed values at all.
  bool lookup(std::string_view key, const nlohmann::json*& value);
  // A required value, or nullptr with the rejection recorded.
  const nlohmann::json* find_required(std::string_view key);
  // A present, non-null value, or nullptr (absent, or rejected).
  const nlohmann::json* find_optional(std::string_view key);
  void reject(std::string_view key, std::string_view reason);

  std::string_view command_;
  const CallArgs& args_;
  bool failed_ = false;
  std::string rejection_;
};

}  // namespace quibex
