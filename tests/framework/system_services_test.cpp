// The window's native save dialog and its hand-over of folders to the system's handler, under a
// real X server (tests/with-services.sh) with xdotool answering the dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "context/app_context.hpp"
#include "framework/webview_app.hpp"
#include "gui/gtk_test_support.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;

using testing::spin_until;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SystemServices, SaveDialogAndOpeningAFolder) {
  ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "needs an X display";
  // A private desktop whose file manager only records the folders it is asked to show.
  char home_template[] = "/tmp/quibex-services-XXXXXX";
  fs::path home = mkdtemp(home_template);
  fs::path recorded = home / "shown.txt";
  fs::path manager = home / "manager.sh";
  write(manager, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + recorded.string() + "'\n");
  fs::permissions(manager, fs::perms::owner_all);
  write(home / "data/applications/manager.desktop",
        "[Desktop Entry]\nType=Application\nName=Manager\nExec=" + manager.string() +
            " %f\nMimeType=inode/directory;\n");
  write(home / "config/mimeapps.list", "[Default Applications]\ninode/directory=manager.desktop\n");
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  // No animations: the dialog is ready for keys as soon as it is drawn.
  write(home / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n");
  g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  fs::path out_dir = home / "out folder";
  fs::create_directories(out_dir);

  AppBuilder builder;
  auto context = build_app_context(EmbeddedAssets{});
  ASSERT_TRUE(context.has_value());
  auto built = builder.build(std::move(*context));
  ASSERT_TRUE(built.has_value()) << built.error();
  WebviewApp& app = **built;

  std::optional<DialogResult> saved;
  std::optional<GPid> xdotool;  // the try under way
  std::expected<void, std::string> shown;
  std::string record;
  app.run([&](AppHandle&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    app.save_dialog(SaveDialogOptions{.title = "Save the result",
                                      .filters = {{"Markdown", {"md"}}},
                                      .default_folder = out_dir,
                                      .default_name = "notes.md"},
                    [&](DialogResult result) { saved = std::move(result); });
    // Accept the dialog as a user would: focus it and press Return. One try is not enough on a
    // busy machine: xdotool dies on an X error when some window vanishes while it walks the
    // window tree, and a key that comes before the dialog is ready for it is lost. So try again
    // every second while the dialog has not answered. A try finds only a dialog still on screen,
    // so once it has answered no further key is sent.
    auto last_try = std::chrono::steady_clock::time_point{};
    EXPECT_TRUE(spin_until(
        [&] {
          if (saved.has_value()) return true;
          if (xdotool.has_value() || std::chrono::steady_clock::now() - last_try < 1s) return false;
          const gchar* argv[] = {
              "xdotool",     "search", "--onlyvisible", "--name", "^Save the result$",
              "windowfocus", "--sync", "key",           "Return", nullptr};
          GPid pid = 0;
          GError* error = nullptr;
          last_try = std::chrono::steady_clock::now();
          if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                             GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                             nullptr, &pid, &error)) {
            ADD_FAILURE() << "xdotool: " << error->message;
            g_error_free(error);
            return true;
          }
          xdotool = pid;
          g_child_watch_add(
              pid,
              +[](GPid child, gint, gpointer data) {
                g_spawn_close_pid(child);
                static_cast<std::optional<GPid>*>(data)->reset();
              },
              &xdotool);
          return false;
        },
        60s))
        << "no answer from the save dialog";
    // No try left running to press a key into whatever comes next.
    spin_until([&] { return !xdotool.has_value(); }, 20s);

    shown = app.open_with_system(out_dir.string());
    spin_until([&] {
      record = read_all(recorded);
      return !record.empty();
    });
    gtk_window_close(testing::program_window());
  });

  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->has_value()) << saved->error();
  ASSERT_TRUE(saved->value().has_value()) << "dialog reported a cancel";
  EXPECT_EQ(saved->value()->size(), 1u);
  EXPECT_EQ(saved->value()->front(), out_dir / "notes.md");
  EXPECT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(record, out_dir.string() + "\n");
  EXPECT_FALSE(app.open_with_system("/nonexistent/quibex/path").has_value());
  fs::remove_all(home);
}

}  // namespace
}  // namespace quibex
