/*
 * Measures when the page first shows its drop zone. An injected script watches the document and
 * posts an empty message on a script channel, and the native handler writes the clock's reading to
 * a file on the first such message.
 */
#include "framework/first_content.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace quibex {

namespace {

// The watch script spells this name out in its postMessage call, so both must change together.
constexpr const char* kChannel = "quibexFirstContent";

// Watches the document for the drop zone; two animation frames later the frame that first held
// it has been drawn.
constexpr const char* kWatchScript = R"JS((() => {
  const shown = () => document.querySelector('[data-testid=drop-zone]');
  const report = () => requestAnimationFrame(() => requestAnimationFrame(
      () => window.webkit.messageHandlers.quibexFirstContent.postMessage('')));
  if (shown()) return report();
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    report();
  });
  observer.observe(document, {childList: true, subtree: true});
})();)JS";

// Owned by the signal connection and deleted with it.
struct Target {
  std::string file;
  bool written = false;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* target = static_cast<Target*>(data);
  if (target->written) return;
  // Set before writing, so a page loaded later, which gets the script again, cannot overwrite the
  // first reading; a failed write is not retried either.
  target->written = true;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(now).count();
  std::ofstream out(target->file, std::ios::trunc);
  char text[64];
  std::snprintf(text, sizeof text, "%.6f\n", seconds);
  out << text;
  // Flushing here brings a write error to light while it can still be logged.
  if (!out.flush()) g_warning("could not write %s", target->file.c_str());
}

}  // namespace

void report_first_content(WebKitUserContentManager* content, const std::string& file) {
  g_signal_connect_data(
      content, (std::string("script-message-received::") + kChannel).c_str(),
      G_CALLBACK(on_message), new Target{file},
      +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
      static_cast<GConnectFlags>(0));
  // The signal is connected before the channel is registered, so no message can arrive unheard.
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  WebKitUserScript* script =
      webkit_user_script_new(kWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace quibex
