#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace quibex {

// The local paths of a dropped URI list (NULL-terminated), in its order: other URIs, and paths
// that are not UTF-8 (reaches_page_unchanged), are left out.
std::vector<std::string> dropped_file_paths(const gchar* const* uris);

// Files dragged over the view are reported to the page as the events "quibex://drag-enter",
// "quibex://drag-leave" and "quibex://drag-drop" with their real paths; the web view itself never
// sees them, so it never navigates to a dropped file. Other drags (text within the page) stay the
// web view's. GTK thread.
class FileDrops {
 public:
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;

  FileDrops() = default;
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;
  ~FileDrops();

  void connect(WebKitWebView* view, Deliver deliver);

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer data);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* selection, guint info, guint time, gpointer data);
  void cancel_pending_leave();

  // One drag of files over the view, from the first motion to the drop or the leave.
  struct Drag {
    bool active = false;
    bool dropping = false;
    bool enter_sent = false;
    int x = 0;
    int y = 0;
  };
  Drag drag_;
  guint pending_leave_ = 0;  // idle source that reports the leave unless a drop follows
  Deliver deliver_;
};

}  // namespace quibex
