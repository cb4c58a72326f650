/*
 * Checks how the saved settings and the optional arguments of one batch request are merged into
 * the options a batch runs with. Output options take each value from the argument when it counts
 * as given and from AppConfig otherwise, then bring the rag recipe into range, whichever side it
 * came from. Conversion settings carry a model description only when the configuration calls for
 * one. Each test edits a single AppConfig as it goes, so later expectations depend on the
 * assignments above them.
 */
#include "batch/batch_settings.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(BatchOutputOptions, ArgumentsWinOverSettings) {
  AppConfig config;
  config.output_rule = "fixed_folder";
  config.output_profile = "obsidian";
  config.output_folder = "/settings/out";
  config.naming_template = "{stem}-{date}";
  config.naming_case = "slug";
  config.rag_chunk_size = 900;
  config.rag_chunk_overlap = 90;
  config.rag_chunk_strategy = "headings";
  config.rag_include_manifest = false;

  // Nothing given: everything from the settings.
  auto fallback = build_batch_output_options(config, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, "/in");
  EXPECT_EQ(fallback.placement.output_rule, "fixed_folder");
  EXPECT_EQ(fallback.placement.output_folder, "/settings/out");
  EXPECT_EQ(fallback.placement.naming_template, "{stem}-{date}");
  EXPECT_EQ(fallback.placement.naming_case, "slug");
  EXPECT_EQ(fallback.placement.root, "/in");
  EXPECT_EQ(fallback.output_profile, "obsidian");
  EXPECT_EQ(fallback.rag, (RagSettings{900, 90, "headings", false}));

  // Given: the rule and profile even when empty; the folder only when not empty.
  const RagSettings rag{2000, 100, "balanced", true};
  // An engaged but empty rule still replaces "fixed_folder", so std::nullopt, not an empty string,
  // is how a caller asks for the saved rule. The same call shows that an absent root stays absent
  // instead of being filled in.
  auto given = build_batch_output_options(config, std::string("/arg/out"), std::string(""),
                                          std::string("rag"), rag, std::nullopt);
  EXPECT_EQ(given.placement.output_rule, "");
  EXPECT_EQ(given.placement.output_folder, "/arg/out");
  EXPECT_EQ(given.output_profile, "rag");
  EXPECT_EQ(given.rag, rag);
  EXPECT_FALSE(given.placement.root.has_value());

  // Either recipe is normalised: the size into 400..4000, the overlap to at most half of it.
  auto clamped = build_batch_output_options(config, std::nullopt, std::nullopt, std::nullopt,
                                            RagSettings{100, 900, "headings", true}, std::nullopt);
  // The order of the two steps matters: 100 is first raised to 400, and half of that gives 200.
  // Halving the size as given would have cut the overlap to 50.
  EXPECT_EQ(clamped.rag, (RagSettings{400, 200, "headings", true}));
  config.rag_chunk_size = 9000;
  config.rag_chunk_overlap = 5000;
  // Here 9000 comes down to 4000, yet 5000 becomes 600 and not 2000, so a tighter ceiling applies
  // besides the half-size bound.
  EXPECT_EQ(build_batch_output_options(config, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt)
                .rag,
            (RagSettings{4000, 600, "headings", false}));

  auto empty_folder = build_batch_output_options(config, std::string(""), std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(empty_folder.placement.output_folder, "/settings/out");
  config.output_folder.clear();
  // With the saved folder empty too, the result is no value at all, not an empty path that a
  // caller might take for a real folder.
  empty_folder = build_batch_output_options(config, std::string(""), std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt);
  EXPECT_FALSE(empty_folder.placement.output_folder.has_value());

  // Neither text is trimmed; a blank template becomes "{stem}".
  config.naming_template = "   ";
  auto blank = build_batch_output_options(config, std::string(" /x "), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt);
  EXPECT_EQ(blank.placement.output_folder, " /x ");
  EXPECT_EQ(blank.placement.naming_template, "{stem}");
  config.naming_template = " {stem} ";
  EXPECT_EQ(build_batch_output_options(config, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt)
                .placement.naming_template,
            " {stem} ");
}

TEST(BatchConversionSettings, ModelOnlyWhenConversionUsesOne) {
  AppConfig config;
  config.audio_model = "small";
  config.conversion_model = "m";
  config.llm_mode = "local";

  config.llm_conversion = false;
  auto off = build_batch_conversion_settings(config, std::nullopt);
  EXPECT_TRUE(off.llm.is_null());
  EXPECT_EQ(off.audio_model, "small");
  EXPECT_TRUE(off.extract_images);  // the setting's default

  config.llm_conversion = true;
  auto on = build_batch_conversion_settings(config, false);
  ASSERT_TRUE(on.llm.is_object());
  EXPECT_EQ(on.llm["model"], "m");
  EXPECT_EQ(on.llm["mode"], "local");
  EXPECT_FALSE(on.extract_images);

  // llm_conversion is still true at this point, so the mode alone is enough to leave llm null.
  config.llm_mode = "off";
  EXPECT_TRUE(build_batch_conversion_settings(config, std::nullopt).llm.is_null());
  // A mode the options do not know gives no options either.
  config.llm_mode = "other";
  EXPECT_TRUE(build_batch_conversion_settings(config, std::nullopt).llm.is_null());
}

}  // namespace
}  // namespace quibex
