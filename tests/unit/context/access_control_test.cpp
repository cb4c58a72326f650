/*
 * Pins down which calls from the web page the program admits. The tests build the access list,
 * compare its size and contents, then pass command names, window labels and origins through
 * check_command and compare the refusals word for word. Further tests cover what counts as a local
 * origin, which addresses may be opened, and the wildcard matching of patterns. Changing a grant
 * means changing the counts here as well.
 */
#include "context/access_control.hpp"

#include <gtest/gtest.h>

#include <map>

#include "context/plugin_calls.hpp"

namespace quibex {
namespace {

const CallOrigin kLocal{true, "quibex://localhost/index.html"};
const CallOrigin kRemote{false, "https://evil.example.net/"};

// Counts commands and grants separately, so that an added, lost or doubled permission shows up
// even when no single check names it.
TEST(AccessList, HoldsTheGrantedCommandsOnly) {
  auto acl = build_access_list();
  EXPECT_EQ(acl.allowed.size(), 108u);
  std::map<std::string, int> per_plugin;
  std::size_t entries = 0;
  for (const auto& [key, grants] : acl.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Keys have the form "plugin:<name>|<command>", and the prefix is 7 characters long. In
    // "plugin:dialog|save" the bar is at 13, so 13 - 7 = 6 characters from position 7 give
    // "dialog".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    entries += grants.size();
    for (const auto& g : grants) {
      EXPECT_TRUE(g.local);
      EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_ref.has_value());
    }
  }
  // One more than the 108 commands, because dialog's save is granted twice.
  EXPECT_EQ(entries, 109u);
  EXPECT_EQ(acl.allowed.at("plugin:dialog|save").size(), 2u);
  // These are commands, not grants, and add up to 108: dialog counts 3 although it has 4 grants.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"dialog", 3},
                                                    {"event", 4},
                                                    {"fs", 10},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 29}}));
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_TRUE(acl.command_scopes.empty());
  ASSERT_EQ(acl.global_scopes.size(), 2u);
  // The fs scope is present but empty, so the list itself opens no path.
  EXPECT_TRUE(acl.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(acl.global_scopes.at("fs").deny.empty());
  const auto& opener = acl.global_scopes.at("opener");
  // Comparing the dumped text fixes the order of the patterns as well as their content.
  EXPECT_EQ(nlohmann::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
  // With this off, the program's own commands are not looked up in the list, which is why an
  // unknown one is still admitted for a local page below.
  EXPECT_FALSE(acl.check_own_commands);
}

TEST(AccessList, ChecksCallsWithExactRefusalTexts) {
  auto acl = build_access_list();
  struct Case {
    const char* name;
    const char* window;
    CallOrigin origin;
    const char* refusal;  // null when admitted
  } cases[] = {
      {"plugin:window|set_title", "main", kLocal, nullptr},
      {"plugin:window|set_size", "main", kLocal,
       "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:fs|write_text_file", "main", kLocal, nullptr},
      {"plugin:fs|write_file", "main", kLocal, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:opener|open_url", "main", kLocal, nullptr},
      {"plugin:opener|open_path", "main", kLocal,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:event|listen", "other", kLocal, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", "main", kRemote, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:dialog|open", "main", kLocal, nullptr},
      {"plugin:nothing", "main", kLocal, "Command plugin:nothing not allowed by ACL"},
      {"read_text_file", "main", kLocal, nullptr},
      {"read_text_file", "main", kRemote, "Command read_text_file not allowed by ACL"},
      {"no_such_command", "main", kLocal, nullptr},  // reaches the dispatcher, which answers
  };
  // Refusals cover a command that is not granted, a window other than "main", a remote origin and
  // a plug-in name without a command. Own commands are refused only by origin.
  for (const auto& c : cases) {
    auto result = check_command(acl, c.name, c.window, c.window, c.origin);
    if (c.refusal == nullptr) {
      // The message is built only when the check fails, so error() is not called on a result that
      // holds a value.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    } else {
      // ASSERT rather than EXPECT, because reading error() from an admitted result on the next
      // line would be undefined.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

TEST(AccessList, AdmittedCallsNameTheirPluginAndGrants) {
  auto acl = build_access_list();
  auto save = check_command(acl, "plugin:dialog|save", "main", "main", kLocal);
  ASSERT_TRUE(save.has_value());
  EXPECT_TRUE(save->plugin);
  EXPECT_EQ(save->plugin_name, "dialog");
  EXPECT_EQ(save->command, "save");
  // Both grants are handed on, not just the first that matched.
  EXPECT_EQ(save->grants.size(), 2u);

  // A scope permission's name passes the list; the fs plug-in then has no such command.
  auto scope_name = check_command(acl, "plugin:fs|scope-app-index", "main", "x", kLocal);
  // The fourth argument, "x", appears in no pattern: the grants have no webview patterns, and the
  // window label "main" is enough.
  ASSERT_TRUE(scope_name.has_value());
  EXPECT_EQ(scope_name->plugin_name, "fs");
  EXPECT_EQ(scope_name->command, "scope-app-index");

  // A name without the "plugin:" prefix is passed on whole and marked as the program's own.
  auto own = check_command(acl, "get_config", "main", "main", kLocal);
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->plugin);
  EXPECT_EQ(own->command, "get_config");
}

TEST(AccessList, LocalOriginIsTheAssetSchemeOnly) {
  for (const char* url : {"quibex://localhost/", "quibex://localhost", "quibex://localhost/a?b#c"})
    EXPECT_TRUE(is_local_origin(url)) << url;
  // The host is compared as a whole: "localhost.evil" only begins with the right name, and in
  // "localhost@evil" the part before the @ is user information while the host is "evil".
  for (const char* url :
       {"https://localhost/", "quibex://localhost.evil/", "quibex://evil/",
        "quibex://localhost@evil/", "about:blank", "data:text/html,x", "file:///tmp/a.html", ""})
    EXPECT_FALSE(is_local_origin(url)) << url;
}

TEST(Opener, OnlyTheFourGrantedPatternsOpen) {
  // `auto` copies the scope, so it does not depend on how long the list lives.
  auto scope = build_access_list().global_scopes.at("opener");
  for (const char* url : {"https://example.org/a?b", "http://x", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(check_open_url(scope, nlohmann::json{{"url", url}}.dump()).has_value()) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "HTTPS://x",
                          "/usr/bin/xterm", "smb://host/share", "https:x"}) {
    auto r = check_open_url(scope, nlohmann::json{{"url", url}}.dump());
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + url);
  }
  // A request without "url" is refused rather than treated as having nothing to check.
  EXPECT_FALSE(check_open_url(scope, R"({"path":"x"})").has_value());
}

// A pattern must cover the whole text: "*" takes any run, even an empty one, and crosses "/",
// while "?" takes exactly one character. A "*" in the text is an ordinary character.
TEST(Glob, Matches) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("m*n", "mxxn"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a?c", "abc"));
  EXPECT_FALSE(glob_match("a?c", "ac"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b*c"));
}

}  // namespace
}  // namespace quibex
