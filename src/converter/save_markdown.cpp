#include "converter/save_markdown.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "app/app_handle.hpp"
#include "app/dialog_paths.hpp"
#include "app/dialog_wait.hpp"
#include "app/plain_replies.hpp"
#include "app/shared_state.hpp"
#include "converter/converter_commands.hpp"
#include "outputs/images.hpp"
#include "outputs/naming.hpp"
#include "outputs/package_writer.hpp"
#include "platform/file_write.hpp"
#include "platform/paths.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"

// g++ 12 wrongly reports Asio's coroutine frames, which its recycling allocator both allocates
// and frees, as freed by a mismatched operator delete once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quibex {

namespace fs = std::filesystem;

namespace {

struct SaveJob {
  SaveMarkdownArgs args;
  fs::path chosen;
  bool extract = false;
  std::shared_ptr<WrittenPaths> written;
};

CommandResult save_package(const SaveJob& job) {
  const SaveMarkdownArgs& args = job.args;
  // The folder is chosen before the manifest is looked at; nothing is created without one.
  if (!args.manifest) return std::unexpected(outputs::manifest_missing_error());
  const std::string stem = package_stem(args.suggested_name);
  std::optional<fs::path> source;
  if (args.source_path) source = fs::path(*args.source_path);
  auto package = outputs::write_knowledge_package(job.chosen, stem, source, stem, args.content,
                                                  *args.manifest, job.extract);
  if (!package) return std::unexpected(std::move(package.error()));
  for (const fs::path& file : {package->document, package->manifest, package->quality_report,
                               package->readme, package->chunks}) {
    record_written_path(*job.written, file);
  }
  record_written_path(*job.written, package->folder);
  return bool_reply(true);
}

CommandResult save_markdown_file(const SaveJob& job) {
  const SaveMarkdownArgs& args = job.args;
  std::string with_images;
  std::string_view text = args.content;
  std::optional<platform::Folder> folder;
  outputs::ExtractedAssets assets;
  if (job.extract && args.source_path) {
    fs::path parent = job.chosen.parent_path();
    if (parent.empty()) parent = ".";
    // The pictures folder is made in the chosen file's folder, held open, never through a link.
    // A folder that cannot be opened gets no pictures; the write below then says why.
    if (auto opened = platform::Folder::open(parent)) {
      folder = std::move(*opened);
      assets = outputs::extract_assets_beside(fs::path(*args.source_path), *folder);
    }
    // A pictures folder that is a link is never written through: nothing has been written, and
    // the user may choose another place.
    if (assets.refused) return std::unexpected("Could not save file: " + *assets.refused);
    // The reply is a plain yes or no and cannot say that pictures were left out (a cap, a name
    // too long, a full disk): the text then keeps its inline images, so that a picture it carries
    // is not lost with the file it could not be copied to.
    if (!assets.links.empty()) {
      with_images = outputs::with_copied_pictures(args.content, assets);
      text = with_images;
    }
  }
  // The file is written whole beside the chosen one and then replaces it (the dialog has asked
  // about replacing), so a failed write leaves the chosen file as it was; only where the folder
  // refuses new files but the chosen file may be written is it written in place.
  if (auto saved = platform::write_file_whole(job.chosen, text); !saved) {
    // The pictures were copied for this file alone: they go with it.
    if (folder) outputs::remove_pictures_made(*folder, assets.made);
    return std::unexpected("Could not save file: " + saved.error().message());
  }
  record_written_path(*job.written, job.chosen);
  return bool_reply(true);
}

}  // namespace

SaveDialogOptions markdown_save_dialog_options(std::string suggested_name) {
  SaveDialogOptions options;
  options.title = "Save as Markdown";
  options.filters = {{"Markdown", {"md"}}};
  options.default_name = std::move(suggested_name);
  return options;
}

std::string package_stem(std::string_view suggested_name) {
  const outputs::PathName parts = outputs::split_path_name(fs::path(suggested_name));
  return parts.has_name && !parts.stem.empty() ? parts.stem : std::string("output");
}

asio::awaitable<CommandResult> save_markdown(AppHandle& app, SaveMarkdownArgs args,
                                             std::shared_ptr<WrittenPaths> written) {
  // A source text holding a NUL names no file: the system would read only the part before it,
  // another file, and its pictures would be copied under the name after it. There is then no
  // source to take pictures from; the text is saved as sent.
  if (args.source_path && !platform::path_from_text(*args.source_path)) args.source_path.reset();
  const bool package = args.output_profile.value_or("standard") == "rag";
  bool extract = false;
  if (args.extract_images) {
    extract = *args.extract_images;
  } else {
    // The settings are read only when the call leaves the choice to them; the key is of no use
    // here, so the save never waits for the credential store.
    const AppConfig settings = co_await load_settings_without_key(app);
    extract = settings.extract_images;
  }

  DialogResult answer;
  if (package) {
    answer = co_await show_open_dialog(
        app, folder_dialog_options("Choose a folder for the knowledge package"));
  } else {
    answer = co_await show_save_dialog(app, markdown_save_dialog_options(args.suggested_name));
  }
  if (!answer) co_return std::unexpected("Dialog error: " + answer.error());
  if (!*answer || (*answer)->empty()) co_return bool_reply(false);
  auto chosen = dialog_location_path((*answer)->front());
  if (!chosen) co_return std::unexpected("Invalid path: " + chosen.error());

  // Pictures, package folders and the file itself: all file work runs off the workers.
  auto save = [job = SaveJob{std::move(args), std::move(*chosen), extract, std::move(written)},
               package] { return package ? save_package(job) : save_markdown_file(job); };
  co_return co_await run_blocking(app.runtime().blocking_executor(), std::move(save));
}

}  // namespace quibex
