// A window at the top-left corner of the screen that offers the files named on its command line
// as a drag (text/uri-list), so the tests can drop them on the program with real pointer input.
// Prints "ready" once the window is on screen. When its drag ends it prints "dropped" (the target
// took the files and finished) or "not dropped", and exits: the files can be fetched only while it
// runs, so a test waits for it to exit rather than stopping it after the pointer is released.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;
bool g_failed = false;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& uri : g_uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri == nullptr) return 2;
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(
      box, "drag-failed",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
        g_failed = true;
        return FALSE;
      }),
      nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf(g_failed ? "not dropped\n" : "dropped\n");
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
