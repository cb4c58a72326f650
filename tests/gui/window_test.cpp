// Drives the real window in-process under an X server: geometry from the compiled-in
// configuration, and the exit hook stopping a child placed in the sidecar slot, on a close and on
// an interrupt.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "converter/sidecar_manager.hpp"
#include "framework/webview_app.hpp"
#include "gui/gtk_test_support.hpp"
#include "shell/startup.hpp"
#include "support/runtime.hpp"

namespace quibex {
namespace {

using testing::spin_until;

struct Observed {
  int width = 0, height = 0, x = -1, y = -1;
  int shrunk_width = 0, shrunk_height = 0;
  int screen_width = 0, screen_height = 0;
  bool mapped = false;
  std::string title;
};

// The program's window with its shared state, as start-up builds it, and a sidecar slot holding
// `program script`; the sidecar's process id is put in `pid`.
std::unique_ptr<WebviewApp> window_with_sidecar(const std::filesystem::path& program,
                                                const std::filesystem::path& script, pid_t& pid) {
  AppBuilder builder;
  EXPECT_TRUE(register_shared_state(builder.state()).has_value());
  auto context = build_app_context(embedded_assets());
  if (!context) return nullptr;
  auto built = builder.build(std::move(*context));
  EXPECT_TRUE(built.has_value()) << (built ? std::string() : built.error());
  if (!built) return nullptr;
  WebviewApp& app = **built;
  auto manager = app.state().try_get<SidecarManager>();
  auto run = [&](auto task) {
    return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future).get();
  };
  EXPECT_TRUE(run(manager->ensure_running(program, script)).has_value());
  pid = run(manager->process_id()).value_or(-1);
  return std::move(*built);
}

TEST(Window, OpensCentredAtConfiguredSizeAndCloseStopsSidecar) {
  ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "needs an X display";
  // A long-running dummy child in the sidecar slot.
  pid_t pid = -1;
  auto window = window_with_sidecar("/bin/sleep", "60", pid);
  ASSERT_TRUE(window && pid > 0);
  WebviewApp& app = *window;

  Observed seen;
  std::vector<RunEvent> events;
  int code = app.run([&](AppHandle& handle, RunEvent event) {
    events.push_back(event);
    if (event == RunEvent::Ready) {
      auto* window = testing::program_window();
      seen.mapped = spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; },
                               std::chrono::seconds(20));
      seen.title = gtk_window_get_title(window);
      gtk_window_get_size(window, &seen.width, &seen.height);
      gtk_window_get_position(window, &seen.x, &seen.y);
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
      seen.screen_width = area.width;
      seen.screen_height = area.height;
      // Ask for less than the minimum; the window must refuse to go below it.
      gtk_window_resize(window, 300, 200);
      spin_until(
          [&] {
            gtk_window_get_size(window, &seen.shrunk_width, &seen.shrunk_height);
            return seen.shrunk_width != seen.width || seen.shrunk_height != seen.height;
          },
          std::chrono::seconds(3));
      gtk_window_get_size(window, &seen.shrunk_width, &seen.shrunk_height);
      // Close the window the way a user does.
      gtk_window_close(window);
    }
    on_run_event(handle, event);
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen.mapped);
  EXPECT_EQ(seen.title, "Quibex");
  EXPECT_EQ(seen.width, 960);
  EXPECT_EQ(seen.height, 680);
  EXPECT_EQ(seen.x, (seen.screen_width - 960) / 2);
  EXPECT_EQ(seen.y, (seen.screen_height - 680) / 2);
  EXPECT_EQ(seen.shrunk_width, 680);
  EXPECT_EQ(seen.shrunk_height, 520);
  EXPECT_EQ(events.front(), RunEvent::Ready);
  EXPECT_NE(std::find(events.begin(), events.end(), RunEvent::ExitRequested), events.end());
  EXPECT_EQ(events.back(), RunEvent::Exit);
  EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "sidecar child still alive";
}

// Whether process `pid` ends (becomes a zombie, or goes) within `bound`.
bool ends_within(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream stat;
    stat << file.rdbuf();
    std::string text = stat.str();
    auto close = text.rfind(')');
    if (text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Window, AnInterruptEndsTheProgramThroughTheExitHookWithTheSidecarsHelpers) {
  // The sidecar runs in a process group of its own, so an interrupt from the terminal reaches
  // only the program; its own exit must stop the sidecar and whatever the sidecar started.
  ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "needs an X display";
  std::string dir_template = (std::filesystem::temp_directory_path() / "quibex-gui-XXXXXX");
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path helper_file = dir / "helper";
  // A stand-in sidecar that starts a helper program and waits.
  std::ofstream(dir / "sidecar.sh")
      << "sleep 60 &\necho $! > '" << helper_file.string() << ".new'\nmv '" << helper_file.string()
      << ".new' '" << helper_file.string() << "'\nwait\n";

  pid_t pid = -1;
  auto window = window_with_sidecar("/bin/sh", dir / "sidecar.sh", pid);
  ASSERT_TRUE(window && pid > 0);
  WebviewApp& app = *window;
  pid_t helper = 0;
  for (int i = 0; i < 2000 && helper == 0; ++i) {
    std::ifstream(helper_file) >> helper;
    if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(helper, 0) << "the stand-in sidecar did not start its helper";

  std::vector<RunEvent> events;
  int code = app.run([&](AppHandle& handle, RunEvent event) {
    events.push_back(event);
    if (event == RunEvent::Ready) ::raise(SIGINT);
    on_run_event(handle, event);
  });

  EXPECT_EQ(code, 0);
  EXPECT_NE(std::find(events.begin(), events.end(), RunEvent::ExitRequested), events.end());
  EXPECT_EQ(events.back(), RunEvent::Exit);
  EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "sidecar child still alive";
  EXPECT_TRUE(ends_within(helper, std::chrono::seconds(10))) << "the sidecar's helper lives on";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quibex
