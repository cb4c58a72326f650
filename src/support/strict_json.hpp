#pragma once

// The one way records are read from JSON.
//
// A record is read either from a JSON object by key or from a JSON array by position. Keys a record
// does not know are skipped whatever their value; a key a record knows must hold a value of the
// field's kind, with no conversion between kinds (the text "true" is not a boolean, 3 is not a
// text, 1200.0 is not an integer). Errors are single texts:
//
//   invalid type: string "5", expected u32          a value of the wrong JSON kind
//   invalid value: integer `-1`, expected u32       an integer out of the field's range
//   missing field `method`                          a required key that never came
//   duplicate field `locale`                        a known key met twice (text input only)
//   invalid length 3, expected struct RagSettings with 4 elements
//   invalid length 5, expected fewer elements in array
//   trailing characters at line 1 column 3          (text input only)
//
// Errors found while reading text end in " at line L column C"; errors found while reading an
// already parsed value carry no position.
//
// Describing a record: write a `describe_record` overload beside the struct (found by
// argument-dependent lookup) listing the fields in declaration order, which is the array order
// and the order in which missing keys are reported:
//
//   struct RagSettings {
//     std::uint32_t chunk_size = 0;
//     std::uint32_t chunk_overlap = 0;
//     std::string chunk_strategy;
//     bool include_manifest = false;
//   };
//   inline auto describe_record(strict_json::type_tag<RagSettings>) {
//     using namespace strict_json;
//     return record<RagSettings>("RagSettings", required("chunkSize", &RagSettings::chunk_size),
//                                required("chunkOverlap", &RagSettings::chunk_overlap),
//                                required("chunkStrategy", &RagSettings::chunk_strategy),
//                                required("includeManifest", &RagSettings::include_manifest));
//   }
//
//   std::expected<RagSettings, std::string> r = strict_json::read<RagSettings>(json_value);
//   std::expected<AppConfig, std::string> c = strict_json::read_text<AppConfig>(file_text);
//
// Field presence:
//   required(key, &R::m)   absent key: "missing field"; array too short: "invalid length".
//   optional(key, &R::m)   m is std::optional<U>; absent key or null gives nullopt; in the
//                          array form the element must still be there (it may be null).
//   defaulted(key, &R::m)  absent key, or an array that ends before it, keeps the value the
//                          default-constructed record holds (give the struct member initialisers).
//
// Field kinds: std::string, bool, the integer types (u32, u64, i32, i64, ...), float, double,
// std::optional<U>, std::vector<U>, std::map / std::unordered_map of std::string to U, any record
// with a describe_record overload, and nlohmann::json (any value, taken as it is).
//
// Reading text: `read_text` parses strictly (RFC 8259: no byte-order mark, no comments, no
// trailing commas, strings of valid UTF-8, nothing but white space after the value), keeps the
// object members in the order written and reports a known key written twice. Reading a parsed
// value: object members are visited in ascending key order (nlohmann::json keeps them sorted), so
// with several faults the one reported is the wrong-typed value whose key sorts first, else the
// first missing key in declaration order. Parse incoming text that will be read later (command
// arguments, sidecar lines) with `parse_value`, which keeps "-0" and numbers written with a
// fraction or an exponent as floating point, as the integer fields expect.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibex::strict_json {

using Error = std::string;
template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Deeper nesting than this fails the parse ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

struct Member;

// A JSON value parsed from text: object members in the order written, repeated keys kept.
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned: integers >= 0 written without fraction/exponent
  std::int64_t signed_value = 0;     // Signed: negative integers (never 0)
  double float_value = 0;            // Float: fraction, exponent, -0, or beyond 64 bits
  std::string string;
  std::vector<Node> elements;
  std::vector<Member> members;
  std::size_t begin = 0;  // byte offset of the value's first character
  std::size_t end = 0;    // byte offset just after the value
};

struct Member {
  std::string key;
  Node value;
};

// Parses one JSON document strictly. Errors carry " at line L column C".
Result<Node> parse_document(std::string_view text);

// Parses one JSON document strictly into a generic value: a repeated key keeps its last value,
// "-0" and numbers with a fraction or exponent become floating point, integers beyond 64 bits
// floating point. Errors carry " at line L column C".
Result<nlohmann::json> parse_value(std::string_view text);

// Converts a parsed node into a generic value by the rules of `parse_value`.
nlohmann::json to_json(const Node& node);

// " at line L column C" for a byte offset of `text` (line and column from 1; columns in bytes).
std::string position_suffix(std::string_view text, std::size_t offset);

// A read-only view over either a parsed node (with its source text, for positions) or a value.
class View {
 public:
  using Kind = Node::Kind;
  View(const Node& node, std::string_view source) : node_(&node), source_(source) {}
  explicit View(const nlohmann::json& json) : json_(&json) {}

