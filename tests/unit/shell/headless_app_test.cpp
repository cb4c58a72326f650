/*
 * Exercises the headless app's own behaviour: dialogs are answered from a script fixed at
 * construction, folders come from its options, and opening a target goes to an optional hook. Each
 * dialog call reports to on_dialog and hands its result to the callback, and the test reads the
 * results as soon as the calls return.
 */
#include <gtest/gtest.h>

#include "tools/headless_app.hpp"

namespace quibex {
namespace {

TEST(HeadlessApp, DialogsFollowTheScriptThenFail) {
  testing::HeadlessApp::Options options;
  options.folders.app_data = std::filesystem::path("/data");
  options.dialog_answers = {{std::vector<std::filesystem::path>{"/a", "/b"}, std::nullopt},
                            {std::nullopt, std::nullopt},
                            {std::nullopt, std::string("boom")}};
  testing::HeadlessApp app(std::move(options));
  std::vector<std::string> shown;
  app.on_dialog = [&](std::string_view kind, const OpenDialogOptions*, const SaveDialogOptions*) {
    shown.emplace_back(kind);
  };
  std::vector<DialogResult> results;
  auto keep = [&](DialogResult r) { results.push_back(std::move(r)); };
  // Open and save dialogs draw on the same script, so the second answer goes to the save dialog.
  // The fourth call finds the script empty and gets an error.
  app.open_dialog({}, keep);
  app.save_dialog({}, keep);
  app.open_dialog({}, keep);
  app.save_dialog({}, keep);
  ASSERT_EQ(results.size(), 4u);
  ASSERT_TRUE(results[0].has_value() && results[0]->has_value());
  EXPECT_EQ(**results[0], (std::vector<std::filesystem::path>{"/a", "/b"}));
  ASSERT_TRUE(results[1].has_value());
  EXPECT_FALSE(results[1]->has_value());  // cancelled
  EXPECT_EQ(results[2].error(), "boom");
  EXPECT_EQ(results[3].error(), "no scripted dialog answer left");
  EXPECT_EQ(shown, (std::vector<std::string>{"open", "save", "open", "save"}));

  EXPECT_EQ(app.folders().app_data.value(), "/data");
  EXPECT_FALSE(app.folders().resources.has_value());
  std::string opened;
  // With no hook set, opening succeeds.
  EXPECT_TRUE(app.open_with_system("/unwatched").has_value());
  app.on_open_with_system = [&](std::string_view t) -> std::expected<void, std::string> {
    opened = t;
    return {};
  };
  EXPECT_TRUE(app.open_with_system("/folder").has_value());
  EXPECT_EQ(opened, "/folder");
}

}  // namespace
}  // namespace quibex
