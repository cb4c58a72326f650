#pragma once

// One fuzz input through the strict record reader and the dispatcher's argument reader, with the
// properties that must hold for any input. Shared by the libFuzzer target and the bounded
// random-input unit test. Returns an empty text when every property held, else what broke.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.hpp"
#include "batch/batch_commands.hpp"
#include "bootstrap/provision_commands.hpp"
#include "converter/converter_commands.hpp"
#include "settings/settings_commands.hpp"
#include "shell/file_commands.hpp"
#include "support/json_writer.hpp"
#include "support/strict_json.hpp"

namespace quibex::fuzz {

struct Inner {
  std::int64_t delta = 0;
  double speed = 0;
  float pct = 0;
};
inline auto describe_record(strict_json::type_tag<Inner>) {
  using namespace strict_json;
  return record<Inner>("Inner", required("delta", &Inner::delta), defaulted("speed", &Inner::speed),
                       defaulted("pct", &Inner::pct));
}

// A record with every field kind.
struct Probe {
  std::string text;
  std::uint32_t count = 7;
  std::optional<bool> flag;
  std::vector<Inner> items;
  std::map<std::string, bool> rules;
  std::optional<std::vector<std::string>> names;
  nlohmann::json raw;
  std::uint64_t big = 0;
};
inline auto describe_record(strict_json::type_tag<Probe>) {
  using namespace strict_json;
  return record<Probe>("Probe", required("text", &Probe::text), defaulted("count", &Probe::count),
                       optional("flag", &Probe::flag), defaulted("items", &Probe::items),
                       defaulted("rules", &Probe::rules), optional("names", &Probe::names),
                       defaulted("raw", &Probe::raw), defaulted("big", &Probe::big));
}

inline std::string check_one(std::string_view input) {
  namespace sj = strict_json;
  auto value = sj::parse_value(input);
  auto doc = sj::parse_document(input);
  if (value.has_value() != doc.has_value()) return "parse_value and parse_document disagree";

  auto from_text = sj::read_text<Probe>(input);
  if (from_text && !doc) return "read_text accepted text that does not parse";
  if (value) {
    // A parsed value survives being written out and read again.
    std::string dumped = value->dump();
    auto again = sj::parse_value(dumped);
    if (!again) return "dump of a parsed value does not parse: " + again.error();
    if (*again != *value) return "parse/dump round trip changed the value";
    auto from_value = sj::read<Probe>(*value);
    (void)from_value;
  }

  // The dispatcher's argument reader, for every command's argument record, on the text as
  // arguments.
  CallArgs args = CallArgs::from_text(input);
  std::string bad_rejection;
  auto check = [&]<typename Args>(std::type_identity<Args>) {
    auto rejection = command_detail::check_args<Args>("command", args);
    if (rejection && rejection->rfind("invalid args `", 0) != 0) bad_rejection = *rejection;
  };
  check(std::type_identity<PathListArgs>{});
  check(std::type_identity<PathArgs>{});
  check(std::type_identity<SetConfigArgs>{});
  check(std::type_identity<CheckProviderArgs>{});
  check(std::type_identity<ConvertFileArgs>{});
  check(std::type_identity<CleanupMarkdownArgs>{});
  check(std::type_identity<SaveMarkdownArgs>{});
  check(std::type_identity<StartProvisionArgs>{});
  check(std::type_identity<EngineArgs>{});
  check(std::type_identity<BatchArgs>{});
  if (!bad_rejection.empty()) return "a rejection without the rejection prefix: " + bad_rejection;

  // Text written by the writer always reads back as the same text (invalid UTF-8 becomes U+FFFD
  // but the result must still parse).
  std::string written;
  json_out::append_string(written, input);
  auto back = sj::parse_value(written);
  if (!back || !back->is_string()) return "written string does not parse back";
  std::string rewritten;
  json_out::append_string(rewritten, back->get_ref<const std::string&>());
  if (rewritten != written) return "writing the read-back text again changed it";
  return {};
}

}  // namespace quibex::fuzz
