/*
 * Feeds JSON argument texts to the parsers for a page's calls (file and message dialogs, events,
 * revealing a path) and checks the fields or error texts that come back. Parsers return a value or
 * an error, so a test asserts success before it reads fields, and malformed inputs run in a loop
 * that prints the offending text on failure. The dialog replies go the other way, from chosen
 * paths to the JSON text handed back. Text is compared exactly, so a change of spacing, key name
 * or error wording fails here. The reveal test also depends on real files, which it creates and
 * removes itself.
 */
#include "context/plugin_calls.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quibex {
namespace {

TEST(DialogOpen, ReadsOptions) {
  auto o = parse_open_dialog(
      R"({"options":{"title":"Pick","multiple":true,"defaultPath":"/home",
          "filters":[{"name":"Documents","extensions":["pdf","DOCX"]}]}})");
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->title, "Pick");
  EXPECT_TRUE(o->multiple);
  // The input never mentions `directory`, so this fixes its default.
  EXPECT_FALSE(o->directory);
  EXPECT_EQ(o->default_path, std::filesystem::path("/home"));
  ASSERT_EQ(o->filters.size(), 1u);
  // Extensions keep the case they were sent in; matching without regard to case is left to
  // dialog_filter_pattern.
  EXPECT_EQ(o->filters[0].extensions, (std::vector<std::string>{"pdf", "DOCX"}));

  auto folder = parse_open_dialog(R"({"options":{"directory":true}})");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->directory);
  // The `options` key may be left out, but the outermost value must still be an object: "[]" is
  // refused below.
  EXPECT_TRUE(parse_open_dialog("{}").has_value());

  // Wrongly typed parts fail the whole call instead of being dropped: a text where a boolean
  // belongs, a number as filter name, a number among the extensions.
  for (const char* bad :
       {R"({"options":{"directory":"yes"}})", R"({"options":{"filters":[{"name":1}]}})",
        R"({"options":{"filters":[{"name":"a","extensions":[1]}]}})", "[]", "not json"})
    EXPECT_FALSE(parse_open_dialog(bad).has_value()) << bad;
}

TEST(DialogOpen, FilterPatternsMatchAnyCase) {
  // Each letter becomes a bracket pair, lower case first, so a case-sensitive glob still finds
  // "A.PDF". Digits and dots have no case and stay bare, as in "Mp3" and "tar.gz".
  EXPECT_EQ(dialog_filter_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(dialog_filter_pattern("Mp3"), "*.[mM][pP]3");
  EXPECT_EQ(dialog_filter_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  // A star inside an extension is bracketed so that it matches a literal star, not any run of
  // characters.
  EXPECT_EQ(dialog_filter_pattern("a*b"), "*.[aA][*][bB]");
  // A lone star stays the match-all pattern. With the usual "*." prefix it would leave out files
  // without a dot in their name.
  EXPECT_EQ(dialog_filter_pattern("*"), "*");
}

TEST(DialogOpen, Replies) {
  using Paths = std::vector<std::filesystem::path>;
  // No selection at all is answered with JSON null.
  EXPECT_EQ(open_dialog_reply(std::nullopt, false), "null");
  // The flag decides the shape of the reply: false gives one JSON string, true gives an array.
  EXPECT_EQ(open_dialog_reply(Paths{"/a b/c.pdf"}, false), R"("/a b/c.pdf")");
  EXPECT_EQ(open_dialog_reply(Paths{"/a", "/b\"q"}, true), R"(["/a","/b\"q"])");
  // A path that is not UTF-8 would reach the page as another path: left out.
  EXPECT_EQ(open_dialog_reply(Paths{"/bad\xff"}, false), "null");
  // For a single choice, a usable second path does not stand in for the first one that was left
  // out.
  EXPECT_EQ(open_dialog_reply(Paths{"/bad\xff", "/b"}, false), "null");
  // The bytes EF BF BD are valid UTF-8 for U+FFFD, so a name that really holds that character is
  // kept. Looking for U+FFFD after a lossy conversion would wrongly drop it.
  EXPECT_EQ(open_dialog_reply(Paths{"/bad\xff", "/b\xef\xbf\xbd"}, true), "[\"/b\xef\xbf\xbd\"]");
  // C0 AF is an overlong form of "/", which UTF-8 forbids. With both paths dropped the reply is
  // null, not an empty array.
  EXPECT_EQ(open_dialog_reply(Paths{"/bad\xff", "/sub\xc0\xaf/x"}, true), "null");
}

TEST(Events, ListenArguments) {
  auto l = parse_listen(R"({"event":"batch:done","handler":12,"target":{"kind":"Any"}})");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->event, "batch:done");
  EXPECT_EQ(l->handler, 12u);
  auto u = parse_unlisten(R"({"event":"batch:done","eventId":3})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->event_id, 3u);
  // Both `event` and `handler` are required; the event must not be empty, and the handler must be
  // a JSON number that is not negative, so "1" in quotes fails.
  for (const char* bad : {R"({"event":"x"})", R"({"handler":1})", R"({"event":"","handler":1})",
                          R"({"event":"x","handler":-1})", R"({"event":"x","handler":"1"})"})
    EXPECT_FALSE(parse_listen(bad).has_value()) << bad;
  EXPECT_FALSE(parse_unlisten(R"({"event":"x"})").has_value());
}

TEST(Events, EmitCarriesEventAndPayload) {
  auto e = parse_emit(R"({"event":"note","payload":{"n":[1,"two"]}})");
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->event, "note");
  EXPECT_EQ(e->payload_json, R"({"n":[1,"two"]})");
  EXPECT_TRUE(e->deliver);
  auto bare = parse_emit(R"({"event":"note"})");
  ASSERT_TRUE(bare.has_value());
  // An event without a payload carries the JSON text null, so payload_json can still be parsed.
  EXPECT_EQ(bare->payload_json, "null");
  // The payload goes into the delivery script as JSON written afresh, never as the page sent it.
  auto tricky = parse_emit(R"({"event":"x","payload":"</script>\u2028\"); alert(1); (\""})");
  ASSERT_TRUE(tricky.has_value());
  // Compared after parsing, because the same text can be escaped in more than one way in JSON.
  EXPECT_EQ(nlohmann::json::parse(tricky->payload_json), "</script>\u2028\"); alert(1); (\"");

  for (const char* bad : {R"({"payload":1})", R"({"event":""})", R"({"event":7})", "[]", "x"}) {
    EXPECT_FALSE(parse_emit(bad).has_value()) << bad;
    EXPECT_FALSE(parse_emit_to(bad, "main").has_value()) << bad;
  }
}

