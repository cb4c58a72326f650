#pragma once

// Reading a command's keyed arguments, in the order the command lists them. The first argument
// that cannot be read stops the reading; its rejection text is then the call's answer:
//   invalid args `{key}` for command `{command}`: {reason}
//
//   ArgReader a("check_provider", args);
//   std::string provider = a.string("provider");
//   std::string base_url = a.string("baseUrl");
//   if (a.failed()) return std::unexpected(a.rejection());

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  std::string string(std::string_view key);
  bool boolean(std::string_view key);
  std::vector<std::string> strings(std::string_view key);
  std::map<std::string, bool> bool_map(std::string_view key);
  // A record: an object read by key or an array read by position; anything else is rejected
  // naming "struct {record_name}". `check` runs the record's own reader and gives its error.
  using RecordCheck = std::function<std::expected<void, std::string>(const nlohmann::json&)>;
  nlohmann::json record(std::string_view key, std::string_view record_name,
                        const RecordCheck& check = {});

  // Optional arguments: a missing key or null is absent; a value of the wrong kind is rejected.
  std::optional<std::string> optional_string(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::optional<nlohmann::json> optional_record(std::string_view key, std::string_view record_name,
                                                const RecordCheck& check = {});

  bool failed() const { return rejection_.has_value(); }
  const std::string& rejection() const { return *rejection_; }

 private:
  // The value under `key`, or nullptr when absent (also when the arguments are not an object).
  // Returns false (and records the rejection) when the call cannot give keyed values at all.
  bool lookup(std::string_view key, const nlohmann::json*& value);
  const nlohmann::json* required(std::string_view key);
  const nlohmann::json* optional(std::string_view key);
  void reject(std::string_view key, std::string_view reason);
  // Kind and reader check of a record value; false (with the rejection) when refused.
  bool check_record(std::string_view key, const nlohmann::json& value, std::string_view record_name,
                    const RecordCheck& check);

  std::string_view command_;
  const CallArgs& args_;
  std::optional<std::string> rejection_;
};

}  // namespace quibex