  Kind kind() const;
  bool boolean() const;
  std::uint64_t unsigned_value() const;
  std::int64_t signed_value() const;
  double float_value() const;
  const std::string& string() const;
  std::size_t size() const;         // elements of an array, members of an object
  View element(std::size_t i) const;
  // Visits members in order (document order for nodes, ascending key order for values).
  // `fn(const std::string& key, View value)` returns Status; the first error stops the visit.
  template <typename Fn>
  Status for_each_member(Fn&& fn) const;

  nlohmann::json to_json() const;
  // What a value is, for error texts: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;
  // Where the value starts (" at line L column C"), or "" for a parsed value.
  std::string where() const;
  // Where the value ends, for errors reported after reading a whole array or object.
  std::string where_end() const;

 private:
  const Node* node_ = nullptr;
  const nlohmann::json* json_ = nullptr;
  std::string_view source_;
};

template <typename Fn>
Status View::for_each_member(Fn&& fn) const {
  if (node_ != nullptr) {
    for (const Member& m : node_->members) {
      if (auto st = fn(m.key, View(m.value, source_)); !st) return st;
    }
  } else {
    for (auto it = json_->begin(); it != json_->end(); ++it) {
      if (auto st = fn(it.key(), View(it.value())); !st) return st;
    }
  }
  return {};
}

// Error texts. Each appends the view's position when it has one.
Error invalid_type(const View& v, std::string_view expected);
Error invalid_value(const View& v, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, const std::string& where);
Error missing_field(std::string_view key, const std::string& where);
Error duplicate_field(std::string_view key, const std::string& where);

template <typename T>
struct type_tag {};

// ---- Value readers ------------------------------------------------------------------------

template <typename T, typename = void>
struct ValueReader;

template <typename T>
Status read_into(const View& v, T& out) {
  return ValueReader<T>::read(v, out);
}

template <>
struct ValueReader<std::string> {
  static std::string expected() { return "a string"; }
  static Status read(const View& v, std::string& out);
};

template <>
struct ValueReader<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read(const View& v, bool& out);
};

namespace detail {
template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<T>) return "an unsigned integer";
  else return "an integer";
}
}  // namespace detail

// Integers accept only JSON integers (no fraction, no exponent) within the type's range.
template <typename T>
struct ValueReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string expected() { return std::string(detail::integer_name<T>()); }
  static Status read(const View& v, T& out) {
    using Kind = View::Kind;
    switch (v.kind()) {
      case Kind::Unsigned: {
        std::uint64_t u = v.unsigned_value();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return std::unexpected(invalid_value(v, expected()));
        }
        out = static_cast<T>(u);
        return {};
      }
      case Kind::Signed: {
        std::int64_t s = v.signed_value();
        if constexpr (std::is_unsigned_v<T>) {
          return std::unexpected(invalid_value(v, expected()));
        } else {
          if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            return std::unexpected(invalid_value(v, expected()));
          }
          out = static_cast<T>(s);
          return {};
        }
      }
      default:
        return std::unexpected(invalid_type(v, expected()));
    }
  }
};

// Floating point accepts any JSON number.
template <typename T>
struct ValueReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string expected() { return std::is_same_v<T, float> ? "f32" : "f64"; }
  static Status read(const View& v, T& out) {
    using Kind = View::Kind;
    switch (v.kind()) {
      case Kind::Unsigned: out = static_cast<T>(v.unsigned_value()); return {};
      case Kind::Signed: out = static_cast<T>(v.signed_value()); return {};
      case Kind::Float: out = static_cast<T>(v.float_value()); return {};
      default: return std::unexpected(invalid_type(v, expected()));
    }
  }
};

template <>
struct ValueReader<nlohmann::json> {
  static std::string expected() { return "any value"; }
  static Status read(const View& v, nlohmann::json& out) {
    out = v.to_json();
    return {};
  }
};

template <typename U>
struct ValueReader<std::optional<U>> {
  static std::string expected() { return "option"; }
  static Status read(const View& v, std::optional<U>& out) {
    if (v.kind() == View::Kind::Null) {
      out.reset();
      return {};
    }
    U value{};
    if (auto st = read_into(v, value); !st) return st;
    out = std::move(value);
    return {};
  }
};

template <typename U>
struct ValueReader<std::vector<U>> {
  static std::string expected() { return "a sequence"; }
  static Status read(const View& v, std::vector<U>& out) {
    if (v.kind() != View::Kind::Array) return std::unexpected(invalid_type(v, expected()));
    std::vector<U> result;
    result.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      U value{};
      if (auto st = read_into(v.element(i), value); !st) return st;
      result.push_back(std::move(value));
    }
    out = std::move(result);
    return {};
  }
};

namespace detail {
template <typename Map>
Status read_map(const View& v, Map& out) {
  if (v.kind() != View::Kind::Object) return std::unexpected(invalid_type(v, "a map"));
  Map result;
  auto st = v.for_each_member([&](const std::string& key, const View& value) -> Status {
    typename Map::mapped_type item{};
    if (auto inner = read_into(value, item); !inner) return inner;
    result.insert_or_assign(key, std::move(item));  // a key written twice keeps its last value
    return {};
  });
  if (!st) return st;
  out = std::move(result);
  return {};
}
}  // namespace detail

