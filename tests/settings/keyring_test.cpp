// Credential-store and settings tests against a real Secret Service. Run only through
// keyring_session.sh, which gives each suite its own private session bus:
//   Keyring.*          a gnome-keyring-daemon with an unlocked login keyring
//   LockedKeyring.*    the same daemon; the tests lock the keyring themselves
//   NoSecretService.*  a bus on which nobody provides the Secret Service

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.hpp"
#include "settings/settings_store.hpp"
#include "shell/dispatch.hpp"
#include "tools/headless_app.hpp"
#include "unit/settings/expected_texts.hpp"
#include "unit/settings/fake_credentials.hpp"
#include "unit/settings/settings_calls.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;
using testing::CapturedErrors;
using testing::kDefaultConfigFile;
using testing::kDefaultReply;
using testing::read_file;
using testing::SettingsCalls;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kNoService =
    "The name org.freedesktop.secrets was not provided by any .service files";
constexpr std::string_view kTimeout =
    "the Secret Service did not answer within 1.5 s (the keyring may be locked and waiting for its "
    "password)";

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  return bus;
}

// Calls a method of the Secret Service synchronously; gives the reply or fails the test.
GVariant* call_service(const char* path, const char* interface, const char* method,
                       GVariant* parameters, const char* reply_type) {
  GDBusConnection* bus = session_bus();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface,
                                                method, parameters, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return reply;
}

// Locks the keyring that new items go to.
void lock_default_keyring() {
  GVariant* alias = call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  ASSERT_NE(alias, nullptr);
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path);
  GVariant* locked = call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                  "Lock", g_variant_new("(ao)", &objects), "(aoo)");
  g_variant_unref(alias);
  ASSERT_NE(locked, nullptr);
  g_variant_unref(locked);
}

// The labels of the items carrying our two attributes (unlocked items only).
std::vector<std::string> item_labels() {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", std::string(kCredentialService).c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", std::string(kCredentialAccount).c_str());
  GVariant* found = call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
  std::vector<std::string> labels;
  if (!found) return labels;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  g_variant_get(found, "(aoao)", &unlocked, &locked);
  const gchar* item = nullptr;
  while (g_variant_iter_next(unlocked, "&o", &item)) {
    GVariant* label =
        call_service(item, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), "(v)");
    GVariant* inner = nullptr;
    g_variant_get(label, "(v)", &inner);
    labels.emplace_back(g_variant_get_string(inner, nullptr));
    g_variant_unref(inner);
    g_variant_unref(label);
  }
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  g_variant_unref(found);
  return labels;
}

// Owns a bus name on a connection of its own and never answers a call made to it: a service
// that hangs, or a password prompt that nobody answers.
class SilentBusName {
 public:
  explicit SilentBusName(const char* name) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
    if (!connection_) return;
    g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      EXPECT_EQ(result, 1u) << "could not become the owner of " << name;
      g_variant_unref(reply);
    }
  }
  ~SilentBusName() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  SilentBusName(const SilentBusName&) = delete;
  SilentBusName& operator=(const SilentBusName&) = delete;

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  GDBusConnection* connection_ = nullptr;
};

// The settings commands and loads of a headless application that keeps the key in the system's
// store, and what the loads write to standard error.
class KeyringFixture : public ::testing::Test {
 protected:
  explicit KeyringFixture(std::chrono::milliseconds deadline = 10s)
      : folders{.app_data = dir.path() / "com.wexo.quibex"},
        store(platform::make_secret_service_store(deadline)),
        settings(folders, store) {}

  std::filesystem::path file() const { return dir.path() / "com.wexo.quibex" / "config.json"; }
  void put_file(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    write_file(file(), text);
  }
  std::unique_ptr<platform::CredentialEntry> entry() {
    auto opened = store->open(kCredentialService, kCredentialAccount, CredentialClock::now());
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  TempDir dir;
  AppFolders folders;
  CapturedErrors diagnostics;  // before the application, whose threads write there
  std::shared_ptr<platform::CredentialStore> store;
  SettingsCalls settings;
};

// ---- an unlocked keyring -----------------------------------------------------------------

using Keyring = KeyringFixture;

TEST_F(Keyring, EntryReadsWritesAndDeletesOneItem) {
  auto e = entry();
  ASSERT_TRUE(e);
  auto missing = e->get_secret();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().no_entry);

