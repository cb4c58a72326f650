/*
 * Turns JSON text into a tree of nodes by recursive descent, stopping at the first error, and
 * reads such a tree or an nlohmann::json value through one View. The parser moves a single byte
 * offset through the text; its helpers return false after storing a message with line and column,
 * and parse_document turns that into the unexpected result. Each parsed node keeps the byte range
 * it came from, so errors raised later, by the value readers, can still name a position. A View
 * over nlohmann::json has no position, and its messages end without one.
 */
#include "support/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "support/json_writer.hpp"
#include "support/unicode.hpp"

namespace quibex::strict_json {

namespace {

// One Parser serves one text: pos_ moves forward and is not reset. On success a parse method
// leaves pos_ just past what it read. After a failure the output may be half filled and has to be
// dropped, as parse_document does with root.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Node> parse_document() {
    // The size test comes first because the three bytes are indexed directly. skip_ws does not
    // pass over these bytes, so without this check the text would fail with the vaguer "expected
    // value".
    if (text_.size() >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
        static_cast<unsigned char>(text_[1]) == 0xBB &&
        static_cast<unsigned char>(text_[2]) == 0xBF) {
      return fail("byte-order mark not allowed", 0);
    }
    Node root;
    skip_ws();
    if (!parse_value(root, 0)) return std::unexpected(error_);
    skip_ws();
    // A document is exactly one value: `1 2` parses the 1, then fails here at column 3.
    if (pos_ != text_.size()) return fail("trailing characters", pos_);
    return root;
  }

 private:
  std::unexpected<Error> fail(std::string_view message, std::size_t at) {
    error_ = std::string(message) + position_suffix(text_, at);
    return std::unexpected(error_);
  }
  bool set_error(std::string_view message, std::size_t at) {
    error_ = std::string(message) + position_suffix(text_, at);
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check of its own, so the caller must have ruled out at_end first.
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // These four are all the whitespace JSON has; std::isspace would also let form feed and
      // vertical tab through.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool parse_value(Node& out, int depth) {
    if (at_end()) return set_error("EOF while parsing a value", pos_);
    // The callers have skipped whitespace by now, so the range starts at the value's first
    // character. The end is taken after the parse, when pos_ is just past it.
    out.begin = pos_;
    char c = peek();
    bool ok = false;
    switch (c) {
      case 'n':
        ok = parse_literal("null", out, Node::Kind::Null, false);
        break;
      case 't':
        ok = parse_literal("true", out, Node::Kind::Bool, true);
        break;
      case 'f':
        ok = parse_literal("false", out, Node::Kind::Bool, false);
        break;
      case '"':
        out.kind = Node::Kind::String;
        ok = parse_string(out.string);
        break;
      case '[':
        ok = parse_array(out, depth + 1);
        break;
      case '{':
        ok = parse_object(out, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = parse_number(out);
        } else {
          return set_error("expected value", pos_);
        }
    }
    out.end = pos_;
    return ok;
  }

  // Matches letter by letter so that the error points at the first wrong one: `nulx` fails at
  // column 4. What follows the word is not looked at here; in `nullx` the caller meets the x and
  // rejects it.
  bool parse_literal(std::string_view word, Node& out, Node::Kind kind, bool value) {
    for (char w : word) {
      if (at_end()) return set_error("EOF while parsing a value", pos_);
      if (peek() != w) return set_error("expected value", pos_);
      ++pos_;
    }
    out.kind = kind;
    out.boolean = value;
    return true;
  }

