#include "shell/file_commands.hpp"

#include <memory>
#include <utility>

#include "app/app_handle.hpp"
#include "app/dialog_wait.hpp"
#include "app/plain_replies.hpp"
#include "app/shared_state.hpp"
#include "platform/paths.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
#include "shell/file_listing.hpp"
#include "shell/legal_documents.hpp"
#include "shell/pickers.hpp"
#include "shell/read_access.hpp"
#include "shell/shell_records.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace asio = boost::asio;

namespace {

asio::awaitable<CommandResult> pick_with(AppHandle& app, OpenDialogOptions options) {
  const DialogResult answer = co_await show_open_dialog(app, std::move(options));
  auto picked = picked_path(answer);
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  co_return optional_text_reply(*picked);
}

}  // namespace

asio::awaitable<CommandResult> pick_file(AppHandle& app) {
  co_return co_await pick_with(app, open_file_dialog_options());
}

asio::awaitable<CommandResult> pick_folder(AppHandle& app) {
  co_return co_await pick_with(app, folder_dialog_options("Choose output folder"));
}

asio::awaitable<CommandResult> list_files(AppHandle& app, PathListArgs args) {
  // A dropped folder may hold a great many files, or sit on a slow disk: the walk and the reply
  // it makes hold a thread of the blocking pool, never a runtime worker.
  auto walk = [paths = std::move(args.paths)]() -> CommandResult {
    auto listed = list_supported_files(paths);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return texts_reply(*listed);
  };
  co_return co_await run_blocking(app.runtime().blocking_executor(), std::move(walk));
}

asio::awaitable<CommandResult> stat_files(AppHandle&, PathListArgs args) {
  std::vector<FileInfo> rows;
  rows.reserve(args.paths.size());
  for (const std::string& path : args.paths) rows.push_back(describe_file(path));
  co_return file_infos_to_json(rows);
}

asio::awaitable<CommandResult> read_text_file(AppHandle& app, PathArgs args,
                                              std::shared_ptr<WrittenPaths> written) {
  // The file is opened first and judged by what was opened, so a link or folder swapped after
  // the check cannot lead the read elsewhere.
  auto opened = open_for_read(args.path);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ReadAccessAreas areas;
  // Settings are never cached: the output folder is whatever is configured right now. The key
  // is of no use here, so the read never waits for the credential store.
  const AppFolders folders = app.folders();
  areas.output_folder = (co_await load_settings_without_key(app)).output_folder;
  if (folders.app_data) areas.app_data_dir = *folders.app_data;
  areas.written = written.get();
  // A file of unknown size, up to the read-back cap: off the runtime's workers too.
  auto read = [&opened, &areas] { return read_opened_checked(*opened, areas); };
  auto text = co_await run_blocking(app.runtime().blocking_executor(), std::move(read));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return text_reply(*text);
}

asio::awaitable<CommandResult> open_folder(AppHandle& app, PathArgs args) {
  // Only a local folder is ever handed to the system, as a file:// URI: never the text itself,
  // which could carry a scheme of its own, and never a file, which would be opened.
  auto folder = folder_to_open(args.path);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  if (auto opened = app.open_with_system(platform::file_uri(*folder)); !opened) {
    co_return std::unexpected("Could not open folder: " + opened.error());
  }
  co_return null_reply();
}

CommandResult get_legal_documents(AppHandle& app) {
  auto texts = read_legal_documents(app.folders());
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto& t = *texts;
  return legal_documents_to_json(LegalDocuments{std::move(t[0]), std::move(t[1]), std::move(t[2]),
                                                std::move(t[3]), std::move(t[4])});
}

namespace {

constexpr CommandEntry kShellCommands[] = {
    task_command<NoArgs, pick_file>("pick_file"),
    task_command<NoArgs, pick_folder>("pick_folder"),
    task_command<PathListArgs, list_files>("list_files"),
    task_command<PathListArgs, stat_files>("stat_files"),
    task_command<PathArgs, read_text_file, WrittenState>("read_text_file"),
    task_command<PathArgs, open_folder>("open_folder"),
    // Holds the calling thread while it reads its five files.
    inline_command<NoArgs, get_legal_documents>("get_legal_documents"),
};

}  // namespace

std::span<const CommandEntry> shell_commands() {
  return kShellCommands;
}

}  // namespace quibex
