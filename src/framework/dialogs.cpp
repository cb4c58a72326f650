/*
 * Opens GTK file choosers and message boxes and hands the user's answer to a callback without
 * blocking the caller. The open and save dialogs each build a native chooser from their options,
 * then share one step that shows it and turns its response into a list of paths, or into nothing
 * when it was not accepted. The message box answers with JSON null instead. Callbacks are moved to
 * the heap, since the function that opened the dialog has returned by the time the user responds.
 */
#include "framework/dialogs.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quibex {

namespace {

// Each filter becomes one entry in the chooser's filter list and matches a file when one of its
// extension patterns does.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, dialog_filter_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Carries the callback from show_chooser() to the response handler, which takes ownership of it.
struct DialogJob {
  GtkFileChooserNative* dialog = nullptr;
  DialogCallback done;
};

// Takes over the caller's reference to `dialog`; the response handler drops it.
void show_chooser(GtkFileChooserNative* dialog, DialogCallback done) {
  // Modal over the window it was made for: while it is open, every key the program receives goes
  // to it, whichever of the program's windows has the input focus.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* job = new DialogJob{dialog, std::move(done)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Owning the job here frees it when the handler returns, after `done` has
                     // run.
                     std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
                     // Stays empty unless the dialog was accepted, so the callback can tell a
                     // cancelled dialog from a list of paths.
                     std::optional<std::vector<std::filesystem::path>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       // The caller owns both the list and its strings: each string is freed once
                       // copied into a path, the list cells after the loop.
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* n = names; n != nullptr; n = n->next) {
                         chosen->emplace_back(static_cast<const char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     // GTK keeps no reference of its own to a native dialog, so the one from its
                     // creation must be released here.
                     g_object_unref(native);
                     job->done(std::move(chosen));
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, DialogCallback done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Filters apply to files only; a folder chooser goes without them.
  if (!options.directory) add_filters(chooser, options.filters);
  if (options.default_path) {
    std::error_code ec;
    // An existing folder is opened as the starting folder; any other path is treated as a file to
    // preselect. The error code overload keeps an unreadable path from throwing and simply yields
    // false.
    if (std::filesystem::is_directory(*options.default_path, ec))
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
  }
  show_chooser(dialog, std::move(done));
}

void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, DialogCallback done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, parent,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK itself asks before an existing file is chosen, so `done` gets a path the user has
  // confirmed.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  if (options.default_folder)
    gtk_file_chooser_set_current_folder(chooser, options.default_folder->c_str());
  if (options.default_name)
    gtk_file_chooser_set_current_name(chooser, options.default_name->c_str());
  show_chooser(dialog, std::move(done));
}

void run_message_dialog(GtkWindow* parent, const MessageRequest& request, CommandReply reply) {
  GtkMessageType type = request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : request.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  // The message is passed through "%s" so that a percent sign in it is shown as text and not read
  // as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  // The label is shown as given: no mnemonic underscores.
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_OK);
  gtk_button_set_use_underline(GTK_BUTTON(ok), FALSE);
  gtk_button_set_label(GTK_BUTTON(ok), request.ok_label.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);
  // Any way of closing it (the button, Enter, Escape, the window's close) is the one answer.
  auto* pending = new CommandReply(std::move(reply));
  // The closure owns `pending` and deletes it when the handler is disconnected, which happens as
  // the dialog is destroyed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        (*static_cast<CommandReply*>(data))(std::string("null"));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<CommandReply*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace quibex