  ASSERT_TRUE(e->set_secret("  sk-\u00e9 1  ").has_value());
  EXPECT_EQ(e->get_secret().value_or("?"), "  sk-\u00e9 1  ");
  ASSERT_TRUE(e->set_secret("").has_value());
  EXPECT_EQ(e->get_secret().value_or("?"), "");
  ASSERT_TRUE(e->set_secret("sk-2").has_value());
  // Replaced, not added: one item, labelled with the target name.
  EXPECT_EQ(item_labels(), std::vector<std::string>{"jbusdedq-tzb-hxg.com.wexo.quibex"});
  // A fresh connection reads what the first one stored.
  EXPECT_EQ(entry()->get_secret().value_or("?"), "sk-2");

  ASSERT_TRUE(e->delete_secret().has_value());
  auto again = e->delete_secret();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().no_entry);
  EXPECT_TRUE(item_labels().empty());
}

TEST_F(Keyring, SettingsCommandsKeepTheKeyInTheKeyringOnly) {
  EXPECT_EQ(*settings.get(), kDefaultReply);
  EXPECT_FALSE(std::filesystem::exists(file()));

  AppConfig sent;
  sent.api_key = " sk-from-settings ";
  auto reply = settings.set(sent);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->find("sk-from-settings"), std::string::npos);
  EXPECT_NE(reply->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos);
  EXPECT_EQ(settings.load().api_key, "sk-from-settings");
  const std::string configured_file = [] {
    std::string text(kDefaultConfigFile);
    const std::string from = R"("api_key_configured": false)";
    text.replace(text.find(from), from.size(), R"("api_key_configured": true)");
    return text;
  }();
  EXPECT_EQ(read_file(file()), configured_file);

  // A plain key in an old file replaces the stored one and leaves the file.
  put_file(R"({"api_key": "\tsk-old "})");
  const AppConfig migrated = settings.load();
  EXPECT_EQ(migrated.api_key, "sk-old");
  EXPECT_EQ(entry()->get_secret().value_or("?"), "sk-old");
  EXPECT_EQ(read_file(file()), configured_file);

  auto cleared = settings.clear();
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(*cleared, kDefaultReply);
  EXPECT_TRUE(item_labels().empty());
  EXPECT_EQ(read_file(file()), std::string(kDefaultConfigFile));
  // Clearing again: nothing stored is no failure.
  EXPECT_EQ(settings.clear().value_or("?"), kDefaultReply);
  EXPECT_EQ(diagnostics.str(), "");
}

