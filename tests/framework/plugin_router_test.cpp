// The plug-in commands as the window serves them, with a recording stand-in for the window.
#include "framework/plugins.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

#include "context/access_control.hpp"
#include "context/embedded_assets.hpp"

namespace quibex {
namespace {

// Records what the plug-ins ask of the window and answers dialogs with `chosen`.
struct RecordingHost : PluginHost {
  // Held by value and not const, so a test can change the package data after the host is built. If
  // the context cannot be built, value() throws and the test fails there.
  AppContext app = build_app_context(EmbeddedAssets{}).value();
  // Both dialogs answer with this same value. Left empty, it means the user cancelled.
  std::optional<std::vector<std::filesystem::path>> chosen;
  // One log in call order for listening, dialogs and messages. Deliveries and opened targets have
  // their own lists, so each can be compared whole.
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> delivered;
  std::vector<std::string> opened;

  const AppContext& context() const override { return app; }
  std::string toolkit_version() const override { return "2.40.5"; }
  // The fixed id 7 lets a test see that the reply to listen carries the host's number and not the
  // handler's.
  std::uint64_t listen(std::string event, std::uint64_t handler) override {
    asked.push_back("listen " + event + " " + std::to_string(handler));
    return 7;
  }
  void unlisten(std::uint64_t id) override { asked.push_back("unlisten " + std::to_string(id)); }
  void deliver(const std::string& event, const std::string& payload) override {
    delivered.emplace_back(event, payload);
  }
  // The callback runs before this returns, which call() below depends on to have its reply in
  // time.
  void open_dialog(OpenDialogOptions options, DialogCallback done) override {
    asked.push_back("open " + options.title.value_or(""));
    done(chosen);
  }
  // Logs the default name alone, which shows how a default path was split: /x/n.md arrives here as
  // n.md.
  void save_dialog(SaveDialogOptions options, DialogCallback done) override {
    asked.push_back("save " + options.default_name.value_or(""));
    done(chosen);
  }
  void show_message(MessageRequest request, CommandReply reply) override {
    asked.push_back("message " + request.message);
    reply(std::string("null"));
  }
  // Always succeeds, so an error from an opener command in these tests arose before the host was
  // asked.
  std::expected<void, std::string> open_with_system(std::string_view target) override {
    opened.emplace_back(target);
    return {};
  }
};

// The event and app commands are served without being added, so they are not in this list. EXPECT
// is used because ASSERT cannot return from a function that yields a value.
PluginRouter all_plugins() {
  PluginRouter router;
  for (auto name : {"opener", "dialog", "fs"}) EXPECT_TRUE(router.add(name).has_value()) << name;
  return router;
}

// Turns the callback reply into a return value. The lambda writes to a local by reference, so the
// host must answer before run returns. A missing reply is recorded as a test failure and comes
// back as the error "no reply", so a caller checking error() can carry on.
CommandResult call(const PluginRouter& router, PluginHost& host, std::string_view plugin,
                   std::string_view command, std::string_view args = "{}") {
  std::optional<CommandResult> reply;
  router.run(host, plugin, command, args, [&](CommandResult r) { reply = std::move(r); });
  EXPECT_TRUE(reply.has_value()) << plugin << "|" << command << " gave no reply";
  return reply.value_or(std::unexpected(std::string("no reply")));
}

// Checks the command tables against the access list in one direction: each declared command needs
// an allowed key such as plugin:dialog|open. The set insert fails on a repeated key, which exposes
// duplicates across tables as well as within one.
TEST(PluginTables, EveryCommandIsReachableThroughTheAccessListOnce) {
  auto acl = build_access_list();
  std::set<std::string> keys;
  for (const auto& table : plugin_tables()) {
    for (const auto& command : table.commands) {
      std::string key = "plugin:" + std::string(table.plugin) + "|" + std::string(command.name);
      EXPECT_TRUE(acl.allowed.contains(key)) << key << " can never be called";
      EXPECT_TRUE(keys.insert(key).second) << key << " is declared twice";
      EXPECT_NE(command.run, nullptr) << key;
    }
  }
  // What the front end calls.
  for (const char* used : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
                           "plugin:opener|open_url"})
    EXPECT_TRUE(keys.contains(used)) << used;
}

TEST(PluginRouter, ServesPluginsOnlyOnceAddedByName) {
  RecordingHost host;
  PluginRouter router;
  // A plug-in that exists but was not added gets the same answer as an unknown command.
  EXPECT_EQ(call(router, host, "dialog", "message", R"({"message":"x"})").error(),
            "Command message not found");
  EXPECT_EQ(call(router, host, "app", "name").value(), R"("Quibex")");  // the framework's own

  EXPECT_TRUE(router.add("dialog").has_value());
  EXPECT_TRUE(router.has("dialog"));
  EXPECT_FALSE(router.has("opener"));
  EXPECT_EQ(call(router, host, "dialog", "message", R"({"message":"x"})").value(), "null");
  EXPECT_EQ(router.add("dialog").error(), "plug-in 'dialog' added twice");
  EXPECT_EQ(router.add("shell").error(), "unknown plug-in 'shell'");
  // Although event commands are served, event is not a name that can be added.
  EXPECT_EQ(router.add("event").error(), "unknown plug-in 'event'");
}

TEST(PluginRouter, AppInformationComesFromTheContext) {
  RecordingHost host;
  PluginRouter router;
  EXPECT_EQ(call(router, host, "app", "name").value(), R"("Quibex")");
  EXPECT_EQ(call(router, host, "app", "version").value(), R"("0.2.1")");
  EXPECT_EQ(call(router, host, "app", "identifier").value(), R"("com.wexo.quibex")");
  EXPECT_EQ(call(router, host, "app", "toolkit_version").value(), R"("2.40.5")");
  // Changed after the router has already answered once, so the version must be read from the
  // context at each call. The pre-release part follows a hyphen and the build part a plus sign.
  host.app.package.version = SemVer{1, 2, 3, "rc.1", "7"};
  EXPECT_EQ(call(router, host, "app", "version").value(), R"("1.2.3-rc.1+7")");
  for (const char* absent : {"bundle_type", "register_listener", "supports_multiple_windows", ""})
    EXPECT_EQ(call(router, host, "app", absent).error(),
              "Command " + std::string(absent) + " not found");
}

// The refusal repeats the path exactly as given: relative/dir is not made absolute, and an empty
// path leaves the message ending after the colon and space. The last three rows carry no path and
// fail for other reasons.
TEST(PluginRouter, FsEmptyScopeRefusesEveryPath) {
  RecordingHost host;
  auto router = all_plugins();
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"read_text_file", R"({"path":"/etc/passwd"})", "forbidden path: /etc/passwd"},
      {"exists", R"({"path":"/"})", "forbidden path: /"},
      {"write_text_file", R"({"path":"/tmp/x","data":"y"})", "forbidden path: /tmp/x"},
      {"mkdir", R"({"path":"relative/dir"})", "forbidden path: relative/dir"},
      {"read_dir", R"({"path":""})", "forbidden path: "},
      {"read_text_file_lines_next", "{}",
       "Unknown resource: no file was opened for reading by lines"},
      {"scope-app-recursive", "{}", "Command scope-app-recursive not found"},
      {"scope-app-index", "{}", "Command scope-app-index not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(router, host, "fs", c.command, c.args).error(), c.answer) << c.command;
  // With the default empty arguments the path is missing. Only the mention of path is checked, not
  // the full wording.
  EXPECT_NE(call(router, host, "fs", "read_file").error().find("path"), std::string::npos);
}

TEST(PluginRouter, CarriesOutWhatTheArgumentsAsk) {
  RecordingHost host;
  auto router = all_plugins();
  EXPECT_EQ(call(router, host, "event", "listen", R"({"event":"batch:done","handler":12})").value(),
            "7");
  EXPECT_EQ(
      call(router, host, "event", "unlisten", R"({"event":"batch:done","eventId":7})").value(),
      "null");
  // The replies of these three calls are not compared, though call() still requires one from each.
  // The event aimed at the target of kind App must not be delivered, so f is absent from the
  // expected list.
  call(router, host, "event", "emit", R"({"event":"e","payload":[1]})");
  call(router, host, "event", "emit_to", R"({"event":"f","target":{"kind":"App"}})");
  call(router, host, "event", "emit_to", R"({"event":"g","target":"main","payload":2})");
  EXPECT_EQ(host.delivered,
            (std::vector<std::pair<std::string, std::string>>{{"e", "[1]"}, {"g", "2"}}));

  // The same two paths answer both dialogs: open with multiple returns them as an array, while
  // save returns just the first.
  host.chosen = std::vector<std::filesystem::path>{"/a", "/b"};
  EXPECT_EQ(
      call(router, host, "dialog", "open", R"({"options":{"multiple":true,"title":"T"}})").value(),
      R"(["/a","/b"])");
  EXPECT_EQ(
      call(router, host, "dialog", "save", R"({"options":{"defaultPath":"/x/n.md"}})").value(),
      R"("/a")");
  // A wrongly typed option is rejected before the host is asked, so the log at the end holds a
  // single open entry.
  EXPECT_EQ(call(router, host, "dialog", "open", R"({"options":{"multiple":"no"}})").error(),
            "Command open needs the argument multiple (boolean)");

  // The refused address must not reach the host either, which the comparison of opened below
  // confirms.
  EXPECT_EQ(call(router, host, "opener", "open_url", R"({"url":"file:///etc/passwd"})").error(),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(call(router, host, "opener", "open_url", R"({"url":"https://example.org/a"})").value(),
            "null");
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.org/a"});
  // Comparing the whole log proves the order and also that nothing else was asked of the window.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"listen batch:done 12", "unlisten 7", "open T",
                                                  "save n.md"}));
}

}  // namespace
}  // namespace quibex
