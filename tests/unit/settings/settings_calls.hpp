#pragma once

// The settings as the program reaches them, for the unit tests and the credential-store tests:
// the three settings commands and the settings load that the other commands make, on a headless
// application and waited for, or sent and timed by their answers; and the standard error stream,
// where a load writes its problem lines, captured.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"
#include "settings/app_config.hpp"
#include "settings/settings_commands.hpp"
#include "shell/dispatch.hpp"
#include "tools/headless_app.hpp"

namespace quibex::testing {

// Takes what is written to std::cerr while it lives. Each problem line of a load is written in
// one piece, so lines written by several threads at once come out whole.
class CapturedErrors {
 public:
  CapturedErrors() : previous_(std::cerr.rdbuf(&buffer_)) {}
  ~CapturedErrors() { std::cerr.rdbuf(previous_); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::string str() { return buffer_.text(); }
  void clear() { buffer_.clear(); }

 private:
  class Buffer : public std::streambuf {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

   protected:
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::lock_guard lock(mutex_);
        text_ += traits_type::to_char_type(c);
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mutex_);
      text_.append(s, static_cast<std::size_t>(n));
      return n;
    }

   private:
    std::mutex mutex_;
    std::string text_;
  };

  Buffer buffer_;
  std::streambuf* previous_;
};

// A headless application on `folders` with the credential store `credentials`, and its settings
// calls, each waited for: get_config, set_config and clear_api_key as the page sends them, and
// load_settings as the other commands load the settings.
class SettingsCalls {
 public:
  SettingsCalls(AppFolders folders, std::shared_ptr<platform::CredentialStore> credentials)
      : app_(HeadlessApp::Options{.folders = std::move(folders),
                                  .credentials = std::move(credentials)}) {}

  CommandResult get() { return wait(get_config(app_)); }
  CommandResult set(AppConfig config) {
    return wait(set_config(app_, SetConfigArgs{std::move(config)}));
  }
  CommandResult clear() { return wait(clear_api_key(app_)); }
  AppConfig load() { return wait(load_settings(app_)); }

  HeadlessApp& app() { return app_; }

 private:
  template <typename T>
  T wait(boost::asio::awaitable<T> call) {
    return boost::asio::co_spawn(app_.runtime().executor(), std::move(call),
                                 boost::asio::use_future)
        .get();
  }

  HeadlessApp app_;
};

// A command's reply and when it came.
struct TimedReply {
  CommandResult result;
  std::chrono::steady_clock::time_point at;
};

// A command sent as the page sends it, and when: for timing a command by its answer.
struct SentCommand {
  std::string name;
  std::chrono::steady_clock::time_point at;
  std::future<TimedReply> reply;
};

inline SentCommand send_timed(AppHandle& app, std::string name, std::string args) {
  auto promise = std::make_shared<std::promise<TimedReply>>();
  SentCommand sent{name, std::chrono::steady_clock::now(), promise->get_future()};
  dispatch_command(app, std::move(name), std::move(args), [promise](CommandResult r) {
    promise->set_value(TimedReply{std::move(r), std::chrono::steady_clock::now()});
  });
  return sent;
}

}  // namespace quibex::testing
