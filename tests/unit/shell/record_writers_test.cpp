/*
 * Pins the exact JSON text that the record writers produce, from single strings and numbers up to
 * whole batch results. Records are built by hand and their text is compared byte for byte, so key
 * order, omitted keys and nulls all count. Writers that take a json_out::Writer go through
 * write_with; the others return their text directly. sample_error supplies the same error object
 * wherever one is nested.
 */
#include "shell/record_writers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json_writer.hpp"

namespace quibex {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// diagnostics_key is the optional last field; with_key chooses whether it is set, so both forms of
// the text can be checked.
IpcError sample_error(bool with_key) {
  IpcError e{"FILE_NOT_FOUND", "Not found", "No such file", "Check the path", std::nullopt};
  if (with_key) e.diagnostics_key = "diag-1";
  return e;
}

// Gives fn a writer that appends to out. out must outlive the writer, which is why it is declared
// first.
template <typename Fn, typename T>
std::string write_with(Fn fn, const T& value) {
  std::string out;
  json_out::Writer w(out);
  fn(w, value);
  return out;
}

TEST(RecordWriters, TextEscapesAndNumbers) {
  std::string s;
  // Quotes, backslashes and control characters are escaped, with the four-digit hex form where
  // JSON has no short one. The slash, 7F and valid multi-byte characters pass through as they are.
  json_out::append_string(s, "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(
      s, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"");
  s.clear();
  // Invalid UTF-8 (a lone continuation byte, a truncated sequence, an encoded surrogate).
  json_out::append_string(s,
                          "a\x80"
                          "b\xE4\xB8"
                          "c\xED\xA0\x80");
  // Each invalid byte becomes its own U+FFFD: one for the lone 80, two for the cut-off E4 B8,
  // three for the surrogate ED A0 80. The literals are split because b and c would otherwise be
  // read as further hex digits.
  EXPECT_EQ(s,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");

  struct F32Case {
    float v;
    const char* text;
  };
  // The shortest digits that give the same float back are written, so 0.1f is 0.1 and a whole
  // number has no decimal point. JSON has no infinity or NaN, so both become null.
  for (auto [v, text] :
       {F32Case{0.1f, "0.1"}, F32Case{1.0f, "1"}, F32Case{0.0f, "0"}, F32Case{0.333f, "0.333"},
        F32Case{1e-7f, "1e-07"}, F32Case{std::numeric_limits<float>::infinity(), "null"},
        F32Case{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    std::string out;
    json_out::append_f32(out, v);
    EXPECT_EQ(out, text);
  }
  struct F64Case {
    double v;
    const char* text;
  };
  // The same float widened to double needs 0.10000000149011612, which is why floats have a
  // function of their own.
  for (auto [v, text] :
       {F64Case{0.1, "0.1"}, F64Case{static_cast<double>(0.1f), "0.10000000149011612"},
        F64Case{1234.5, "1234.5"}, F64Case{-kInf, "null"}, F64Case{kNaN, "null"}}) {
    std::string out;
    json_out::append_f64(out, v);
    EXPECT_EQ(out, text);
  }
}

// The escaper skips whole sixteen- and eight-byte blocks; a byte to escape must be found at every
// offset of a block and at the ragged end, in both escape styles.
TEST(RecordWriters, EscapesAtEveryPositionOfAWord) {
  // standard is the default style and unicode_bf the other. In the cases here they differ only for
  // backspace and form feed, which the second writes in the four-digit hex form.
  struct Case {
    char byte;
    std::string standard, unicode_bf;
  };
  const Case cases[] = {
      {'"', "\\\"", "\\\""},
      {'\\', "\\\\", "\\\\"},
      {'\b', "\\b", "\\u0008"},
      {'\f', "\\f", "\\u000c"},
      {'\n', "\\n", "\\n"},
      {'\r', "\\r", "\\r"},
      {'\t', "\\t", "\\t"},
      {'\0', "\\u0000", "\\u0000"},
      {'\x1f', "\\u001f", "\\u001f"},
      {'\x7f', "\x7f", "\x7f"},
      {' ', " ", " "},
  };
  // Multi-byte characters follow the tested byte, so a block can hold both. At 10 bytes the tail
  // makes texts of 11 to 50 bytes, which end at many different points of a block.
  const std::string tail = "\xE4\xB8\xAD-mid-\xC3\xA9";
  for (const auto& c : cases) {
    // Offsets 0 to 39 place the byte anywhere in two sixteen-byte blocks and an eight-byte one
    // after them.
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'x');
      const std::string text = before + c.byte + tail;
      std::string standard, unicode_bf;
      json_out::append_escaped(standard, text);
      json_out::append_escaped(unicode_bf, text, json_out::ShortEscapes::unicode_bf);
      EXPECT_EQ(standard, "\"" + before + c.standard + tail + "\"") << int(c.byte) << " at " << at;
      EXPECT_EQ(unicode_bf, "\"" + before + c.unicode_bf + tail + "\"")
          << int(c.byte) << " at " << at;
    }
  }
}

TEST(RecordWriters, IpcErrorAndConvertResponse) {
  // An unset diagnostics_key is left out, not written as null.
  EXPECT_EQ(
      write_with(write_ipc_error, sample_error(false)),
      R"({"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"})");
  EXPECT_EQ(
      write_with(write_ipc_error, sample_error(true)),
      R"({"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path","diagnostics_key":"diag-1"})");

  // Here both result and error are present in the text, and the unused one is null.
  ConvertResponse failed{false, std::nullopt, sample_error(false)};
  EXPECT_EQ(
      convert_response_to_json(failed),
      R"({"ok":false,"result":null,"error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"}})");

  // Empty warnings and an unset assets_folder drop out of meta.
  ConvertResponse ok{true, ConvertResult{"# T\n", ConvertMeta{"pdf", "pdfminer", {}, std::nullopt}},
                     std::nullopt};
  EXPECT_EQ(
      convert_response_to_json(ok),
      R"({"ok":true,"result":{"markdown":"# T\n","meta":{"detected_format":"pdf","converter_path":"pdfminer"}},"error":null})");

  ConvertMeta full{"docx", "mammoth", {"w1", "w2"}, "/out/a_assets"};
  EXPECT_EQ(
      write_with(write_convert_meta, full),
      R"({"detected_format":"docx","converter_path":"mammoth","warnings":["w1","w2"],"assets_folder":"/out/a_assets"})");
}

TEST(RecordWriters, CleanupHealthCapabilitiesProvider) {
  // 4294967295 is the largest 32-bit unsigned value and would show as -1 if written signed, while
  // the two deltas must keep their minus sign.
  CleanupResult cleanup{"text",
                        CleanupSummary{{CleanupRuleSummary{"trim", "Trim", true, 4294967295u},
                                        CleanupRuleSummary{"k2", "L2", false, 0}},
                                       -12,
                                       -3},
                        false, std::nullopt};
  EXPECT_EQ(
      cleanup_result_to_json(cleanup),
      R"({"markdown":"text","summary":{"rules":[{"key":"trim","label":"Trim","applied":true,"changes":4294967295},{"key":"k2","label":"L2","applied":false,"changes":0}],"char_delta":-12,"line_delta":-3},"llm_applied":false,"llm_notice":null})");
  // Empty rules stay as [], unlike the warnings of a conversion.
  cleanup.summary.rules.clear();
  cleanup.llm_notice = "model said no";
  cleanup.llm_applied = true;
  EXPECT_EQ(
      cleanup_result_to_json(cleanup),
      R"({"markdown":"text","summary":{"rules":[],"char_delta":-12,"line_delta":-3},"llm_applied":true,"llm_notice":"model said no"})");

  EXPECT_EQ(health_report_to_json(HealthReport{"3.12.1", std::nullopt, {}}),
            R"({"python_version":"3.12.1","markitdown_version":null,"extras":{}})");
  auto health =
      health_report_to_json(HealthReport{"3.12.1", "0.1.2", {{"ocr", true}, {"audio", false}}});
  // Extras come in no fixed order.
  EXPECT_TRUE(
      health ==
          R"({"python_version":"3.12.1","markitdown_version":"0.1.2","extras":{"ocr":true,"audio":false}})" ||
      health ==
          R"({"python_version":"3.12.1","markitdown_version":"0.1.2","extras":{"audio":false,"ocr":true}})")
      << health;

  CapabilitiesReport caps;
  caps.runtime = RuntimeInfo{"3.12", "0.2.1", "0.1", "/v"};
  // The first entry leaves its optional fields unset, and each is written as null; the second sets
  // them all.
  caps.formats.push_back(FormatEntry{"pdf",
                                     "PDF",
                                     {},
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     "ok",
                                     std::nullopt,
                                     std::nullopt});
  caps.formats.push_back(FormatEntry{
      "docx", "Word", {".docx"}, "mammoth", "1.0", "DocxConverter", "missing", "no module", "n"});
  // An empty string stays "" here and does not turn into null.
  caps.optional = OptionalCapabilities{OptionalCapability{"installed", "rapidocr", "40 MB", ""},
                                       OptionalCapability{"", "whisper", "", "x"}};
  EXPECT_EQ(
      capabilities_report_to_json(caps),
      R"({"runtime":{"python_version":"3.12","sidecar_version":"0.2.1","markitdown_version":"0.1","venv_path":"/v"},)"
      R"("formats":[{"key":"pdf","label":"PDF","extensions":[],"module":null,"module_version":null,"converter":null,"status":"ok","error":null,"note":null},)"
      R"({"key":"docx","label":"Word","extensions":[".docx"],"module":"mammoth","module_version":"1.0","converter":"DocxConverter","status":"missing","error":"no module","note":"n"}],)"
      R"("optional":{"ocr":{"status":"installed","engine":"rapidocr","size_hint":"40 MB","note":""},"audio":{"status":"","engine":"whisper","size_hint":"","note":"x"}}})");

  EXPECT_EQ(provider_check_result_to_json(
                ProviderCheckResult{std::nullopt, false, "down", std::nullopt, false}),
            R"({"reachable":false,"detail":"down","usable":false})");
  // An empty models list is written as [], which keeps it distinct from an unset one, left out
  // above along with server.
  EXPECT_EQ(provider_check_result_to_json(
                ProviderCheckResult{"ollama", true, "ok", std::vector<std::string>{}, true}),
            R"({"server":"ollama","reachable":true,"detail":"ok","models":[],"usable":true})");
  EXPECT_EQ(provider_check_result_to_json(ProviderCheckResult{
                std::nullopt, true, "", std::vector<std::string>{"m1", "m2"}, false}),
            R"({"reachable":true,"detail":"","models":["m1","m2"],"usable":false})");
}

TEST(RecordWriters, ShellReplies) {
  // The array's order decides which key a text gets. The byte order mark stays raw while CR and LF
  // are escaped.
  EXPECT_EQ(
      legal_documents_to_json(LegalDocuments{"\xEF\xBB\xBFL\r\n", "", "P", "T", "S\n"}),
      "{\"license\":\"\xEF\xBB\xBFL\\r\\n\",\"notice\":\"\",\"privacy\":\"P\",\"third_party\":"
      "\"T\",\"services\":\"S\\n\"}");
  EXPECT_EQ(provision_status_to_json(ProvisionStatusResult{"not_provisioned"}),
            R"({"state":"not_provisioned"})");
  // The second size is the largest 64-bit unsigned value; passing it through a double would round
  // it to 18446744073709551616.
  EXPECT_EQ(
      file_infos_to_json({FileInfo{"/a/b.pdf", "b.pdf", "PDF", 0},
                          FileInfo{"/c", "c", "", 18446744073709551615u}}),
      R"([{"path":"/a/b.pdf","name":"b.pdf","ext":"PDF","size":0},{"path":"/c","name":"c","ext":"","size":18446744073709551615}])");
  EXPECT_EQ(file_infos_to_json({}), "[]");
  // Each reply is a complete JSON value on its own, so plain text is quoted and an absent one is
  // null.
  EXPECT_EQ(text_reply("a\"b"), R"("a\"b")");
  EXPECT_EQ(optional_text_reply(std::nullopt), "null");
  EXPECT_EQ(texts_reply({"x", "\xC3\xA9"}), "[\"x\",\"\xC3\xA9\"]");
  EXPECT_EQ(texts_reply({}), "[]");
  EXPECT_EQ(bool_reply(false), "false");
  EXPECT_EQ(null_reply(), "null");
}

TEST(RecordWriters, BatchRecords) {
  // Only the four required fields are written; the unset output path and error and the empty
  // warnings are left out.
  BatchItem bare{"7-1", "/in/a.txt", "a.txt", "pending", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(write_with(write_batch_item, bare),
            R"({"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"})");
  BatchItem full{"7-2", "/in/b.pdf", "b.pdf", "failed", "/out/b.md", sample_error(false), {"w"}};
  const std::string full_text =
      R"({"id":"7-2","path":"/in/b.pdf","filename":"b.pdf","status":"failed","output_path":"/out/b.md","error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"},"warnings":["w"]})";
  EXPECT_EQ(write_with(write_batch_item, full), full_text);

  EXPECT_EQ(batch_file_status_to_json(
                BatchFileStatus{"7-1", "running", std::nullopt, std::nullopt, std::nullopt, {}}),
            R"({"id":"7-1","status":"running"})");
  // An unset frac is left out, as above, but a NaN one counts as set and is written as null.
  EXPECT_EQ(batch_file_status_to_json(
                BatchFileStatus{"7-1", "running", kNaN, std::nullopt, std::nullopt, {}}),
            R"({"id":"7-1","status":"running","frac":null})");
  // error before output_path here, the other way round in BatchItem.
  EXPECT_EQ(
      batch_file_status_to_json(
          BatchFileStatus{"7-2", "done", 0.25, sample_error(true), "/o.md", {"a", "b"}}),
      R"({"id":"7-2","status":"done","frac":0.25,"error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path","diagnostics_key":"diag-1"},"output_path":"/o.md","warnings":["a","b"]})");

  // An empty result still writes all its keys, with items as [].
  EXPECT_EQ(
      batch_done_to_json(BatchDone{}),
      R"({"done":0,"failed":0,"cancelled":0,"items":[],"cleanup_applied":false,"cleanup_changes":0})");
  // The item texts from above must appear unchanged inside the larger record.
  EXPECT_EQ(
      batch_done_to_json(BatchDone{1, 2, 4294967295u, {bare, full}, true, 9}),
      R"({"done":1,"failed":2,"cancelled":4294967295,"items":[{"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"},)" +
          full_text.substr(0) + R"(],"cleanup_applied":true,"cleanup_changes":9})");
  EXPECT_EQ(batch_start_result_to_json(BatchStartResult{}), R"({"items":[]})");
  EXPECT_EQ(batch_start_result_to_json(BatchStartResult{{bare}}),
            R"({"items":[{"id":"7-1","path":"/in/a.txt","filename":"a.txt","status":"pending"}]})");
}

}  // namespace
}  // namespace quibex
