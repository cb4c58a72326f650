/*
 * Checks both ends of the exchange with the sidecar: the request lines a batch sends and the way
 * replies are read. Requests are compared as whole serialized lines. Replies are built as JSON
 * values and read into a conversion outcome or a cleaned text, with wrong types and missing fields
 * mixed in. Such faults inside a successful conversion are tolerated, while a cleanup reply
 * without a text is refused.
 */
#include "batch/batch_requests.hpp"

#include <gtest/gtest.h>

#include "converter/sidecar_protocol.hpp"

namespace quibex {
namespace {

using nlohmann::json;

// A request that cannot be serialized makes value() throw, which fails the calling test.
std::string line_of(const json& request) {
  return serialize_request_line(request).value();
}

// The row id goes behind "batch-", the cleanup number behind "cleanup-", and each line ends with a
// newline. The keys come out sorted because nlohmann::json keeps objects in key order, so the
// order in which a request is filled does not matter.
TEST(BatchRequests, ConvertAndCleanupRequestLines) {
  BatchConversionSettings conversion{"base", json(nullptr), true};
  EXPECT_EQ(line_of(batch_convert_request("7-0", "/in/a.txt", conversion)),
            R"({"id":"batch-7-0","method":"convert-one","params":{"audio_model":"base",)"
            R"("path":"/in/a.txt"},"v":1})"
            "\n");
  // The line above has no llm key; once this is set, it is passed on unchanged.
  conversion.llm = {{"mode", "local"}, {"model", "m"}};
  EXPECT_EQ(batch_convert_request("7-1", "/x", conversion)["params"]["llm"], conversion.llm);

  CleanupOptions cleanup{"rules", {{"zeta", true}, {"alpha", false}}};
  const json provider = {{"mode", "off"}};
  // The source format is the lower-cased extension of the path, so Notes.TXT gives txt. The rules
  // given as zeta, alpha come out as alpha, zeta.
  EXPECT_EQ(line_of(batch_cleanup_request(42, cleanup, provider, "text", "/in/Notes.TXT")),
            R"({"id":"cleanup-42","method":"cleanup","params":{"markdown":"text",)"
            R"("method":"rules","provider":{"mode":"off"},"rules":{"alpha":false,"zeta":true},)"
            R"("source_format":"txt"},"v":1})"
            "\n");
  // No rules given: an empty object; no extension: an empty format.
  auto bare = batch_cleanup_request(1, CleanupOptions{"ai", {}}, provider, "", "/in/README");
  EXPECT_EQ(bare["params"]["rules"], json::object());
  EXPECT_EQ(bare["params"]["source_format"], "");
}

// Values outside 0 to 1 are not clamped, so 1.5 and -1 pass through. A number held in a string, a
// null and a missing key all give nullopt.
TEST(BatchRequests, ProgressFractionIsAnyNumberUnchanged) {
  EXPECT_EQ(progress_frac(json{{"frac", 0.25}}), 0.25);
  EXPECT_EQ(progress_frac(json{{"frac", 1}}), 1.0);
  EXPECT_EQ(progress_frac(json{{"frac", 1.5}}), 1.5);
  EXPECT_EQ(progress_frac(json{{"frac", -1}}), -1.0);
  EXPECT_EQ(progress_frac(json{{"frac", "0.5"}}), std::nullopt);
  EXPECT_EQ(progress_frac(json{{"frac", nullptr}}), std::nullopt);
  EXPECT_EQ(progress_frac(json{{"stage", "x"}}), std::nullopt);
}

// Folds an outcome into one string so that the table can compare it. A bare "failed" means a
// failure that carries no error, as opposed to one with a code and title.
std::string kind(const ConvertOutcome& outcome) {
  if (std::holds_alternative<FileConverted>(outcome)) return "converted";
  if (std::holds_alternative<FileCancelled>(outcome)) return "cancelled";
  const auto& failed = std::get<FileFailed>(outcome);
  return failed.error ? "failed:" + failed.error->code + ":" + failed.error->title : "failed";
}

// A success wins even when a cancel was requested, since the converted text is there. Otherwise
// the cancel flag or the code CANCELLED makes the outcome cancelled, and what remains is a
// failure. The code is recognised even when the other error fields are missing or the error is an
// array with the code first. The ok field must be the boolean true: the string "true" counts as a
// failure.
TEST(BatchRequests, ConvertOutcomeFollowsReplyAndCancelFlag) {
  const json sidecar_error = {
      {"code", "CONVERSION_FAILED"}, {"title", "T"}, {"detail", "D"}, {"suggested_action", "A"}};
  const json cancelled_error = {
      {"code", "CANCELLED"}, {"title", "T"}, {"detail", "D"}, {"suggested_action", "A"}};
  using Reply = std::expected<json, std::string>;
  const struct {
    Reply reply;
    bool cancel;
    std::string want;
  } cases[] = {
      {std::unexpected(std::string("Sidecar exited unexpectedly. Restart the app.")), false,
       "failed:INTERNAL_ERROR:Conversion failed"},
      {std::unexpected(std::string("Sidecar exited unexpectedly. Restart the app.")), true,
       "cancelled"},
      {json{{"ok", true}, {"result", {{"markdown", "x"}}}}, true, "converted"},
      {json{{"ok", false}, {"error", sidecar_error}}, false, "failed:CONVERSION_FAILED:T"},
      {json{{"ok", false}, {"error", sidecar_error}}, true, "cancelled"},
      {json{{"ok", false}, {"error", cancelled_error}}, false, "cancelled"},
      {json{{"ok", false}, {"error", {{"code", "CANCELLED"}}}}, false, "cancelled"},
      {json{{"ok", false}, {"error", json::array({"CANCELLED", "T", "D", "A", nullptr})}}, false,
       "cancelled"},
      {json{{"ok", false}, {"error", {{"code", "X"}}}}, false, "failed"},  // unreadable error
      {json{{"ok", false}}, false, "failed"},
      {json{{"ok", "true"}, {"result", {{"markdown", "x"}}}}, false, "failed"},
      {json{{"result", {{"markdown", "x"}}}}, false, "failed"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its reply, or by the error text when there was no reply.
    SCOPED_TRACE(c.reply ? c.reply->dump() : c.reply.error());
    EXPECT_EQ(kind(read_convert_outcome(c.reply, c.cancel)), c.want);
  }

  // With no reply at all, the error text becomes the detail of an INTERNAL_ERROR, so the user
  // still sees the cause.
  auto failed = std::get<FileFailed>(read_convert_outcome(
      std::unexpected(std::string("Sidecar went silent for 150 seconds. Restart the app.")),
      false));
  EXPECT_EQ(failed.error->detail, "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_EQ(failed.error->suggested_action, "Restart the app.");
}

// Once ok is true, the outcome stays converted whatever shape the result has, and unusable parts
// fall back to empty values.
TEST(BatchRequests, ConvertedTextAndWarningsAreReadLeniently) {
  auto converted = [](json result) {
    return std::get<FileConverted>(
        read_convert_outcome(json{{"ok", true}, {"result", std::move(result)}}, false));
  };
  // The number and the object in the list are skipped, leaving "a" and "b" in their order.
  auto full = converted(
      {{"markdown", "# T"}, {"meta", {{"warnings", json::array({"a", 3, {{"x", 1}}, "b"})}}}});
  EXPECT_EQ(full.markdown, "# T");
  EXPECT_EQ(full.warnings, (std::vector<std::string>{"a", "b"}));

  auto bare = converted({{"markdown", 5}, {"meta", {{"warnings", "not a list"}}}});
  EXPECT_EQ(bare.markdown, "");
  EXPECT_TRUE(bare.warnings.empty());
  EXPECT_EQ(std::get<FileConverted>(read_convert_outcome(json{{"ok", true}}, false)).markdown, "");
}

// A change count is added when applied is the boolean true and changes is a non-negative integer.
// In the first row 3 + 2 gives 5, and the 5 of the rule not applied is left out. Entries that miss
// either condition, such as 2.0 or "4", add nothing but do not spoil the reply. In the wrapping
// row 4294967295 + 3 is 4294967298, which less 4294967296 leaves 2.
TEST(BatchRequests, CleanupCountsAppliedNonNegativeIntegerChanges) {
  // Puts the rules where the reader looks for them, in result.summary.rules, beside a valid text.
  auto reply = [](json rules) {
    return json{{"ok", true},
                {"result", {{"markdown", "clean"}, {"summary", {{"rules", std::move(rules)}}}}}};
  };
  const struct {
    json rules;
    std::uint32_t changes;
  } cases[] = {
      {json::array({{{"applied", true}, {"changes", 3}},
                    {{"applied", false}, {"changes", 5}},
                    {{"applied", true}, {"changes", 2}}}),
       5},
      {json::array({{{"applied", 1}, {"changes", 3}},
                    {{"applied", "true"}, {"changes", 3}},
                    {{"applied", true}, {"changes", -1}},
                    {{"applied", true}, {"changes", 2.0}},
                    {{"applied", true}, {"changes", "4"}},
                    {{"applied", true}}}),
       0},
      // The total wraps at 32 bits.
      {json::array(
           {{{"applied", true}, {"changes", 4294967295ull}}, {{"applied", true}, {"changes", 3}}}),
       2},
      {json("not a list"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules.dump());
    auto cleaned = read_cleanup_reply(reply(c.rules));
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(cleaned->markdown, "clean");
    EXPECT_EQ(cleaned->changes, c.changes);
  }

  // A text without a summary is used with no changes; an empty text is a text.
  auto no_summary = read_cleanup_reply(json{{"ok", true}, {"result", {{"markdown", ""}}}});
  ASSERT_TRUE(no_summary.has_value());
  EXPECT_EQ(no_summary->markdown, "");
  EXPECT_EQ(no_summary->changes, 0u);

  // Anything but a success with a text gives nothing, whatever the summary says.
  const json listed = {{"rules", json::array({{{"applied", true}, {"changes", 9}}})}};
  EXPECT_FALSE(read_cleanup_reply(json{{"ok", false}, {"result", {{"markdown", "x"}}}}));
  EXPECT_FALSE(read_cleanup_reply(json{{"ok", "true"}, {"result", {{"markdown", "x"}}}}));
  EXPECT_FALSE(read_cleanup_reply(json{{"ok", true}, {"result", {{"summary", listed}}}}));
  EXPECT_FALSE(
      read_cleanup_reply(json{{"ok", true}, {"result", {{"markdown", 1}, {"summary", listed}}}}));
  EXPECT_FALSE(read_cleanup_reply(json{{"ok", true}}));
}

}  // namespace
}  // namespace quibex
