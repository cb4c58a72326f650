/*
 * Builds replies as complete JSON text, leaving quoting and escaping to the shared JSON writer.
 */
#include "app/plain_replies.hpp"

#include "support/json_writer.hpp"

namespace quibex {

std::string text_reply(std::string_view text) {
  std::string out;
  json_out::append_string(out, text);
  return out;
}

// An empty string still gives a JSON string; only a missing one gives null.
std::string optional_text_reply(const std::optional<std::string>& text) {
  return text ? text_reply(*text) : null_reply();
}

std::string texts_reply(const std::vector<std::string>& texts) {
  std::string out;
  json_out::Writer(out).strings(texts);
  return out;
}

std::string bool_reply(bool value) {
  return value ? "true" : "false";
}

std::string null_reply() {
  return "null";
}

}  // namespace quibex