// Running copies of the program, each with a connection of its own, load at once.
TEST_F(Keyring, ConcurrentLoadsFromManyThreads) {
  ASSERT_TRUE(entry()->set_secret("sk-shared").has_value());
  put_file(R"({"locale": "en"})");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      SettingsCalls own(folders, platform::make_secret_service_store(10s));
      for (int j = 0; j < 5; ++j) {
        const AppConfig loaded = own.load();
        if (loaded.api_key != "sk-shared" || loaded.locale != "en") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(diagnostics.str(), "");
  ASSERT_TRUE(entry()->delete_secret().has_value());
}

// ---- a locked keyring ----------------------------------------------------------------------

class LockedKeyring : public KeyringFixture {
 protected:
  LockedKeyring() : KeyringFixture(1500ms) {}
};

// One sequence: once locked, the keyring stays locked for the rest of the session.
TEST_F(LockedKeyring, RefusesInsteadOfReportingNoKeyAndNeverHangs) {
  AppConfig sent;
  sent.api_key = "sk-before-lock";
  ASSERT_TRUE(settings.set(sent).has_value());
  lock_default_keyring();

  // The stored key cannot be read; the file's flag stands.
  const AppConfig loaded = settings.load();
  EXPECT_EQ(loaded.api_key, "");
  EXPECT_TRUE(loaded.api_key_configured);
  EXPECT_EQ(diagnostics.str(),
            "Could not load the API key: Cannot read the API key from the system credential "
            "store: the keyring holding the credential is locked\n");

  sent.api_key = "sk-while-locked";
  auto saved = settings.set(sent);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "Cannot save the API key in the system credential store: Cannot create an item in a "
            "locked collection");

  auto cleared = settings.clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(),
            "Cannot remove the API key from the system credential store: the keyring holding the "
            "credential is locked");

  // A migration that the locked keyring refuses keeps the plain key for this load.
  diagnostics.clear();
  put_file(R"({"api_key": "sk-old"})");
  const AppConfig refused = settings.load();
  EXPECT_EQ(refused.api_key, "sk-old");
  EXPECT_EQ(read_file(file()), R"({"api_key": "sk-old"})");
  EXPECT_EQ(diagnostics.str(),
            "Could not migrate the API key to the system credential store: Cannot save the API key "
            "in the system credential store: Cannot create an item in a locked collection\n");

  // With a prompter that never answers, the read waits for the unlock prompt until the
  // deadline, and no longer.
  diagnostics.clear();
  put_file("{}");
  SilentBusName prompter("org.gnome.keyring.SystemPrompter");
  const AppConfig waited = settings.load();
  EXPECT_EQ(waited.api_key, "");
  EXPECT_EQ(diagnostics.str(),
            "Could not load the API key: Cannot read the API key from the system credential "
            "store: " +
                std::string(kTimeout) + "\n");
}

// ---- no Secret Service on the bus ----------------------------------------------------------

class NoSecretService : public KeyringFixture {
 protected:
  NoSecretService() : KeyringFixture(1500ms) {}
};

TEST_F(NoSecretService, EveryOperationReportsTheMissingService) {
  auto opened = store->open(kCredentialService, kCredentialAccount, CredentialClock::now());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kNoService);

  const std::string access =
      "Cannot access the system credential store: " + std::string(kNoService);
  EXPECT_EQ(*settings.get(), kDefaultReply);
  EXPECT_EQ(diagnostics.str(), "Could not load the API key: " + access + "\n");

  AppConfig sent;
  sent.api_key = "sk-new";
  EXPECT_EQ(settings.set(sent).error(), access);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(settings.clear().error(), access);

  // Without a key to store, saving needs no credential store.
  sent.api_key = "  ";
  sent.locale = "en";
  EXPECT_TRUE(settings.set(sent).has_value());

  diagnostics.clear();
  put_file(R"({"api_key": "sk-old", "api_key_configured": false})");
  const AppConfig loaded = settings.load();
  EXPECT_EQ(loaded.api_key, "sk-old");
  EXPECT_TRUE(loaded.api_key_configured);
  EXPECT_EQ(diagnostics.str(),
            "Could not migrate the API key to the system credential store: " + access + "\n");
}

TEST_F(NoSecretService, ServiceThatNeverAnswersEndsAtTheDeadline) {
  SilentBusName service("org.freedesktop.secrets");
  const AppConfig loaded = settings.load();
  EXPECT_EQ(loaded, default_config());
  EXPECT_EQ(diagnostics.str(),
            "Could not load the API key: Cannot access the system credential store: " +
                std::string(kTimeout) + "\n");
}

