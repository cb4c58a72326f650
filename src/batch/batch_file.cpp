#include "batch/batch_file.hpp"

#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <variant>

#include "batch/batch_output.hpp"
#include "converter/sidecar_protocol.hpp"
#include "outputs/images.hpp"
#include "outputs/naming.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"

// g++ 12 wrongly reports Asio's coroutine frames, which its recycling allocator both allocates
// and frees, as freed by a mismatched operator delete once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quibex {

namespace {

namespace asio = boost::asio;

// A row's final state.
struct RowEnd {
  std::string status;
  std::optional<std::string> output_path;
  std::optional<IpcError> error;
  std::vector<std::string> warnings;
};

RowEnd failed(std::optional<IpcError> error) {
  return RowEnd{"failed", std::nullopt, std::move(error), {}};
}

// Everything between "running" and the final status.
asio::awaitable<RowEnd> convert_row(std::shared_ptr<BatchJob> job, const BatchItem& item) {
  const std::string& id = item.id;
  auto started =
      co_await job->manager->ensure_running(job->sidecar.interpreter, job->sidecar.script);
  if (!started)
    co_return failed(internal_error("Sidecar unavailable", started.error(), "Restart the app."));

  ProgressHook progress = [&job, &id](const nlohmann::json& message) {
    send_file_status(
        job->app, BatchFileStatus{.id = id, .status = "running", .frac = progress_frac(message)});
  };
  auto reply = co_await job->manager->request(batch_convert_request(id, item.path, job->conversion),
                                              progress);
  ConvertOutcome outcome = read_convert_outcome(reply, job->flags->cancel_requested.load());
  if (std::holds_alternative<FileCancelled>(outcome)) co_return RowEnd{"cancelled"};
  if (auto* refused = std::get_if<FileFailed>(&outcome))
    co_return failed(std::move(refused->error));
  FileConverted converted = std::move(std::get<FileConverted>(outcome));
  std::string text = std::move(converted.markdown);

  // The folder this file's outputs go to, opened once for its pictures and its output, so that
  // both land in the same folder.
  const std::filesystem::path source(item.path);
  std::optional<std::expected<platform::Folder, std::string>> folder;
  auto open_folder = [&job, &source, &folder] {
    if (!folder || !*folder)
      folder = outputs::open_destination_folder(source, job->output.placement, job->output_folder);
  };

  // Pictures go beside a Markdown output before clean-up and profile; a package copies its own.
  // A cancel of the batch stops the copying between pictures.
  outputs::PictureCopyOptions pictures;
  pictures.cancelled = [flags = job->flags] { return flags->cancel_requested.load(); };
  std::vector<std::string> picture_warnings;
  outputs::PicturesMade pictures_made;
  if (job->conversion.extract_images && job->output.output_profile != "rag") {
    auto copy = [&open_folder, &folder, &source, text = std::move(text), pictures]() mutable {
      open_folder();
      // No images section rather than a failed file; writing tries the folder again.
      if (!*folder) return TextWithPictures{std::move(text), {}, {}};
      return with_pictures_beside(source, std::move(text), **folder, pictures);
    };
    TextWithPictures copied =
        co_await run_blocking(job->app.runtime().blocking_executor(), std::move(copy));
    text = std::move(copied.text);
    picture_warnings = std::move(copied.warnings);
    pictures_made = std::move(copied.made);
  }

  if (job->cleans_up()) {
    auto cleaned = co_await cleanup_batch_file(*job->manager, *job->cleanup, job->cleanup_llm, text,
                                               item.path);
    if (cleaned) {
      job->cleanup_changes.fetch_add(cleaned->changes);
      text = std::move(cleaned->markdown);
    }
  }

  // Profile, writing and recording touch the disk and may build a whole package: off the
  // runtime's workers.
  auto write = [job, &open_folder, &folder, &source, &text, &converted, &pictures,
                &pictures_made]() -> std::expected<BatchOutput, std::string> {
    open_folder();
    if (!*folder) return std::unexpected(folder->error());
    auto written = write_batch_output(source, text, converted.warnings, job->output,
                                      job->conversion, **folder, pictures);
    // The pictures were copied for this output alone: a failed row leaves none of them behind.
    if (!written) outputs::remove_pictures_made(**folder, pictures_made);
    if (written) {
      if (auto registry = job->app.state().try_get<WrittenPaths>()) {
        record_written_path(*registry, written->output_path);
        for (const auto& path : written->extra) record_written_path(*registry, path);
      }
    }
    return written;
  };
  auto written = co_await run_blocking(job->app.runtime().blocking_executor(), std::move(write));
  if (!written) {
    // A path that cannot be shown is no matter of permissions: the folder's name is.
    const bool not_text = written.error() == outputs::kOutputPathNotText;
    co_return failed(internal_error("Could not write output file", written.error(),
                                    not_text ? "Rename that folder, or choose another output rule."
                                             : "Check write permissions in the output folder."));
  }
  // The converter's warnings, then why pictures were left out.
  std::vector<std::string> warnings = std::move(converted.warnings);
  for (auto* more : {&picture_warnings, &written->warnings})
    warnings.insert(warnings.end(), std::make_move_iterator(more->begin()),
                    std::make_move_iterator(more->end()));
  co_return RowEnd{"done", std::move(written->output_path), std::nullopt, std::move(warnings)};
}

}  // namespace

asio::awaitable<std::optional<CleanedText>> cleanup_batch_file(SidecarManager& manager,
                                                               const CleanupOptions& cleanup,
                                                               const nlohmann::json& llm,
                                                               const std::string& markdown,
                                                               const std::string& source_path) {
  nlohmann::json request =
      batch_cleanup_request(next_request_id(), cleanup, llm, markdown, source_path);
  // Progress of a clean-up only keeps the request alive; nothing is shown.
  auto reply = co_await manager.request(std::move(request));
  if (!reply) co_return std::nullopt;
  co_return read_cleanup_reply(*reply);
}

asio::awaitable<void> convert_batch_file(std::shared_ptr<BatchJob> job, BatchItem item) {
  co_await update_batch_item(job->rows, item.id, "running", std::nullopt, std::nullopt,
                             std::vector<std::string>());
  send_file_status(job->app, BatchFileStatus{.id = item.id, .status = "running"});

  RowEnd end = co_await convert_row(job, item);

  // The list first, then the event that announces the same state.
  co_await update_batch_item(job->rows, item.id, end.status, end.output_path, end.error,
                             end.warnings);
  BatchFileStatus status{.id = item.id, .status = std::move(end.status)};
  if (status.status == "done") {
    status.frac = 1.0;
    status.output_path = std::move(end.output_path);
    status.warnings = std::move(end.warnings);
  } else {
    status.error = std::move(end.error);
  }
  send_file_status(job->app, status);
}

}  // namespace quibex
