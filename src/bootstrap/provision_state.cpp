/*
 * Keeps the set-up state in a JSON file in the app data folder and works out the paths of what
 * lives beside it. A change makes the folder, takes the lock, loads the current state, alters it
 * and replaces the whole file, so that two updates cannot lose each other's entries. Readers take
 * no lock. A missing or damaged file is not an error to them: it loads as the default state and
 * counts as not provisioned. Failures to write come back as texts meant for the user.
 */
#include "bootstrap/provision_state.hpp"

#include <system_error>

#include "bootstrap/uv_release.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_read.hpp"
#include "platform/file_write.hpp"
#include "support/json_writer.hpp"

namespace quibex {

namespace {

namespace fs = std::filesystem;

// The program writes a few hundred KiB here at most (each engine's failure text keeps only the
// end of uv's output). A file past this cap, far above that, is no state file of ours and counts
// as damaged rather than being read into memory.
constexpr std::uint64_t kStateFileCap = std::uint64_t{16} << 20;

// Shared by the state file and the engine status reply, so a change of shape here alters both.
void write_engine(json_out::Writer& w, const OptionalEngineState& state) {
  w.begin_object();
  w.key("status").string(state.status);
  w.key("error").optional_string(state.error);
  w.end_object();
}

// The file's text, or nothing when it is missing, not a regular file (links followed), larger
// than the cap or unreadable.
std::optional<std::string> read_state_text(const fs::path& path) {
  auto text = platform::read_regular_file(path, kStateFileCap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A missing file and one that does not parse look the same to callers: load_provision_state then
// falls back to defaults, and is_provisioned to false.
std::optional<ProvisionState> read_state(const fs::path& app_data) {
  auto text = read_state_text(ProvisionPaths::under(app_data).state_file);
  if (!text) return std::nullopt;
  auto parsed = parse_provision_state(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Must run before lock_state, because the lock file lies in this folder.
std::expected<void, std::string> create_app_data(const fs::path& app_data) {
  // Settings and state live there: the folder is its owner's alone.
  if (const std::error_code ec = platform::create_private_folder(app_data)) {
    return std::unexpected("Cannot create app data folder at " + app_data.string() +
                           ".\n\nCheck that you have write permission.\n\nDetail: " + ec.message());
  }
  return {};
}

// Writes the temporary file and renames it over the state file; the caller holds the lock.
std::expected<void, std::string> replace_state_file(const ProvisionPaths& paths,
                                                    const ProvisionState& state) {
  // replace_file writes paths.state_temp (the state file's temporary name) first.
  auto replaced = platform::replace_file(paths.state_file, provision_state_to_json(state));
  if (!replaced) {
    // The step that failed chooses the wording: a failed write says "Cannot write", any other step
    // says "Cannot finalise".
    const bool writing = replaced.error().step == platform::ReplaceFileError::Step::Write;
    return std::unexpected(
        (writing ? "Cannot write setup state: " : "Cannot finalise setup state: ") +
        replaced.error().error.message());
  }
  return {};
}

// The lock is on a file of its own because the state file is replaced by a rename, and a lock on
// it would stay with the replaced file. The caller keeps the result in a local variable until the
// new file is in place.
std::expected<platform::FileLock, std::string> lock_state(const ProvisionPaths& paths) {
  auto lock = platform::FileLock::acquire(paths.state_lock);
  if (!lock) return std::unexpected("Cannot write setup state: " + lock.error());
  return lock;
}

}  // namespace

fs::path venv_interpreter(const fs::path& venv) {
  return venv / "bin" / "python";
}

// Only composes paths and touches no disk, so it can be called before the folder exists.
ProvisionPaths ProvisionPaths::under(const fs::path& app_data) {
  ProvisionPaths p;
  p.app_data = app_data;
  p.bin = app_data / "bin";
  p.uv = p.bin / kPlatformUvRelease.executable;
  p.uv_archive = p.bin / kPlatformUvRelease.archive_file;
  p.venv = app_data / "venv";
  p.venv_python = venv_interpreter(p.venv);
  p.state_file = app_data / ".provision-state.json";
  p.state_temp = app_data / ".provision-state.json.tmp";
  p.state_lock = app_data / ".provision-state.json.lock";
  return p;
}

// Key names and nesting must agree with what parse_provision_state accepts, since a saved text
// that it rejects would load as the default state.
std::string provision_state_to_json(const ProvisionState& state) {
  std::string out;
  json_out::Writer w(out);
  w.begin_object();
  w.key("status").string(state.status);
  w.key("version").string(state.version);
  w.key("optional").begin_object();
  w.key("ocr");
  write_engine(w, state.optional.ocr);
  w.key("audio");
  write_engine(w, state.optional.audio);
  w.end_object();
  w.end_object();
  return out;
}

std::string optional_engine_state_to_json(const OptionalEngineState& state) {
  std::string out;
  json_out::Writer w(out);
  write_engine(w, state);
  return out;
}

std::string provision_status_to_json(const ProvisionStatusResult& value) {
  std::string out;
  json_out::Writer w(out);
  w.begin_object();
  w.key("state").string(value.state);
  w.end_object();
  return out;
}

strict_json::Result<ProvisionState> parse_provision_state(std::string_view text) {
  return strict_json::read_text<ProvisionState>(text);
}

ProvisionState load_provision_state(const fs::path& app_data) {
  auto state = read_state(app_data);
  return state ? std::move(*state) : ProvisionState{};
}

// Writes the given state whole, without looking at what the file holds. To change one entry use
// update_provision_state, as a state loaded earlier would put back old values of the others.
std::expected<void, std::string> save_provision_state(const fs::path& app_data,
                                                      const ProvisionState& state) {
  if (auto made = create_app_data(app_data); !made) return made;
  const ProvisionPaths paths = ProvisionPaths::under(app_data);
  auto lock = lock_state(paths);
  if (!lock) return std::unexpected(lock.error());
  return replace_state_file(paths, state);
}

std::expected<void, std::string> update_provision_state(
    const fs::path& app_data, const std::function<void(ProvisionState&)>& change) {
  if (auto made = create_app_data(app_data); !made) return made;
  const ProvisionPaths paths = ProvisionPaths::under(app_data);
  auto lock = lock_state(paths);
  if (!lock) return std::unexpected(lock.error());
  // Loaded only once the lock is held: if one update sets ocr while another sets audio, the second
  // sees the first one's result and writes both. When the file is missing or damaged, the change
  // is applied to the defaults.
  ProvisionState state = load_provision_state(app_data);
  change(state);
  return replace_state_file(paths, state);
}

std::expected<void, std::string> set_provision_status(const fs::path& app_data,
                                                      std::string_view status) {
  // Status and version are written together in one replacement, and the engines' entries stay as
  // they were loaded.
  return update_provision_state(app_data, [status](ProvisionState& state) {
    state.status = std::string(status);
    state.version = std::string(kProductVersion);
  });
}

bool is_provisioned(const fs::path& app_data) {
  auto state = read_state(app_data);
  // Only the exact status "ready" counts, so a run that stopped at "provisioning" reads as not
  // provisioned. The version is not compared.
  return state && state->status == "ready";
}

OptionalEngineState engine_state(const fs::path& app_data, std::string_view engine) {
  // An unknown name gives the default entry without reading the file, which also leaves the choice
  // below with just two names.
  if (engine != "ocr" && engine != "audio") return {};
  ProvisionState state = load_provision_state(app_data);
  return engine == "ocr" ? state.optional.ocr : state.optional.audio;
}

std::expected<fs::path, std::string> sidecar_resource_path(
    const std::expected<fs::path, std::string>& resource_dir, std::string_view name) {
  // The folder arrives as a result that may already be a failure, so callers can pass their lookup
  // straight on and get its error in the returned text.
  if (!resource_dir) return std::unexpected("Cannot locate app resources: " + resource_dir.error());
  fs::path path = *resource_dir / "resources" / "sidecar" / name;
  std::error_code ec;
  // The error_code form turns a path that cannot be examined into the text below instead of an
  // exception. Only existence is tested, not the kind of file.
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    return std::unexpected(std::string(name) + " not found at " + path.string() +
                           ".\n\nRe-install the app to fix this.");
  }
  return path;
}

}  // namespace quibex
