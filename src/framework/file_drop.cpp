/*
 * Turns GTK drag signals on the web view into enter, leave and drop events for the page. The first
 * motion of a file drag asks for the URI list, and its arrival sends the enter event; a drop asks
 * again, and that arrival sends the drop event. A leave is held back for an idle turn because GTK
 * also sends one just before a drop. The handlers share one drag record, whose flags decide what
 * arriving data means and whether a signal is left to the web view.
 */
#include "framework/file_drop.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "app/page_paths.hpp"

namespace quibex {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// Atoms are interned, so equal names give the same atom and comparing the pointers is enough.
bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// The answer comes through "drag-data-received", handled by on_data().
void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
}

// A drop of one file at 12, 34 gives {"paths":["/tmp/a.txt"],"position":{"x":12,"y":34}}. Invalid
// UTF-8 is replaced, where the default handler would throw.
std::string drag_payload(const std::vector<std::string>& paths, int x, int y) {
  nlohmann::ordered_json payload;
  payload["paths"] = paths;
  payload["position"] = {{"x", x}, {"y", y}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Data that holds no URI list gives no paths; the event is still sent, with an empty array.
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return {};
  std::vector<std::string> paths = dropped_file_paths(uris);
  g_strfreev(uris);
  return paths;
}

}  // namespace

std::vector<std::string> dropped_file_paths(const gchar* const* uris) {
  std::vector<std::string> paths;
  for (const gchar* const* uri = uris; *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    if (path == nullptr) continue;  // not a local file
    // A file on another host is not the file of the same path here. A path the page cannot hold
    // unchanged would come back naming another file.
    const bool local = host == nullptr || *host == '\0' || std::string_view(host) == "localhost";
    if (local && reaches_page_unchanged(path)) paths.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return paths;
}

// The idle source holds a raw pointer to this object and must not fire after it is gone.
FileDrops::~FileDrops() {
  cancel_pending_leave();
}

// The handlers get `this` as a raw pointer, so the object must outlive the view's signals. They
// run before the view's own class handlers, which lets them keep a file drag from it.
void FileDrops::connect(WebKitWebView* view, Deliver deliver) {
  deliver_ = std::move(deliver);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
}

void FileDrops::cancel_pending_leave() {
  if (pending_leave_ == 0) return;
  g_source_remove(pending_leave_);
  pending_leave_ = 0;
}

gboolean FileDrops::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (!offers_files(context)) return FALSE;
  self->cancel_pending_leave();  // left and came back within one turn
  Drag& drag = self->drag_;
  drag.x = x;
  drag.y = y;
  // Only the first motion asks for the paths; later ones just move the position, so the enter
  // event carries the latest one.
  if (!drag.active) {
    drag = Drag{};
    drag.active = true;
    drag.x = x;
    drag.y = y;
    request_paths(widget, context, time);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDrops::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  // Once a drop is under way the record must survive until its data arrives, so a leave may not
  // reset it.
  if (!self->drag_.active || self->drag_.dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop is announced by a leave first; report the leave only when no drop follows in the same
  // turn.
  if (self->pending_leave_ != 0) return;
  self->pending_leave_ = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* drops = static_cast<FileDrops*>(d);
        // The source is removed on return, so its id is cleared first; cancelling it later would
        // name a source that no longer exists.
        drops->pending_leave_ = 0;
        drops->drag_ = Drag{};
        drops->deliver_("quibex://drag-leave", "null");
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean FileDrops::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (!self->drag_.active && !offers_files(context)) return FALSE;
  self->cancel_pending_leave();
  self->drag_.active = true;
  // Set before the request, so that on_data() takes the answer as the drop and not as the enter.
  self->drag_.dropping = true;
  self->drag_.x = x;
  self->drag_.y = y;
  request_paths(widget, context, time);
  return TRUE;
}

void FileDrops::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  Drag& drag = self->drag_;
  // Data that no file drag asked for belongs to the web view and is passed on.
  if (!drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = dropped_paths(selection);
  if (drag.dropping) {
    // `drag` refers to the shared record, so the position is copied out before the reset.
    int x = drag.x;
    int y = drag.y;
    drag = Drag{};
    // Reports success without asking the source to delete its data: the files are not moved.
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->deliver_("quibex://drag-drop", drag_payload(paths, x, y));
  } else if (!drag.enter_sent) {
    drag.enter_sent = true;
    self->deliver_("quibex://drag-enter", drag_payload(paths, drag.x, drag.y));
  }
}

}  // namespace quibex