  // Checks the JSON grammar first and converts afterwards, because from_chars alone would accept
  // forms such as `01` and `1.`. Integers that fit 64 bits become Unsigned or Signed; a fraction,
  // an exponent or a larger magnitude makes the number Float.
  bool parse_number(Node& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return set_error("EOF while parsing a value", pos_);
    if (peek() == '0') {
      ++pos_;
      // A leading zero stands alone: `0` and `0.5` pass, while `01` fails at the 1.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        return set_error("invalid number", pos_);
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return set_error("invalid number", pos_);
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return set_error("EOF while parsing a value", pos_);
      if (!(peek() >= '0' && peek() <= '9')) return set_error("invalid number", pos_);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return set_error("EOF while parsing a value", pos_);
      if (!(peek() >= '0' && peek() <= '9')) return set_error("invalid number", pos_);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (!is_float) {
      // from_chars takes no minus sign for an unsigned type, so the magnitude is converted by
      // itself. One above 18446744073709551615 fails the conversion and falls through to the
      // double below.
      std::string_view magnitude = negative ? digits.substr(1) : digits;
      std::uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
      if (ec == std::errc() && ptr == magnitude.data() + magnitude.size()) {
        if (!negative) {
          out.kind = Node::Kind::Unsigned;
          out.unsigned_value = u;
          return true;
        }
        // -0 has no integer form with its sign; it stays floating point like the other numbers
        // that an integer cannot hold.
        if (u != 0 &&
            u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.kind = Node::Kind::Signed;
          // The magnitude may be as large as 2^63, which int64_t cannot hold as a positive number,
          // so the negation is done in unsigned arithmetic. For 9223372036854775808, 0 - u has the
          // same bits, and the cast turns them into the smallest int64_t. For 5 it gives -5.
          out.signed_value = static_cast<std::int64_t>(0 - u);
          return true;
        }
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow towards zero is a value (0 or -0); overflow is not.
      std::size_t e_at = digits.find_first_of("eE");
      bool tiny =
          e_at != std::string_view::npos && e_at + 1 < digits.size() && digits[e_at + 1] == '-';
      if (!tiny) return set_error("number out of range", start);
      // from_chars leaves d unmodified on this error, so the sign has to be put back by hand:
      // `-1e-400` becomes -0.
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(d)) {
      return set_error("number out of range", start);
    }
    out.kind = Node::Kind::Float;
    out.float_value = d;
    return true;
  }

  // Reads four hex digits after "\u".
  bool parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return set_error("EOF while parsing a string", pos_);
      char c = peek();
      std::uint32_t v;
      if (c >= '0' && c <= '9')
        v = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return set_error("invalid escape", pos_);
      // Moves the earlier digits up by four bits: `20AC` builds up as 0x2, 0x20, 0x20A, 0x20AC.
      out = out * 16 + v;
      ++pos_;
    }
    return true;
  }

