#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "settings/settings_store.hpp"

namespace quibex::testing {

// An in-memory credential store with switchable refusals. Thread-safe.
class FakeCredentials : public platform::CredentialStore {
 public:
  std::optional<std::string> secret;  // the stored entry, if any
  std::optional<std::string> open_error, get_error, set_error, delete_error;
  int sets = 0;
  // Called outside the store's lock at the start of every call on an entry (set it before the
  // calls begin): a test can hold calls there, as a locked keyring's unlock prompt does.
  std::function<void()> on_call;

  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account, Clock::time_point) override {
    EXPECT_EQ(service, kCredentialService);
    EXPECT_EQ(account, kCredentialAccount);
    std::lock_guard lock(mutex_);
    if (open_error) return std::unexpected(*open_error);
    return std::make_unique<Entry>(*this);
  }

  std::optional<std::string> stored() {
    std::lock_guard lock(mutex_);
    return secret;
  }

 private:
  class Entry : public platform::CredentialEntry {
   public:
    explicit Entry(FakeCredentials& store) : store_(store) {}
    std::expected<std::string, platform::CredentialError> get_secret() override {
      if (store_.on_call) store_.on_call();
      std::lock_guard lock(store_.mutex_);
      if (store_.get_error)
        return std::unexpected(platform::CredentialError{false, *store_.get_error});
      if (!store_.secret) return std::unexpected(platform::CredentialError{true, {}});
      return *store_.secret;
    }
    std::expected<void, std::string> set_secret(std::string_view value) override {
      if (store_.on_call) store_.on_call();
      std::lock_guard lock(store_.mutex_);
      if (store_.set_error) return std::unexpected(*store_.set_error);
      store_.secret = std::string(value);
      ++store_.sets;
      return {};
    }
    std::expected<void, platform::CredentialError> delete_secret() override {
      if (store_.on_call) store_.on_call();
      std::lock_guard lock(store_.mutex_);
      if (store_.delete_error) {
        return std::unexpected(platform::CredentialError{false, *store_.delete_error});
      }
      if (!store_.secret) return std::unexpected(platform::CredentialError{true, {}});
      store_.secret.reset();
      return {};
    }

   private:
    FakeCredentials& store_;
  };

  std::mutex mutex_;
};

// A credential store that never answers, like a Secret Service whose keyring is locked and whose
// unlock prompt nobody answers: the entry opens at once, and every call on it waits until the
// deadline (counted from the `since` given to open) and then fails with a time-out text, as the
// system's store does; once that deadline has passed, opening fails at once with the same text.
// It logs each call as it begins and ends ("get+", "get-"; "set", "delete"). Thread-safe.
class SilentCredentials : public platform::CredentialStore {
 public:
  explicit SilentCredentials(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  ~SilentCredentials() override { hang_up(); }

  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view, std::string_view, Clock::time_point since) override {
    const Clock::time_point until = since + deadline_;
    if (Clock::now() >= until) return std::unexpected(timeout_text());
    return std::make_unique<Entry>(*this, until);
  }

  // The text each call fails with.
  std::string timeout_text() const {
    return "the Secret Service did not answer within " + std::to_string(deadline_.count()) + " ms";
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // How many calls of `kind` have begun.
  int started(std::string_view kind) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), std::string(kind) + "+"));
  }
  // How many calls are waiting now.
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  bool wait_until_waiting(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }
  // Ends the calls still waiting at once, with the same failure: for the end of a test that gave
  // the store a long deadline.
  void hang_up() {
    std::lock_guard lock(mutex_);
    hung_up_ = true;
    changed_.notify_all();
  }

 private:
  std::string wait_out(const char* kind, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    log_.push_back(std::string(kind) + "+");
    ++waiting_;
    changed_.notify_all();
    changed_.wait_until(lock, until, [this] { return hung_up_; });
    --waiting_;
    log_.push_back(std::string(kind) + "-");
    changed_.notify_all();
    return timeout_text();
  }

  class Entry : public platform::CredentialEntry {
   public:
    Entry(SilentCredentials& store, Clock::time_point until) : store_(store), until_(until) {}
    std::expected<std::string, platform::CredentialError> get_secret() override {
      return std::unexpected(platform::CredentialError{false, store_.wait_out("get", until_)});
    }
    std::expected<void, std::string> set_secret(std::string_view) override {
      return std::unexpected(store_.wait_out("set", until_));
    }
    std::expected<void, platform::CredentialError> delete_secret() override {
      return std::unexpected(platform::CredentialError{false, store_.wait_out("delete", until_)});
    }

   private:
    SilentCredentials& store_;
    const Clock::time_point until_;
  };

  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  int waiting_ = 0;
  bool hung_up_ = false;
};

// A fresh empty folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quibex-settings-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace quibex::testing
