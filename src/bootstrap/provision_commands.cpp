#include "bootstrap/provision_commands.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "bootstrap/progress_events.hpp"
#include "bootstrap/provision_state.hpp"
#include "bootstrap/uv_process.hpp"
#include "bootstrap/uv_runs.hpp"
#include "converter/sidecar_manager.hpp"
#include "support/blocking.hpp"
#include "support/exception_text.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Provisioning takes the application-data folder to be always there; without it the command
// ends as an internal fault (the dispatcher's "Internal error: …"), never as a reply of its own.
fs::path app_data_or_fault(const AppHandle& app) {
  auto folders = app.folders();
  if (!folders.app_data) throw std::runtime_error("app data dir unavailable");
  return std::move(*folders.app_data);
}

// Runs a blocking call that gives std::expected<T, std::string> on the blocking pool. A call
// that ends by an exception instead gives `prefix` and the exception's text.
template <typename Call>
asio::awaitable<std::invoke_result_t<Call&>> off_workers(asio::any_io_executor pool, Call call,
                                                         std::string_view prefix) {
  std::exception_ptr failure;
  try {
    co_return co_await run_blocking(pool, std::move(call));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::unexpected(std::string(prefix) +
                            exception_what(failure).value_or("unknown exception"));
}

// ---- start_provision ------------------------------------------------------------------------

constexpr std::string_view kDownloadingUv = "downloading_uv";
constexpr std::string_view kCreatingEnv = "creating_env";
constexpr std::string_view kInstallingPackages = "installing_packages";
constexpr std::string_view kDownloadingMessage = "Downloading setup tools\u2026";
constexpr std::string_view kBaseLockFile = "requirements.lock";

std::string download_failure(std::string_view detail) {
  return "Could not download setup tools.\n\nCheck your internet connection and try again."
         "\n\nDetail: " +
         std::string(detail);
}

// ---- install_engine -------------------------------------------------------------------------

struct Engine {
  std::string_view name;
  std::string_view lock_file;
  std::string_view label;
  OptionalEngineState OptionalEnginesState::*entry;
};

constexpr Engine kEngines[] = {
    {"ocr", "requirements-ocr.lock", "OCR engine (RapidOCR + pypdfium2)",
     &OptionalEnginesState::ocr},
    {"audio", "requirements-audio.lock", "audio engine (faster-whisper)",
     &OptionalEnginesState::audio},
};

const Engine* find_engine(std::string_view name) {
  for (const Engine& engine : kEngines) {
    if (engine.name == name) return &engine;
  }
  return nullptr;
}

// One load-change-save of the engine's own entry; status, version and the other engine are
// written back as they are in the file at that moment, not as they were at the start.
std::expected<void, std::string> save_engine_entry(const fs::path& app_data, const Engine& engine,
                                                   OptionalEngineState entry) {
  return update_provision_state(
      app_data, [&](ProvisionState& state) { state.optional.*engine.entry = std::move(entry); });
}

}  // namespace

asio::awaitable<CommandResult> get_provision_status(AppHandle& app) {
  const bool ready = is_provisioned(app_data_or_fault(app));
  co_return provision_status_to_json(ProvisionStatusResult{ready ? "ready" : "not_provisioned"});
}

asio::awaitable<CommandResult> optional_engine_status(AppHandle& app, EngineArgs args) {
  co_return optional_engine_state_to_json(engine_state(app_data_or_fault(app), args.engine));
}

asio::awaitable<CommandResult> start_provision(AppHandle& app, StartProvisionArgs args,
                                               std::shared_ptr<SidecarManager> manager) {
  co_return co_await provision_environment(app, args.force, *manager, UvFetch{});
}