  // Serves both string values and object keys, and appends to `out`, so the caller passes an empty
  // string. Each pass copies a run of plain characters, then deals with the one byte that ended
  // it: the closing quote, a control character, a UTF-8 sequence or an escape.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      // Copy the run of plain ASCII at once.
      std::size_t run = pos_;
      while (run < text_.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        unsigned char c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      if (at_end()) return set_error("EOF while parsing a string", pos_);
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        return set_error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      if (c >= 0x80) {
        // A negative length marks a malformed sequence. A good one is copied whole and unchanged,
        // so the loop resumes at the start of a character.
        const int len = unicode::sequence_length(text_, pos_);
        if (len < 0) return set_error("invalid UTF-8 in string", pos_);
        out.append(text_.substr(pos_, static_cast<std::size_t>(len)));
        pos_ += static_cast<std::size_t>(len);
        continue;
      }
      // Backslash escape.
      ++pos_;
      if (at_end()) return set_error("EOF while parsing a string", pos_);
      char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // pos_ is already past the `u`, so two back is the backslash. Surrogate errors point
          // there, at the start of the escape, and not where reading stopped.
          const std::size_t escape_at = pos_ - 2;
          std::uint32_t cp = 0;
          if (!parse_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return set_error("lone trailing surrogate in \\u escape", escape_at);
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // substr stops at the end of the text, so a string cut off here compares unequal
            // instead of being read out of bounds.
            if (text_.substr(pos_, 2) != "\\u") {
              return set_error("lone leading surrogate in \\u escape", escape_at);
            }
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return set_error("lone leading surrogate in \\u escape", escape_at);
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          unicode::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return set_error("invalid escape", pos_ - 1);
      }
    }
  }

  bool parse_array(Node& out, int depth) {
    // The root value is at depth 0 and each container adds one, so kMaxDepth nested containers
    // still parse and one more fails. This bounds the recursion, and with it the stack that nested
    // input can use.
    if (depth > kMaxDepth) return set_error("recursion limit exceeded", pos_);
    out.kind = Node::Kind::Array;
    ++pos_;
    skip_ws();
    if (at_end()) return set_error("EOF while parsing a list", pos_);
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      out.elements.emplace_back();
      // The reference to the new element stays valid during the call, since the recursion grows
      // only that element's own vectors and not this one.
      if (!parse_value(out.elements.back(), depth)) return false;
      skip_ws();
      if (at_end()) return set_error("EOF while parsing a list", pos_);
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return set_error("expected `,` or `]`", pos_);
      ++pos_;
      skip_ws();
      // Left to parse_value, `[1,]` would be reported as "expected value"; this names the comma
      // instead. If the text ends after the comma, the next parse_value reports that.
      if (!at_end() && peek() == ']') return set_error("trailing comma", pos_);
    }
  }

  bool parse_object(Node& out, int depth) {
    if (depth > kMaxDepth) return set_error("recursion limit exceeded", pos_);
    out.kind = Node::Kind::Object;
    ++pos_;
    skip_ws();
    if (at_end()) return set_error("EOF while parsing an object", pos_);
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (at_end()) return set_error("EOF while parsing an object", pos_);
      if (peek() != '"') return set_error("key must be a string", pos_);
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (at_end()) return set_error("EOF while parsing an object", pos_);
      if (peek() != ':') return set_error("expected `:`", pos_);
      ++pos_;
      skip_ws();
      // Repeated keys are kept in source order: `{"a":1,"a":2}` gives two members, and whoever
      // reads the tree decides what a repeat means.
      out.members.push_back(Member{std::move(key), Node{}});
      if (!parse_value(out.members.back().value, depth)) return false;
      skip_ws();
      if (at_end()) return set_error("EOF while parsing an object", pos_);
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return set_error("expected `,` or `}`", pos_);
      ++pos_;
      skip_ws();
      // Needed before the loop goes round, where a closing brace would be reported as a key that
      // is not a string.
      if (!at_end() && peek() == '}') return set_error("trailing comma", pos_);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Error error_;
};

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ptr);
  // to_chars writes the shortest digits that read back as the same double, so 3.0 comes out as
  // `3`; the suffix keeps it from looking like an integer in a message. `1e+30` already shows its
  // kind and stays as it is. NaN and infinity were handled above, or they would get the suffix
  // too.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A JSON-style quoted rendering of a text for error messages.
std::string quote(std::string_view s) {
  std::string out;
  json_out::append_escaped(out, s, json_out::ShortEscapes::unicode_bf);
  return out;
}

// Lives as long as the program, so View::string can return a reference to it when the value is not
// a string.
const std::string kEmpty;

}  // namespace

Result<Node> parse_document(std::string_view text) {
  return Parser(text).parse_document();
}

// Copies the tree, recursing as deep as it is nested. Integers keep their signed or unsigned form,
// so values above the int64_t maximum stay exact, but positions and repeated keys are lost.
nlohmann::json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return nullptr;
    case Node::Kind::Bool:
      return node.boolean;
    case Node::Kind::Unsigned:
      return node.unsigned_value;
    case Node::Kind::Signed:
      return node.signed_value;
    case Node::Kind::Float:
      return node.float_value;
    case Node::Kind::String:
      return node.string;
    case Node::Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Node& e : node.elements) a.push_back(to_json(e));
      return a;
    }
    case Node::Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      for (const Member& m : node.members) o[m.key] = to_json(m.value);  // the last repeat wins
      return o;
    }
  }
  return nullptr;
}

