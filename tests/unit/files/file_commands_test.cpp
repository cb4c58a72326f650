// The file, folder and legal-documents commands driven through the dispatcher, as the front end
// calls them, on a tree built for each test.

#include <algorithm>
#include <future>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/dispatch.hpp"
#include "shell/state.hpp"
#include "tools/headless_app.hpp"
#include "unit/files/fake_app.hpp"
#include "unit/files/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using Json = nlohmann::ordered_json;

constexpr const char* kDenied = "Access denied: this file is outside the app's output directories.";
// U+FFFD in UTF-8, which takes the place of bytes in a file name that are not valid UTF-8.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Turns the callback reply into a return value by waiting for it. The callback shares ownership of
// the promise, so the promise stays alive for as long as the callback does. A command that does
// not reply would block here.
CommandResult call(AppHandle& app, std::string name, std::string args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  dispatch_command(app, std::move(name), std::move(args),
                   [promise](CommandResult r) { promise->set_value(std::move(r)); });
  return future.get();
}

// A failed command is recorded as a test failure and gives a null value, so the caller goes on
// without parsing an error text.
Json reply_json(const CommandResult& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? Json::parse(*r) : Json();
}

std::string paths_arg(const std::vector<std::string>& paths) {
  return Json{{"paths", paths}}.dump();
}

// Gives each test its own tree and an application that is started late, so that files and dialog
// answers can be prepared first. answers has to be filled before start(), which hands it over.
struct FileCommands : ::testing::Test {
  test::TempTree t;
  std::deque<testing::DialogAnswer> answers;
  std::unique_ptr<testing::HeadlessApp> app;
  std::vector<OpenDialogOptions> dialogs;
  std::vector<std::string> opened;

  void start() {
    app = std::make_unique<testing::HeadlessApp>(
        testing::HeadlessApp::Options{t.root() / "data", t.root() / "resources", answers, 2});
    // The open pointer is null for a save dialog, so open dialogs alone are recorded.
    app->on_dialog = [this](std::string_view, const OpenDialogOptions* open,
                            const SaveDialogOptions*) {
      if (open) dialogs.push_back(*open);
    };
    app->on_open_with_system = [this](std::string_view target) { opened.emplace_back(target); };
  }
  CommandResult run(std::string name, std::string args) {
    // Tests that need application state before their first command call start() themselves.
    if (!app) start();
    return call(*app, std::move(name), std::move(args));
  }
  // Needs a started application, since it reaches through app without a check.
  WrittenPaths& written() { return *app->state().try_get<WrittenPaths>(); }
};

// Listing keeps files by extension in either case and skips links met inside a folder. A link or
// file named as an argument is taken directly, so link-dir is entered there although the walk of
// "in" passes it by.
TEST_F(FileCommands, ListAndDescribeATree) {
  t.file("other/c.pdf", "ccc");
  t.file("in/Report.PDF", "12345");
  t.file("in/lower.docx", "1");
  t.file("in/README", "no extension");
  t.file("in/Makefile.", "ends in a dot");
  t.file("in/.pdf", "hidden, no extension");
  t.file("in/bad\xFF.md", "name is not UTF-8");
  t.file("in/sub/b.mp3", "mp3");
  t.file("in/sub/notes.TXT", "t");
  t.link("in/link-dir", t.root() / "other");
  t.link("in/link-file.pdf", t.root() / "other/c.pdf");
  // The chain goes deeper than the walk does: L32 to L34 hold files that must not be listed.
  std::string nest = "in/nest";
  for (int level = 1; level <= 34; ++level) {
    nest += "/L" + std::to_string(level);
    t.file(nest + "/at" + std::to_string(level) + ".md", "deep");
  }
  const std::string in = t.str() + "/in";

  // The missing path and README, which has no extension, drop out without an error. Report.PDF
  // appears twice in the result, once from the folder and once as an argument, because duplicates
  // are kept.
  const Json listed = reply_json(
      run("list_files", paths_arg({in, in + "/link-file.pdf", in + "/link-dir",
                                   t.str() + "/none.pdf", in + "/README", in + "/Report.PDF"})));
  std::vector<std::string> expected_in = {in + "/Report.PDF", in + "/lower.docx",
                                          in + "/bad" + kReplacement + ".md", in + "/sub/b.mp3",
                                          in + "/sub/notes.TXT"};
  // "nest" is one level below "in", so L31 is the deepest folder read (32 levels below "in").
  nest = in + "/nest";
  // Counting "nest" as level 1, L1 is level 2 and L31 is level 32.
  for (int level = 1; level <= 31; ++level) {
    nest += "/L" + std::to_string(level);
    expected_in.push_back(nest + "/at" + std::to_string(level) + ".md");
  }
  const std::vector<std::string> all = listed.get<std::vector<std::string>>();
  // Five files and 31 nested ones make 36, plus three from the other arguments. It must be an
  // ASSERT, because the iterator arithmetic below relies on this size.
  ASSERT_EQ(all.size(), expected_in.size() + 3);
  // The folder's files first (in listing order), then the other arguments in their order.
  EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + expected_in.size()),
              UnorderedElementsAreArray(expected_in));
  EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()),
              ElementsAre(in + "/link-file.pdf", in + "/link-dir/c.pdf", in + "/Report.PDF"));

  const Json rows = reply_json(
      run("stat_files",
          paths_arg({in + "/Report.PDF", in + "/bad" + kReplacement + ".md", in + "/link-file.pdf",
                     in + "/README", in + "/Makefile.", t.str() + "/gone.Md"})));
  // The texts are compared so that the key order path, name, ext, size is checked as well. The
  // extension is in upper case, and empty for a name that ends in a dot. A link reports the size
  // of its target, 3 for "ccc", and a missing file gives size 0 and not an error.
  EXPECT_EQ(
      rows.dump(),
      Json::array(
          {
              {{"path", in + "/Report.PDF"}, {"name", "Report.PDF"}, {"ext", "PDF"}, {"size", 5}},
              // The listed text of a non-UTF-8 name no longer names the file: size 0.
              {{"path", in + "/bad" + kReplacement + ".md"},
               {"name", std::string("bad") + kReplacement + ".md"},
               {"ext", "MD"},
               {"size", 0}},
              {{"path", in + "/link-file.pdf"},
               {"name", "link-file.pdf"},
               {"ext", "PDF"},
               {"size", 3}},
              {{"path", in + "/README"}, {"name", "README"}, {"ext", ""}, {"size", 12}},
              {{"path", in + "/Makefile."}, {"name", "Makefile."}, {"ext", ""}, {"size", 13}},
              {{"path", t.str() + "/gone.Md"}, {"name", "gone.Md"}, {"ext", "MD"}, {"size", 0}},
          })
          .dump());
  EXPECT_EQ(run("stat_files", R"({"paths":[]})"), "[]");
  EXPECT_EQ(run("list_files", R"({"paths":[]})"), "[]");
}