// A target is either a label as plain text or an object with a `kind`. A well-formed target that
// points elsewhere is no error: the call parses and only `deliver` turns false. Labels are
// compared as whole words, so "mai*" does not match "main".
TEST(Events, EmitToDeliversOnlyToTheMainWindow) {
  struct Case {
    // Raw JSON spliced into the arguments below, so a plain label carries its own quotes.
    const char* target;
    bool deliver;
  };
  for (const Case& c : std::vector<Case>{
           {R"("main")", true},
           {R"("other")", false},
           {R"({"kind":"Any"})", true},
           {R"({"kind":"App"})", false},
           {R"({"kind":"AnyLabel","label":"main"})", true},
           {R"({"kind":"Window","label":"main"})", true},
           {R"({"kind":"Webview","label":"main"})", true},
           {R"({"kind":"WebviewWindow","label":"main"})", true},
           {R"({"kind":"WebviewWindow","label":"settings"})", false},
           {R"({"kind":"Window","label":"mai*"})", false},
       }) {
    auto e = parse_emit_to(std::string(R"({"event":"e","payload":2,"target":)") + c.target + "}",
                           "main");
    ASSERT_TRUE(e.has_value()) << c.target << ": " << e.error();
    EXPECT_EQ(e->deliver, c.deliver) << c.target;
    EXPECT_EQ(e->payload_json, "2");
  }
  // An unknown kind fails even with the right label, and the kind Window fails without one.
  for (const char* bad :
       {R"({"event":"e"})", R"({"event":"e","target":1})", R"({"event":"e","target":{}})",
        R"({"event":"e","target":{"kind":"Nowhere","label":"main"}})",
        R"({"event":"e","target":{"kind":"Window"}})"})
    EXPECT_FALSE(parse_emit_to(bad, "main").has_value()) << bad;
}