Result<nlohmann::json> parse_value(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return to_json(*doc);
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// ---- View ---------------------------------------------------------------------------------

View::Kind View::kind() const {
  // node_ decides which source the View reads; json_ is used only when node_ is null.
  if (node_ != nullptr) return node_->kind;
  switch (json_->type()) {
    case nlohmann::json::value_t::null:
      return Kind::Null;
    case nlohmann::json::value_t::boolean:
      return Kind::Bool;
    case nlohmann::json::value_t::number_unsigned:
      return Kind::Unsigned;
    case nlohmann::json::value_t::number_integer:
      // nlohmann::json can hold a non-negative number as signed, for example one built from an
      // int. Calling it Unsigned matches the parser, where Signed means below zero.
      return json_->get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
    case nlohmann::json::value_t::number_float:
      return Kind::Float;
    case nlohmann::json::value_t::string:
      return Kind::String;
    case nlohmann::json::value_t::array:
      return Kind::Array;
    case nlohmann::json::value_t::object:
      return Kind::Object;
    default:
      return Kind::Null;  // binary and discarded values never come from a parse of text
  }
}

// The value accessors expect kind() to have been checked. On a mismatch a node just returns the
// field's content, whereas get throws a type_error.
bool View::boolean() const {
  return node_ != nullptr ? node_->boolean : json_->get<bool>();
}

std::uint64_t View::unsigned_value() const {
  if (node_ != nullptr) return node_->unsigned_value;
  if (json_->is_number_unsigned()) return json_->get<std::uint64_t>();
  // Reached for a non-negative number held as signed, which kind() also reports as Unsigned, so
  // the cast keeps its value.
  return static_cast<std::uint64_t>(json_->get<std::int64_t>());
}

std::int64_t View::signed_value() const {
  return node_ != nullptr ? node_->signed_value : json_->get<std::int64_t>();
}

double View::float_value() const {
  return node_ != nullptr ? node_->float_value : json_->get<double>();
}

const std::string& View::string() const {
  if (node_ != nullptr) return node_->string;
  return json_->is_string() ? json_->get_ref<const std::string&>() : kEmpty;
}

std::size_t View::size() const {
  if (node_ != nullptr) {
    // A parsed scalar has no members, so it counts as 0 here, like the scalars of the other source
    // below.
    return node_->kind == Kind::Array ? node_->elements.size() : node_->members.size();
  }
  return json_->is_array() || json_->is_object() ? json_->size() : 0;
}

View View::element(std::size_t i) const {
  // There is no range check: `i` must be below size() and the View must be on an array. Passing
  // source_ on lets the element work out its own line and column.
  if (node_ != nullptr) return View(node_->elements[i], source_);
  return View((*json_)[i]);
}

nlohmann::json View::to_json() const {
  // The qualification is needed because the member of the same name hides the free function.
  return node_ != nullptr ? strict_json::to_json(*node_) : *json_;
}

// Scalars are shown with their value, arrays and objects by kind alone, so a container's contents
// never end up in a message.
std::string View::describe() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(unsigned_value()) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(signed_value()) + "`";
    case Kind::Float:
      return "floating point `" + format_float(float_value()) + "`";
    case Kind::String:
      return "string " + quote(string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string View::where() const {
  return node_ != nullptr ? position_suffix(source_, node_->begin) : std::string();
}

// The end offset is just past the value, so for `{"a":1}` this gives column 8, where where() gives
// column 1.
std::string View::where_end() const {
  return node_ != nullptr ? position_suffix(source_, node_->end) : std::string();
}

// ---- Errors -------------------------------------------------------------------------------

Error invalid_type(const View& v, std::string_view expected) {
  return "invalid type: " + v.describe() + ", expected " + std::string(expected) + v.where();
}

Error invalid_value(const View& v, std::string_view expected) {
  return "invalid value: " + v.describe() + ", expected " + std::string(expected) + v.where();
}

// Takes the position as finished text, so the caller picks the start or the end of a value; an
// empty one leaves the position out.
Error invalid_length(std::size_t length, std::string_view expected, const std::string& where) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected) + where;
}

Error missing_field(std::string_view key, const std::string& where) {
  return "missing field `" + std::string(key) + "`" + where;
}

Error duplicate_field(std::string_view key, const std::string& where) {
  return "duplicate field `" + std::string(key) + "`" + where;
}

// ---- Scalar readers -----------------------------------------------------------------------

Status ValueReader<std::string>::read(const View& v, std::string& out) {
  // The kind is checked before `out` is touched, so a failed read leaves the caller's value as it
  // was.
  if (v.kind() != View::Kind::String) return std::unexpected(invalid_type(v, expected()));
  out = v.string();
  return {};
}

Status ValueReader<bool>::read(const View& v, bool& out) {
  // Nothing is converted: the number 1 and the string "true" are both refused.
  if (v.kind() != View::Kind::Bool) return std::unexpected(invalid_type(v, expected()));
  out = v.boolean();
  return {};
}

}  // namespace quibex::strict_json
