#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quibex::platform {

// Why reading or deleting a credential failed. The store's own answer that no credential exists
// for the (service, account) pair is a normal state and kept apart from every other failure.
struct CredentialError {
  bool no_entry = false;
  std::string message;  // the store's own text; empty for `no_entry`
};

// One generic credential addressed by (service, account), its secret held as text.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // The stored secret; `no_entry` when none is stored.
  virtual std::expected<std::string, CredentialError> get_secret() = 0;
  // Creates the credential or replaces its secret. The error is the store's text.
  virtual std::expected<void, std::string> set_secret(std::string_view secret) = 0;
  // Deletes the credential; `no_entry` when there was none.
  virtual std::expected<void, CredentialError> delete_secret() = 0;
};

// The system credential store. Opening an entry may fail (no store reachable); the error is the
// store's text.
class CredentialStore {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CredentialStore() = default;
  // The store's deadline counts from `since`: opening the entry and every call on it end by then,
  // and once it has passed they fail at once with the store's time-out text, asking the store
  // nothing. A caller that had to wait before it could begin passes when it began waiting, so
  // that the wait is counted in.
  virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account, Clock::time_point since) = 0;
};

// The Secret Service of the session bus (gnome-keyring, KWallet, ...) through libsecret.
// Items carry the attributes `service` and `account`; their label is "<account>.<service>".
// An entry's calls together wait at most `deadline` (from the `since` given to open): a locked
// keyring may show an unlock prompt that nobody answers, and the call then fails with a text
// saying so instead of blocking its caller.
// The object holds no connection of its own; each operation opens a fresh one on the calling
// thread, so it may be used from several threads at once.
std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds deadline);

}  // namespace quibex::platform
