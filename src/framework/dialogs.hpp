#pragma once

#include <gtk/gtk.h>

#include "app/command.hpp"
#include "app/dialogs.hpp"
#include "context/plugin_calls.hpp"

namespace quibex {

// The native dialogs, modal over `parent` (which may be null). GTK thread; `done` or `reply` is
// called once, on the GTK thread, when the user has answered.
void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, DialogCallback done);
void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, DialogCallback done);
// A message with one button; `reply` gets null however the dialog is closed.
void run_message_dialog(GtkWindow* parent, const MessageRequest& request, CommandReply reply);

}  // namespace quibex
