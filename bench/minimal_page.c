/* The yardstick of the start-up benchmark: one GTK window with one WebKit view showing one static
 * page, with nothing else. Once the page's content has been drawn it writes the monotonic clock's
 * reading in seconds to the file named by its argument, the way the program does under
 * --first-content-file. The second argument is the view's hardware-acceleration policy: "never"
 * (the program's own: a like-for-like yardstick) or "default" (WebKit's default, which costs a GL
 * context and its buffers in the web process); "default" when left out. The third is the page's
 * language: "zh-CN" (the program's default: its text takes the system's CJK fonts, regular and
 * bold, as the program's does) or "en"; "en" when left out.
 * Usage: bench_minimal_page <file> [never|default] [zh-CN|en] */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char* page_en =
    "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Minimal</title></head>"
    "<body style='font-family: sans-serif'><main id=content><h1>Drop files here</h1>"
    "<p>One static page.</p></main></body></html>";

static const char* page_zh =
    "<!DOCTYPE html><html lang=zh-CN><head><meta charset=utf-8><title>Minimal</title></head>"
    "<body style='font-family: sans-serif'><main id=content><h1>将文件拖放到这里</h1>"
    "<p>一个静态页面。</p></main></body></html>";

/* The same watch as the program's, for an element that the static page holds. */
static const char* watch =
    "(() => {"
    "  const shown = () => document.getElementById('content');"
    "  const report = () => requestAnimationFrame(() => requestAnimationFrame("
    "      () => window.webkit.messageHandlers.firstContent.postMessage('')));"
    "  if (shown()) return report();"
    "  const observer = new MutationObserver(() => {"
    "    if (!shown()) return;"
    "    observer.disconnect();"
    "    report();"
    "  });"
    "  observer.observe(document, {childList: true, subtree: true});"
    "})();";

static void on_first_content(WebKitUserContentManager* m, WebKitJavascriptResult* r,
                             gpointer file) {
  static gboolean written = FALSE;
  struct timespec now;
  FILE* out;
  (void)m;
  (void)r;
  if (written) return;
  written = TRUE;
  clock_gettime(CLOCK_MONOTONIC, &now);
  out = fopen(file, "w");
  if (out == NULL) return;
  fprintf(out, "%.6f\n", (double)now.tv_sec + (double)now.tv_nsec / 1e9);
  fclose(out);
}

int main(int argc, char** argv) {
  GtkWidget* window;
  WebKitUserContentManager* content;
  WebKitUserScript* script;
  WebKitWebView* view;
  gboolean accelerate = TRUE;
  const char* page = page_en;
  if (argc < 2 || argc > 4 ||
      (argc >= 3 && strcmp(argv[2], "never") != 0 && strcmp(argv[2], "default") != 0) ||
      (argc == 4 && strcmp(argv[3], "zh-CN") != 0 && strcmp(argv[3], "en") != 0)) {
    fprintf(stderr, "usage: %s <first-content file> [never|default] [zh-CN|en]\n", argv[0]);
    return 2;
  }
  if (argc >= 3 && strcmp(argv[2], "never") == 0) accelerate = FALSE;
  if (argc == 4 && strcmp(argv[3], "zh-CN") == 0) page = page_zh;
  gtk_init(&argc, &argv);
  content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::firstContent", G_CALLBACK(on_first_content),
                   argv[1]);
  webkit_user_content_manager_register_script_message_handler(content, "firstContent");
  script = webkit_user_script_new(watch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  if (!accelerate)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
