#include "context/plugin_calls.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(DialogOpen, ReadsOptions) {
  auto o = parse_open_dialog(
      R"({"options":{"title":"Pick","multiple":true,"defaultPath":"/home",
          "filters":[{"name":"Documents","extensions":["pdf","DOCX"]}]}})");
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->title, "Pick");
  EXPECT_TRUE(o->multiple);
  EXPECT_FALSE(o->directory);
  EXPECT_EQ(o->default_path, std::filesystem::path("/home"));
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].extensions, (std::vector<std::string>{"pdf", "DOCX"}));

  auto folder = parse_open_dialog(R"({"options":{"directory":true}})");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(parse_open_dialog("{}").has_value());

  for (const char* bad :
       {R"({"options":{"directory":"yes"}})", R"({"options":{"filters":[{"name":1}]}})",
        R"({"options":{"filters":[{"name":"a","extensions":[1]}]}})", "[]", "not json"})
    EXPECT_FALSE(parse_open_dialog(bad).has_value()) << bad;
}

TEST(DialogOpen, FiltersIgnoreCase) {
  std::vector<DialogFilter> filters = {{"Docs", {"pdf", "Docx"}}};
  EXPECT_TRUE(dialog_filter_accepts(filters, "REPORT.PDF"));
  EXPECT_TRUE(dialog_filter_accepts(filters, "a.docx"));
  EXPECT_FALSE(dialog_filter_accepts(filters, "a.doc"));
  EXPECT_FALSE(dialog_filter_accepts(filters, "pdf"));
  EXPECT_FALSE(dialog_filter_accepts(filters, "notpdf"));
  EXPECT_TRUE(dialog_filter_accepts({}, "anything"));
  EXPECT_TRUE(dialog_filter_accepts({{"All", {"*"}}}, "anything"));
}

TEST(DialogOpen, FilterPatternsMatchAnyCase) {
  EXPECT_EQ(dialog_filter_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(dialog_filter_pattern("Mp3"), "*.[mM][pP]3");
  EXPECT_EQ(dialog_filter_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(dialog_filter_pattern("a*b"), "*.[aA][*][bB]");
  EXPECT_EQ(dialog_filter_pattern("*"), "*");
}

TEST(DialogOpen, Replies) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(open_dialog_reply(std::nullopt, false), "null");
  EXPECT_EQ(open_dialog_reply(Paths{"/a b/c.pdf"}, false), R"("/a b/c.pdf")");
  EXPECT_EQ(open_dialog_reply(Paths{"/a", "/b\"q"}, true), R"(["/a","/b\"q"])");
  EXPECT_EQ(open_dialog_reply(Paths{"/bad\xff"}, false), "\"/bad\xef\xbf\xbd\"");
}

TEST(Events, ListenArguments) {
  auto l = parse_listen(R"({"event":"batch:done","handler":12,"target":{"kind":"Any"}})");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->event, "batch:done");
  EXPECT_EQ(l->handler, 12u);
  auto u = parse_unlisten(R"({"event":"batch:done","eventId":3})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->event_id, 3u);
  for (const char* bad : {R"({"event":"x"})", R"({"handler":1})", R"({"event":"","handler":1})",
                          R"({"event":"x","handler":-1})", R"({"event":"x","handler":"1"})"})
    EXPECT_FALSE(parse_listen(bad).has_value()) << bad;
  EXPECT_FALSE(parse_unlisten(R"({"event":"x"})").has_value());
}

}  // namespace
}  // namespace quibex