asio::awaitable<CommandResult> provision_environment(AppHandle& app, bool force,
                                                     SidecarManager& manager, UvFetch fetch) {
  // A repair starts from nothing: the sidecar still runs from the old environment's interpreter.
  if (force) co_await manager.stop();
  const ProvisionPaths paths = ProvisionPaths::under(app_data_or_fault(app));
  const asio::any_io_executor pool = app.runtime().blocking_executor();

  if (force) {
    // Removing an environment of thousands of files is blocking work.
    auto clear = [venv = paths.venv, bin = paths.bin] {
      return clear_previous_environment(venv, bin);
    };
    auto cleared = co_await off_workers(pool, std::move(clear), "Internal error: ");
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  }

  if (auto set = set_provision_status(paths.app_data, "provisioning"); !set) {
    co_return std::unexpected(std::move(set.error()));
  }

  emit_provision_progress(app, kDownloadingUv, kDownloadingMessage, 0.05f);
  auto get_uv = [&app, bin = paths.bin, fetch] {
    const std::string label(fetch.release.label);
    return ensure_uv(bin, fetch, [&app, &label](const DownloadTick& tick) {
      emit_provision_progress_with_detail(
          app, kDownloadingUv, kDownloadingMessage, tick.pct,
          DownloadDetail{label, tick.received, tick.total, tick.speed});
    });
  };
  // A download or unpacking that ends by an exception reports only the exception's text.
  auto uv = co_await off_workers(pool, std::move(get_uv), "");
  if (!uv) co_return std::unexpected(download_failure(uv.error()));
  emit_provision_progress(app, kDownloadingUv, "Setup tools ready.", 0.20f);

  emit_provision_progress(app, kCreatingEnv, "Setting up Python 3.12\u2026", 0.25f);
  auto make_venv = [&app, uv = *uv, venv = paths.venv] { return create_venv(app, uv, venv); };
  if (auto made = co_await off_workers(pool, std::move(make_venv), "Internal error: "); !made) {
    co_return std::unexpected(std::move(made.error()));
  }
  emit_provision_progress(app, kCreatingEnv, "Python environment ready.", 0.45f);

  emit_provision_progress(app, kInstallingPackages,
                          "Installing packages \u2014 this takes about a minute\u2026", 0.50f);
  auto lock_file = sidecar_resource_path(app.folders().resources, kBaseLockFile);
  if (!lock_file) co_return std::unexpected(std::move(lock_file.error()));
  auto install = [&app, uv = *uv, venv = paths.venv, lock = *lock_file] {
    return install_packages(app, uv, venv, lock);
  };
  if (auto installed = co_await off_workers(pool, std::move(install), "Internal error: ");
      !installed) {
    co_return std::unexpected(std::move(installed.error()));
  }
  emit_provision_progress(app, kInstallingPackages, "Packages installed.", 0.90f);

  if (auto set = set_provision_status(paths.app_data, "ready"); !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  emit_provision_progress(app, "done", "Ready.", 1.0f);
  co_return "null";
}

asio::awaitable<CommandResult> install_engine(AppHandle& app, EngineArgs args,
                                              std::shared_ptr<SidecarManager> manager,
                                              std::shared_ptr<InstallLock> install_lock) {
  // Held to the last step, so installations never overlap; released before the reply on every
  // path, as the guard goes with the coroutine's frame.
  auto held = co_await install_lock->mutex->scoped_lock();

  const Engine* engine = find_engine(args.engine);
  if (engine == nullptr) co_return std::unexpected("Unknown engine: " + args.engine);

  const ProvisionPaths paths = ProvisionPaths::under(app_data_or_fault(app));
  std::error_code ec;
  if (!fs::exists(fs::status(paths.uv, ec))) {
    co_return std::unexpected(
        std::string("Setup tools not found. Restart the app to re-provision."));
  }
  auto lock_file = sidecar_resource_path(app.folders().resources, engine->lock_file);
  if (!lock_file) co_return std::unexpected(std::move(lock_file.error()));

  if (auto saved = save_engine_entry(paths.app_data, *engine, {"installing", std::nullopt});
      !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  const std::string label(engine->label);
  emit_engine_progress(app, args.engine, "installing", "Installing " + label + "\u2026", 0.1f);

  // From here on a failure that is not uv's own leaves the entry at "installing".
  auto run = [uv = paths.uv, interpreter = paths.venv_python, lock = *lock_file] {
    return run_engine_installer(uv, interpreter, lock);
  };
  auto ran =
      co_await off_workers(app.runtime().blocking_executor(), std::move(run), "Internal error: ");
  if (!ran) co_return std::unexpected(std::move(ran.error()));

  if (!ran->status.success()) {
    std::string message = engine_install_failure_message(ran->error_output);
    if (auto saved = save_engine_entry(paths.app_data, *engine, {"failed", message}); !saved) {
      co_return std::unexpected(std::move(saved.error()));
    }
    co_return std::unexpected(std::move(message));
  }

  if (auto saved = save_engine_entry(paths.app_data, *engine, {"installed", std::nullopt});
      !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  emit_engine_progress(app, args.engine, "installed", label + " installed.", 1.0f);
  // The running sidecar imported its packages before these existed.
  co_await manager->stop();
  co_return "null";
}

namespace {

constexpr CommandEntry kProvisionCommands[] = {
    task_command<NoArgs, get_provision_status>("get_provision_status"),
    // Reply: null.
    task_command<StartProvisionArgs, start_provision, ManagerState>("start_provision"),
    task_command<EngineArgs, optional_engine_status>("optional_engine_status"),
    // Reply: null.
    task_command<EngineArgs, install_engine, ManagerState, InstallLockState>("install_engine"),
};

}  // namespace

std::span<const CommandEntry> provision_commands() {
  return kProvisionCommands;
}

}  // namespace quibex