// Changes sent together while the Secret Service never answers take turns, and each one's wait
// for its turn counts against its deadline: storing a key, removing it and moving a plain key out
// of the file each answer within one deadline of their arrival, with the time-out text, and the
// file keeps what it held.
TEST_F(NoSecretService, ChangesSentTogetherEachEndWithinOneDeadline) {
  // Generous for a loaded machine; a change that waited a deadline for its turn and then one of
  // its own is a whole deadline late.
  constexpr auto kLateness = 1s;
  SilentBusName service("org.freedesktop.secrets");
  const std::string old_file = R"({"api_key": "sk-old", "locale": "en"})";
  put_file(old_file);
  struct Change {
    const char* command;
    const char* args;
  };
  const Change changes[] = {
      {"set_config", R"({"config":{"api_key":"sk-1"}})"},
      {"clear_api_key", "{}"},
      {"get_config", "{}"},  // moves the plain key; when that fails, answers the file's record
      {"set_config", R"({"config":{"api_key":"sk-2"}})"},
      {"clear_api_key", "{}"},
  };
  std::vector<testing::SentCommand> sent;
  for (const Change& change : changes) {
    sent.push_back(testing::send_timed(settings.app(), change.command, change.args));
  }

  const std::string access = "Cannot access the system credential store: " + std::string(kTimeout);
  for (testing::SentCommand& command : sent) {
    SCOPED_TRACE(command.name);
    ASSERT_EQ(command.reply.wait_for(20s), std::future_status::ready);
    const testing::TimedReply reply = command.reply.get();
    EXPECT_LE(reply.at - command.at, 1500ms + kLateness)
        << "answered after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(reply.at - command.at).count()
        << " ms";
    if (command.name == "get_config") {
      ASSERT_TRUE(reply.result.has_value()) << reply.result.error();
      EXPECT_NE(reply.result->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos)
          << *reply.result;
    } else {
      EXPECT_EQ(reply.result, CommandResult(std::unexpected(access)));
    }
  }
  EXPECT_EQ(read_file(file()), old_file);
  EXPECT_EQ(diagnostics.str(),
            "Could not migrate the API key to the system credential store: " + access + "\n");
}

// Counts the operations begun on a store (each begins by opening the entry) and tells when one
// is waiting for it.
class CountingStore : public platform::CredentialStore {
 public:
  explicit CountingStore(std::unique_ptr<platform::CredentialStore> store)
      : store_(std::move(store)) {}
  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account, Clock::time_point since) override {
    {
      std::lock_guard lock(mutex_);
      ++opened_;
      ++waiting_;
      changed_.notify_all();
    }
    auto entry = store_->open(service, account, since);
    std::lock_guard lock(mutex_);
    --waiting_;
    return entry;
  }
  int opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  bool wait_until_waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return waiting_ > 0; });
  }

 private:
  std::unique_ptr<platform::CredentialStore> store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
  int waiting_ = 0;
};

// The commands of a running program, sent together while the Secret Service never answers: the
// loads wait out one deadline between them, and read_text_file none.
TEST_F(NoSecretService, CommandsSentTogetherWaitOneDeadline) {
  SilentBusName service("org.freedesktop.secrets");
  auto counting = std::make_shared<CountingStore>(platform::make_secret_service_store(1500ms));
  const std::filesystem::path out = dir.path() / "out";
  std::filesystem::create_directories(out);
  write_file(out / "note.md", "converted");
  const nlohmann::json config{{"output_folder", out.string()}};
  put_file(config.dump());
  testing::HeadlessApp app(testing::HeadlessApp::Options{.folders = {folders.app_data, dir.path()},
                                                         .credentials = counting});

  std::vector<std::future<CommandResult>> loads;
  for (int i = 0; i < 3; ++i) loads.push_back(testing::send_command(app, "get_config", "{}"));
  const std::string save = nlohmann::json{{"config", config}}.dump();
  for (int i = 0; i < 3; ++i) loads.push_back(testing::send_command(app, "set_config", save));
  ASSERT_TRUE(counting->wait_until_waiting());

  auto read = testing::send_command(app, "read_text_file",
                                    nlohmann::json{{"path", (out / "note.md").string()}}.dump());
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "read_text_file waited";
  const CommandResult text = read.get();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, R"("converted")");
  EXPECT_EQ(counting->waiting(), 1) << "the store answered before read_text_file did";
  for (auto& load : loads) {
    EXPECT_NE(load.wait_for(0s), std::future_status::ready) << "a load answered first";
  }

  for (auto& load : loads) {
    ASSERT_EQ(load.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(load.get().has_value());
  }
  EXPECT_EQ(counting->opened(), 1) << "the loads did not share one wait";
}

}  // namespace
}  // namespace quibex