TEST(DialogSave, ReadsOptions) {
  auto folder = std::filesystem::temp_directory_path();
  auto o = parse_save_dialog(
      R"({"options":{"title":"Save as","defaultPath":"/nowhere/out/report.md",
          "filters":[{"name":"Markdown","extensions":["md"]}]}})");
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->title, "Save as");
  // The folder "/nowhere/out" need not exist: the path is split into folder and file name all the
  // same.
  EXPECT_EQ(o->default_folder, std::filesystem::path("/nowhere/out"));
  EXPECT_EQ(o->default_name, "report.md");
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].extensions, std::vector<std::string>{"md"});

  // An existing folder opens the dialog there with no name; a bare name has no folder.
  auto in_folder = parse_save_dialog(R"({"options":{"defaultPath":)" +
                                     nlohmann::json(folder.string()).dump() + "}}");
  ASSERT_TRUE(in_folder.has_value());
  EXPECT_EQ(in_folder->default_folder, folder);
  EXPECT_EQ(in_folder->default_name, std::nullopt);
  auto name_only = parse_save_dialog(R"({"options":{"defaultPath":"notes.txt"}})");
  ASSERT_TRUE(name_only.has_value());
  EXPECT_EQ(name_only->default_folder, std::nullopt);
  EXPECT_EQ(name_only->default_name, "notes.txt");
  auto none = parse_save_dialog("{}");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->title, std::nullopt);
  EXPECT_EQ(none->default_folder, std::nullopt);

  for (const char* bad :
       {R"({"options":[]})", R"({"options":{"title":1}})", R"({"options":{"defaultPath":false}})",
        R"({"options":{"filters":{"name":"a"}}})", "null"})
    EXPECT_FALSE(parse_save_dialog(bad).has_value()) << bad;
  // A wrong type gets the same "needs the argument" wording that an absent one gets in the message
  // dialog test.
  EXPECT_EQ(parse_save_dialog(R"({"options":{"title":1}})").error(),
            "Command save needs the argument title (text)");
}

TEST(DialogMessage, ReadsKindTitleAndButton) {
  auto m = parse_message_dialog(
      R"({"message":"Done.","title":"Quibex","kind":"warning","okButtonLabel":"Got it"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->message, "Done.");
  EXPECT_EQ(m->title, "Quibex");
  EXPECT_EQ(m->kind, MessageKind::Warning);
  EXPECT_EQ(m->ok_label, "Got it");
  // A null kind counts as not given and falls back to Info, whereas an unknown word such as
  // "Question" is refused.
  auto plain = parse_message_dialog(R"({"message":"Hi","kind":null})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->kind, MessageKind::Info);
  EXPECT_EQ(plain->ok_label, "OK");
  EXPECT_EQ(plain->title, std::nullopt);
  EXPECT_EQ(parse_message_dialog(R"({"message":"x","kind":"error"})")->kind, MessageKind::Error);

  for (const char* bad : {R"({})", R"({"message":1})", R"({"message":"x","kind":"Question"})",
                          R"({"message":"x","title":[]})", R"({"message":"x","okButtonLabel":3})"})
    EXPECT_FALSE(parse_message_dialog(bad).has_value()) << bad;
  EXPECT_EQ(parse_message_dialog("{}").error(),
            "Command message needs the argument message (text)");
}

TEST(Opener, RevealShowsTheContainingFolderOfAnExistingPath) {
  auto root = std::filesystem::temp_directory_path() / "quibex-reveal-test";
  // Removes what an interrupted earlier run may have left behind.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "sub");
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // calls below look for it.
  std::ofstream(root / "sub" / "a file.txt") << "x";
  // Going through the JSON library escapes quotes and backslashes in the path.
  auto args = [](const std::filesystem::path& p) {
    return nlohmann::json{{"path", p.string()}}.dump();
  };
  EXPECT_EQ(reveal_item_folder(args(root / "sub" / "a file.txt")), root / "sub");
  // A folder is treated as an item too, so its parent is the answer, not the folder itself.
  EXPECT_EQ(reveal_item_folder(args(root / "sub")), root);
  // parent_path() of "sub/" would give "sub", so the trailing slash must not count as a further
  // path component.
  EXPECT_EQ(reveal_item_folder(args(root.string() + "/sub/")), root);
  EXPECT_EQ(reveal_item_folder(args(root.string() + "/sub/../sub/a file.txt")), root / "sub");

  auto missing = (root / "gone.txt").string();
  EXPECT_EQ(reveal_item_folder(args(missing)).error(), "Path does not exist: " + missing);
  // A relative path gets its own error, so the result does not hang on the working directory.
  EXPECT_EQ(reveal_item_folder(R"({"path":"sub/a file.txt"})").error(),
            "Path is not absolute: sub/a file.txt");
  EXPECT_EQ(reveal_item_folder(R"({"path":["/tmp"]})").error(),
            "Command reveal_item_in_dir needs the argument path (text)");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quibex
