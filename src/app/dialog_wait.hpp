#pragma once

// Waiting for a native dialog inside a command's task. The dialog runs where the application
// handle puts it (the window's UI thread); the task's worker is free meanwhile, and the answer
// resumes the task on its own executor.

#include <boost/asio/awaitable.hpp>

#include "app/app_handle.hpp"

namespace quibex {

boost::asio::awaitable<DialogResult> show_open_dialog(AppHandle& app, OpenDialogOptions options);
boost::asio::awaitable<DialogResult> show_save_dialog(AppHandle& app, SaveDialogOptions options);

}  // namespace quibex