template <typename U>
struct ValueReader<std::map<std::string, U>> {
  static std::string expected() { return "a map"; }
  static Status read(const View& v, std::map<std::string, U>& out) {
    return detail::read_map(v, out);
  }
};

template <typename U>
struct ValueReader<std::unordered_map<std::string, U>> {
  static std::string expected() { return "a map"; }
  static Status read(const View& v, std::unordered_map<std::string, U>& out) {
    return detail::read_map(v, out);
  }
};

// ---- Records ------------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <typename R, typename M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

template <typename R, typename M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required};
}
template <typename R, typename M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Presence::Optional};
}
template <typename R, typename M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::Defaulted};
}

template <typename R, typename... Fs>
struct RecordDescription {
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t kFieldCount = sizeof...(Fs);

  // Index of the field named `key` (exact, case-sensitive), or kFieldCount.
  std::size_t find(std::string_view key) const {
    return find_impl(key, std::index_sequence_for<Fs...>{});
  }
  // Reads field `index` of `out` from `v`.
  Status read_field(std::size_t index, const View& v, R& out) const {
    return read_field_impl(index, v, out, std::index_sequence_for<Fs...>{});
  }
  Presence presence(std::size_t index) const {
    Presence p = Presence::Required;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (p = std::get<I>(fields).presence, true) : false) || ...);
    }(std::index_sequence_for<Fs...>{});
    return p;
  }
  std::string_view key(std::size_t index) const {
    std::string_view k;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (k = std::get<I>(fields).key, true) : false) || ...);
    }(std::index_sequence_for<Fs...>{});
    return k;
  }

 private:
  template <std::size_t... I>
  std::size_t find_impl(std::string_view key, std::index_sequence<I...>) const {
    std::size_t found = kFieldCount;
    ((std::get<I>(fields).key == key ? (found = I, true) : false) || ...);
    return found;
  }
  template <std::size_t... I>
  Status read_field_impl(std::size_t index, const View& v, R& out,
                         std::index_sequence<I...>) const {
    Status st;
    ((I == index ? (st = read_into(v, out.*(std::get<I>(fields).member)), true) : false) || ...);
    return st;
  }
};

template <typename R, typename... Fs>
constexpr RecordDescription<R, Fs...> record(std::string_view name, Fs... fields) {
  return {name, std::tuple<Fs...>(fields...)};
}

// Reads a record described by `desc` from an object (by key) or an array (by position).
template <typename R, typename... Fs>
Status read_record(const View& v, const RecordDescription<R, Fs...>& desc, R& out) {
  constexpr std::size_t n = sizeof...(Fs);
  const std::string struct_name = "struct " + std::string(desc.name);
  R result{};
  if (v.kind() == View::Kind::Object) {
    bool seen[n > 0 ? n : 1] = {};
    auto st = v.for_each_member([&](const std::string& key, const View& value) -> Status {
      std::size_t i = desc.find(key);
      if (i == n) return {};  // unknown keys are skipped whatever their value
      if (seen[i]) return std::unexpected(duplicate_field(key, value.where()));
      seen[i] = true;
      return desc.read_field(i, value, result);
    });
    if (!st) return st;
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && desc.presence(i) == Presence::Required) {
        return std::unexpected(missing_field(desc.key(i), v.where_end()));
      }
    }
  } else if (v.kind() == View::Kind::Array) {
    const std::size_t length = v.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= length) {
        if (desc.presence(i) == Presence::Defaulted) continue;
        return std::unexpected(invalid_length(
            i, struct_name + " with " + std::to_string(n) + " elements", v.where_end()));
      }
      if (auto st = desc.read_field(i, v.element(i), result); !st) return st;
    }
    if (length > n) {
      return std::unexpected(invalid_length(length, "fewer elements in array", v.where_end()));
    }
  } else {
    return std::unexpected(invalid_type(v, struct_name));
  }
  out = std::move(result);
  return {};
}

// Any type with a describe_record overload reads as a record.
template <typename T>
struct ValueReader<T, std::void_t<decltype(describe_record(type_tag<T>{}))>> {
  static std::string expected() {
    return "struct " + std::string(describe_record(type_tag<T>{}).name);
  }
  static Status read(const View& v, T& out) {
    static const auto desc = describe_record(type_tag<T>{});
    return read_record(v, desc, out);
  }
};

// Reads a T from an already parsed value.
template <typename T>
Result<T> read(const nlohmann::json& value) {
  T out{};
  if (auto st = read_into(View(value), out); !st) return std::unexpected(st.error());
  return out;
}

// Reads a T from the whole of `text` (one JSON value, only white space after it).
template <typename T>
Result<T> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto st = read_into(View(*doc, text), out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace quibex::strict_json
