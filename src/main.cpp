#include <unistd.h>
#include <cstdio>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "framework/webview_app.hpp"
#include "platform/process_signals.hpp"
#include "shell/dispatch.hpp"
#include "shell/startup.hpp"

namespace {

// The program's one entry point. Every fatal start-up failure ends the process with code 101.
[[noreturn]] void run(quibex::WebviewOptions options) {
  using namespace quibex;
  // A write to a sidecar that has gone away, or past the file-size limit, must fail with an
  // error, not end the program.
  platform::ignore_write_signals();

  // 1. The batch thread budget, before any thread starts, so every child process inherits it.
  if (auto budget = export_batch_thread_budget(); !budget) fatal_startup_error(budget.error());

  // 2-5. Builder, shared state, plug-ins, command dispatcher.
  AppBuilder builder;
  if (auto registered = register_shared_state(builder.state()); !registered)
    fatal_startup_error(registered.error());
  for (auto plugin : kPluginOrder) builder.plugin(std::string(plugin));
  builder.invoke_handler(dispatch_command);
  builder.options(options);

  // 6. The application context, on its own thread with an 8 MiB stack.
  auto context = run_on_context_thread([] { return build_app_context(embedded_assets()); });
  if (!context) fatal_startup_error(context.error());
  if (!*context) fatal_startup_error("creating the generated context failed: " + context->error());

  // 7. The application.
  auto app = builder.build(std::move(**context));
  if (!app) fatal_startup_error("building the application failed: " + app.error());

  // 8. The event loop; the exit hook stops the sidecar.
  int code = (*app)->run(on_run_event);
  std::fflush(nullptr);
  // Worker threads may still hold tasks; end the process without running destructors under them.
  ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  quibex::WebviewOptions options;
  constexpr std::string_view kFirstContent = "--first-content-file=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--automation") options.automation = true;
    if (arg.starts_with(kFirstContent))
      options.first_content_file = std::string(arg.substr(kFirstContent.size()));
  }
  run(options);
}
