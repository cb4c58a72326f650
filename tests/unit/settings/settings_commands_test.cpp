#include "settings/settings_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings_store.hpp"
#include "shell/dispatch.hpp"
#include "support/runtime.hpp"
#include "tools/headless_app.hpp"
#include "unit/settings/fake_credentials.hpp"

namespace quibex {
namespace {

using testing::FakeCredentials;
using testing::TempDir;

// The settings commands, and the settings load every other command makes, read and write the key
// in the credential store the application hands them, and in no other.
TEST(SettingsCommands, UseTheApplicationsCredentialStore) {
  TempDir dir;
  auto store = std::make_shared<FakeCredentials>();
  store->secret = "sk-handed-in";
  testing::HeadlessApp app(testing::HeadlessApp::Options{
      .folders = {dir.path() / "com.wexo.quibex", dir.path()}, .credentials = store});

  auto call = [&](std::string name, std::string args) {
    std::promise<CommandResult> promise;
    auto future = promise.get_future();
    dispatch_command(app, std::move(name), std::move(args),
                     [&promise](CommandResult r) { promise.set_value(std::move(r)); });
    return future.get();
  };
  auto loaded_key = [&] {
    return boost::asio::co_spawn(app.runtime().executor(), load_settings(app),
                                 boost::asio::use_future)
        .get()
        .api_key;
  };

  struct Step {
    const char* name;
    const char* args;
    bool configured;                  // the reply's api_key_configured
    std::optional<std::string> kept;  // what the store holds afterwards
  };
  const Step steps[] = {
      {"get_config", "{}", true, "sk-handed-in"},
      {"set_config", R"({"config":{"api_key":" sk-typed "}})", true, "sk-typed"},
      {"get_config", "{}", true, "sk-typed"},
      {"clear_api_key", "{}", false, std::nullopt},
      {"get_config", "{}", false, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.name) + " " + step.args);
    const CommandResult reply = call(step.name, step.args);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto record = nlohmann::json::parse(*reply);
    EXPECT_EQ(record.at("api_key_configured"), step.configured);
    EXPECT_EQ(record.at("api_key"), "");  // never sent to the page
    EXPECT_EQ(store->stored(), step.kept);
    EXPECT_EQ(loaded_key(), step.kept.value_or(""));
  }
}

// An application handed no store keeps the key in memory of its own: a test never reaches the
// system's store by leaving it out.
TEST(SettingsCommands, HeadlessAppWithoutAStoreKeepsTheKeyInMemory) {
  TempDir dir;
  testing::HeadlessApp first(AppFolders{dir.path() / "com.wexo.quibex", dir.path()});
  testing::HeadlessApp second(AppFolders{dir.path() / "com.wexo.quibex", dir.path()});
  ASSERT_TRUE(store_api_key(first.credentials(), "sk-first", CredentialClock::now()).has_value());
  auto key = [](AppHandle& app) -> std::optional<std::string> {
    auto entry =
        app.credentials().open(kCredentialService, kCredentialAccount, CredentialClock::now());
    if (!entry) return std::nullopt;
    auto secret = (*entry)->get_secret();
    return secret ? std::optional(*secret) : std::nullopt;
  };
  EXPECT_EQ(key(first), "sk-first");
  EXPECT_EQ(key(second), std::nullopt);
}

}  // namespace
}  // namespace quibex
