#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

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
      std::string_view service, std::string_view account) override {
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