// One unreadable folder fails the whole listing; a.md is not returned as a partial result.
TEST_F(FileCommands, ListingFailsWhenAFolderBelowCannotBeRead) {
  t.file("in/a.md");
  // Eighteen names of 250 bytes with their slashes make 18 * 251 = 4518 bytes, past the 4096-byte
  // path limit of Linux, while each single name is still allowed and the depth stays under 32.
  ASSERT_TRUE(test::make_deep_chain(t.dir("in/long"), std::string(250, 'y'), 18, "deep.md"));
  EXPECT_EQ(run("list_files", paths_arg({t.str() + "/in"})),
            std::unexpected(std::string("Cannot read directory: File name too long")));
}

// A file may be read when its real location is in the data folder or its path was recorded as
// written. Links and ".." are resolved before that decision, so the spelling of a path neither
// grants nor denies access.
TEST_F(FileCommands, ReadBackFollowsTheAccessRule) {
  t.file("data/state.json", "{\"v\":1}");
  // The byte order mark and the \r\n must come back unchanged, as the reply is the file's text
  // without any clean-up.
  t.file("data/bom.md", "\xEF\xBB\xBF# T\r\n");
  t.file("data/latin1.txt", "caf\xE9");
  t.dir("data/folder");
  const auto saved = t.file("elsewhere/saved.md", "# Saved");
  t.file("elsewhere/private.md", "private");
  t.link("data/out-link", t.root() / "elsewhere");  // leads out of the data folder
  t.link("elsewhere/in-link", t.root() / "data");   // leads into it
  t.link("elsewhere/to-state.json", t.root() / "data/state.json");
  start();
  // Allows this one file and not its folder: private.md beside it stays denied.
  record_written_path(written(), saved);

  const std::string r = t.str();
  struct Case {
    std::string path;
    CommandResult reply;
  };
  // Each path is judged by where it leads: data/../elsewhere/private.md begins with the data
  // folder but is denied, and elsewhere/in-link/state.json begins outside it but is allowed. A
  // missing file outside gives the plain "No such file" error and not a denial.
  const Case cases[] = {
      {r + "/data/state.json", Json("{\"v\":1}").dump()},
      {r + "/data/bom.md", "\"\xEF\xBB\xBF# T\\r\\n\""},
      {r + "/elsewhere/saved.md", "\"# Saved\""},
      {r + "/elsewhere/private.md", std::unexpected(std::string(kDenied))},
      {r + "/data/../elsewhere/private.md", std::unexpected(std::string(kDenied))},
      {r + "/elsewhere/../data/state.json", Json("{\"v\":1}").dump()},
      {r + "/data/out-link/private.md", std::unexpected(std::string(kDenied))},
      {r + "/data/out-link/saved.md", "\"# Saved\""},
      {r + "/elsewhere/in-link/state.json", Json("{\"v\":1}").dump()},
      {r + "/elsewhere/to-state.json", Json("{\"v\":1}").dump()},
      {r + "/data/folder", std::unexpected(std::string("Could not read file: Is a directory"))},
      {r + "/data/missing.md",
       std::unexpected(std::string("Could not read file: No such file or directory"))},
      {r + "/elsewhere/missing.md",
       std::unexpected(std::string("Could not read file: No such file or directory"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("read_text_file", Json{{"path", c.path}}.dump()), c.reply) << c.path;
  }
  auto latin1 = run("read_text_file", Json{{"path", r + "/data/latin1.txt"}}.dump());
  ASSERT_FALSE(latin1.has_value());
  // The prefix alone is compared, so the wording of the decoding error after it is left open.
  EXPECT_TRUE(latin1.error().starts_with("Could not read file: ")) << latin1.error();
}

TEST_F(FileCommands, PickersReplyWithThePathOrNull) {
  using Paths = std::vector<fs::path>;
  // Used up in order, one for each dialog. The first member holds the chosen paths and the second
  // an error text; with both empty the user cancelled, and the command replies null.
  answers = {
      {Paths{"/home/u/Report.PDF"}, std::nullopt},
      {std::nullopt, std::nullopt},
      {std::nullopt, std::string("the window is gone")},
      {Paths{"/home/u/out\xFF"}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  start();
  EXPECT_EQ(run("pick_file", "{}"), "\"/home/u/Report.PDF\"");
  EXPECT_EQ(run("pick_file", "{}"), "null");
  EXPECT_EQ(run("pick_file", "{}"),
            std::unexpected(std::string("Dialog error: the window is gone")));
  // A path that is not UTF-8 still has to fit in a JSON string, so its bad byte is replaced.
  EXPECT_EQ(run("pick_folder", "{}"), "\"/home/u/out\xEF\xBF\xBD\"");
  EXPECT_EQ(run("pick_folder", "{}"), "null");
  // Cancelled and failed dialogs are recorded too, so index 3 is the first pick_folder call after
  // three of pick_file.
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0].title, "Open File");
  ASSERT_EQ(dialogs[0].filters.size(), 2u);
  EXPECT_EQ(dialogs[0].filters[0].extensions.size(), 25u);
  EXPECT_EQ(dialogs[3].title, "Choose output folder");
  EXPECT_TRUE(dialogs[3].directory);
}

// A file leads to its parent folder, while a folder is opened itself. A path that does not exist
// is passed to the system opener as it stands.
TEST_F(FileCommands, OpenFolderOpensAFilesFolder) {
  const auto file = t.file("out/a.md");
  start();
  EXPECT_EQ(run("open_folder", Json{{"path", file.string()}}.dump()), "null");
  EXPECT_EQ(run("open_folder", Json{{"path", t.str() + "/out"}}.dump()), "null");
  EXPECT_EQ(run("open_folder", Json{{"path", t.str() + "/none"}}.dump()), "null");
  EXPECT_THAT(opened, ElementsAre(t.str() + "/out", t.str() + "/out", t.str() + "/none"));

  // This handle is used here because its opener can be made to fail; the command puts its own
  // prefix before the opener's text.
  test::FakeApp failing;
  failing.open_result = std::unexpected(std::string("no handler"));
  EXPECT_EQ(call(failing, "open_folder", R"({"path":"/x"})"),
            std::unexpected(std::string("Could not open folder: no handler")));
}

TEST_F(FileCommands, LegalDocumentsComeBackWhole) {
  const fs::path source = fs::path(QUIBEX_TEST_SOURCE_DIR).parent_path() / "resources/licenses";
  // fs::copy does not create missing parent folders, so this one has to exist first.
  fs::create_directories(t.root() / "resources");
  fs::copy(source, t.root() / "resources/licenses", fs::copy_options::recursive);
  // Overwrites the copy in the test tree, leaving the source alone, to check that the mark and the
  // line ends survive.
  t.file("resources/licenses/NOTICE.txt", "\xEF\xBB\xBFnotice\r\n");
  const Json docs = reply_json(run("get_legal_documents", "{}"));
  std::vector<std::string> keys;
  // The ordered JSON type keeps the keys as they were sent, so their order can be checked.
  for (const auto& [key, value] : docs.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("license", "notice", "privacy", "third_party", "services"));
  EXPECT_THAT(docs["license"].get<std::string>(), ::testing::StartsWith("MIT License"));
  EXPECT_EQ(docs["notice"], "\xEF\xBB\xBFnotice\r\n");

  // One missing document fails the whole command with its name in the error. The earlier
  // successful call does not hide this, so the files are read again for each call.
  fs::remove(t.root() / "resources/licenses/THIRD-PARTY-SERVICES.md");
  EXPECT_EQ(run("get_legal_documents", "{}"),
            std::unexpected(
                std::string("Could not read THIRD-PARTY-SERVICES.md: No such file or directory")));
}

}  // namespace
}  // namespace quibex
