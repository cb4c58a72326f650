/*
 * Compares the JSON text written for each reply record with an exact expected string, so key
 * order, spacing and the handling of unset fields are all fixed. The records are filled by
 * position, which ties these tests to the order of the struct members. Unset optional fields
 * follow two rules, depending on the record: some are written as null, others are left out with
 * their key.
 */
#include "converter/record_writers.hpp"

#include <gtest/gtest.h>

#include "support/json_writer.hpp"
#include "unit/record_writer_support.hpp"

namespace quibex {
namespace {

using record_tests::sample_error;
using record_tests::write_with;

TEST(RecordWriters, IpcErrorAndConvertResponse) {
  // Without a diagnostics key the whole member is absent, not null; the second call shows it added
  // at the end.
  EXPECT_EQ(
      write_with(write_ipc_error, sample_error(false)),
      R"({"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"})");
  EXPECT_EQ(
      write_with(write_ipc_error, sample_error(true)),
      R"({"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path","diagnostics_key":"diag-1"})");

  // `result` and `error` are both written every time, and the unused one is null, unlike the
  // optional members inside the error itself.
  ConvertResponse failed{false, std::nullopt, sample_error(false)};
  EXPECT_EQ(
      convert_response_to_json(failed),
      R"({"ok":false,"result":null,"error":{"code":"FILE_NOT_FOUND","title":"Not found","detail":"No such file","suggested_action":"Check the path"}})");

  // An empty warnings list and an unset assets folder are both left out of `meta`; the `full`
  // record below shows where they appear once filled.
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
  // 4294967295 is the largest unsigned 32-bit number, so a writer that went through a signed
  // 32-bit type would print -1. The deltas are signed and must keep their minus sign.
  CleanupResult cleanup{"text",
                        CleanupSummary{{CleanupRuleSummary{"trim", "Trim", true, 4294967295u},
                                        CleanupRuleSummary{"k2", "L2", false, 0}},
                                       -12,
                                       -3},
                        false, std::nullopt};
  EXPECT_EQ(
      cleanup_result_to_json(cleanup),
      R"({"markdown":"text","summary":{"rules":[{"key":"trim","label":"Trim","applied":true,"changes":4294967295},{"key":"k2","label":"L2","applied":false,"changes":0}],"char_delta":-12,"line_delta":-3},"llm_applied":false,"llm_notice":null})");
  // An emptied rules list is still written, as [], unlike the warnings in `meta`. The notice
  // changes from null to text under the same key.
  cleanup.summary.rules.clear();
  cleanup.llm_notice = "model said no";
  cleanup.llm_applied = true;
  EXPECT_EQ(
      cleanup_result_to_json(cleanup),
      R"({"markdown":"text","summary":{"rules":[],"char_delta":-12,"line_delta":-3},"llm_applied":true,"llm_notice":"model said no"})");

  // An unset version is written as null and empty extras as {}, so each key is present even with
  // nothing to report.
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
  // In a format entry the unset fields are written as null, so this sparse entry has the same nine
  // keys as the filled one that follows.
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
  // The first capability is written under `ocr`, the second under `audio`. Empty strings stay ""
  // and do not turn into null.
  caps.optional = OptionalCapabilities{OptionalCapability{"installed", "rapidocr", "40 MB", ""},
                                       OptionalCapability{"", "whisper", "", "x"}};
  // The adjacent literals join into one string, so the line breaks add nothing to the expected
  // text.
  EXPECT_EQ(
      capabilities_report_to_json(caps),
      R"({"runtime":{"python_version":"3.12","sidecar_version":"0.2.1","markitdown_version":"0.1","venv_path":"/v"},)"
      R"("formats":[{"key":"pdf","label":"PDF","extensions":[],"module":null,"module_version":null,"converter":null,"status":"ok","error":null,"note":null},)"
      R"({"key":"docx","label":"Word","extensions":[".docx"],"module":"mammoth","module_version":"1.0","converter":"DocxConverter","status":"missing","error":"no module","note":"n"}],)"
      R"("optional":{"ocr":{"status":"installed","engine":"rapidocr","size_hint":"40 MB","note":""},"audio":{"status":"","engine":"whisper","size_hint":"","note":"x"}}})");

  // Here an unset `server` and unset `models` vanish together with their keys.
  EXPECT_EQ(provider_check_result_to_json(
                ProviderCheckResult{std::nullopt, false, "down", std::nullopt, false}),
            R"({"reachable":false,"detail":"down","usable":false})");
  // A list that is set but empty is written as [], so "no models found" stays distinct from "no
  // list given".
  EXPECT_EQ(provider_check_result_to_json(
                ProviderCheckResult{"ollama", true, "ok", std::vector<std::string>{}, true}),
            R"({"server":"ollama","reachable":true,"detail":"ok","models":[],"usable":true})");
  EXPECT_EQ(provider_check_result_to_json(ProviderCheckResult{
                std::nullopt, true, "", std::vector<std::string>{"m1", "m2"}, false}),
            R"({"reachable":true,"detail":"","models":["m1","m2"],"usable":false})");
}

}  // namespace
}  // namespace quibex
