// Headless command driver: runs the program's commands without a window.
//
//   quibex_command_driver --app-data DIR --resources DIR [--dialogs JSON] [--parallel]
//                         [--silence-limit-ms N] [--processors N] [--available-memory-mib N]
//                         [--launch]
//
// Reads one call per line on standard input:
//   {"id":7,"cmd":"convert_file","args":{"path":"/tmp/a.txt"}}
// "id" is optional and echoed back as given (any JSON value). "args" defaults to {}. Instead of
// "args", "argsText" hands the dispatcher the arguments' raw text as the page would send it
// (it may be malformed), and "bytes":true makes the call carry a raw byte payload.
//
// Writes one JSON object per line on standard output, in the order things happen:
//   {"id":7,"cmd":"convert_file","reply":<the reply's JSON>}    a command succeeded
//   {"id":7,"cmd":"convert_file","error":"<text>"}              a command failed or was rejected
//   {"id":7,"cmd":"convert_file","bad_reply":"<text>"}          a reply that is not valid JSON
//   {"event":"convert:progress","payload":<the payload's JSON>} an event sent to the front end
//   {"bad_event":"<name>","payload_text":"<text>"}              an event payload that is not JSON
//   {"dialog":"open","options":{...}}                           a native dialog was shown
//   {"open":"<path or URL>"}                                    opened with the system's handler
//   {"driver_error":"<text>"}                                   an input line that is not a call
//   {"launched":{"sidecar":<process id or null>}}               the launch step has ended
// "id" is left out when the call had none.
//
// Calls run one at a time (the next line is read once the previous call is answered) unless
// --parallel is given; then every line is dispatched at once and replies come as they finish.
// At the end of input the driver waits for every call to be answered, then exits 0.
//
// --dialogs is a JSON array of scripted answers, used in order by open and save dialogs:
// an array of paths (the user chose them), null (the user cancelled) or {"error":"text"} (the
// dialog failed). When no answer is left, a dialog fails with "no scripted dialog answer left".
//
// --silence-limit-ms shortens the time a sidecar request waits for its next message, so that a
// silent sidecar can be tested without waiting the program's full limit.
//
// --processors and --available-memory-mib replace the machine's readings that size a batch's
// worker pool (either alone leaves the other unknown: 0 processors, memory unreadable).
//
// --launch runs the program's launch step (the sidecar's early start) before the first line is
// read, waits for it to end and says which sidecar it left running.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings_store.hpp"
#include "shell/dispatch.hpp"
#include "support/json_writer.hpp"
#include "support/strict_json.hpp"
#include "tools/headless_app.hpp"

namespace {

using namespace quibex;
namespace sj = quibex::strict_json;

std::mutex g_out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool is_json(const std::string& text) {
  return sj::parse_value(text).has_value();
}

std::string dialog_options_json(std::string_view kind, const OpenDialogOptions* open,
                                const SaveDialogOptions* save) {
  std::string out;
  json_out::Writer w(out);
  w.begin_object();
  w.key("dialog").string(kind);
  w.key("options").begin_object();
  auto filters = [&](const std::vector<DialogFilter>& list) {
    w.key("filters").begin_array();
    for (const auto& f : list) {
      w.begin_object();
      w.key("name").string(f.name);
      w.key("extensions").strings(f.extensions);
      w.end_object();
    }
    w.end_array();
  };
  auto title = [&](const std::optional<std::string>& t) { w.key("title").optional_string(t); };
  if (open != nullptr) {
    title(open->title);
    w.key("directory").boolean(open->directory);
    w.key("multiple").boolean(open->multiple);
    filters(open->filters);
    w.key("default_path")
        .optional_string(open->default_path
                             ? std::optional<std::string>(open->default_path->string())
                             : std::nullopt);
  } else if (save != nullptr) {
    title(save->title);
    filters(save->filters);
    w.key("default_folder")
        .optional_string(save->default_folder
                             ? std::optional<std::string>(save->default_folder->string())
                             : std::nullopt);
    w.key("default_name").optional_string(save->default_name);
  }
  w.end_object();
  w.end_object();
  return out;
}

std::expected<std::deque<testing::DialogAnswer>, std::string> parse_dialogs(std::string_view text) {
  auto value = sj::parse_value(text);
  if (!value) return std::unexpected("--dialogs: " + value.error());
  if (!value->is_array()) return std::unexpected(std::string("--dialogs: expected a JSON array"));
  std::deque<testing::DialogAnswer> answers;
  for (const auto& item : *value) {
    testing::DialogAnswer answer;
    if (item.is_null()) {
      // cancelled
    } else if (item.is_array()) {
      std::vector<std::filesystem::path> paths;
      for (const auto& p : item) {
        if (!p.is_string()) return std::unexpected(std::string("--dialogs: paths must be texts"));
        paths.emplace_back(p.get<std::string>());
      }
      answer.paths = std::move(paths);
    } else if (item.is_object() && item.contains("error") && item["error"].is_string()) {
      answer.error = item["error"].get<std::string>();
    } else {
      return std::unexpected(
          std::string("--dialogs: each answer is an array of paths, null or {\"error\":text}"));
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

int usage() {
  std::fprintf(stderr,
               "usage: quibex_command_driver --app-data DIR --resources DIR [--dialogs JSON] "
               "[--parallel] [--silence-limit-ms N] [--processors N] "
               "[--available-memory-mib N] [--launch]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testing::HeadlessApp::Options options;
  // The settings commands go to the system's credential store, as in the program.
  options.credentials = make_system_credential_store();
  bool parallel = false;
  bool launch = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--app-data") {
      const char* v = value();
      if (v == nullptr) return usage();
      options.folders.app_data = std::filesystem::path(v);
    } else if (arg == "--resources") {
      const char* v = value();
      if (v == nullptr) return usage();
      options.folders.resources = std::filesystem::path(v);
    } else if (arg == "--dialogs") {
      const char* v = value();
      if (v == nullptr) return usage();
      auto answers = parse_dialogs(v);
      if (!answers) {
        std::fprintf(stderr, "%s\n", answers.error().c_str());
        return 2;
      }
      options.dialog_answers = std::move(*answers);
    } else if (arg == "--parallel") {
      parallel = true;
    } else if (arg == "--launch") {
      launch = true;
    } else if (arg == "--processors" || arg == "--available-memory-mib") {
      const char* v = value();
      char* end = nullptr;
      unsigned long long n = v == nullptr ? 0 : std::strtoull(v, &end, 10);
      if (v == nullptr || *end != '\0') return usage();
      if (!options.machine) options.machine = platform::MachineResources{};
      if (arg == "--processors") {
        options.machine->processors = static_cast<unsigned>(n);
      } else {
        options.machine->available_memory = n * 1024 * 1024;
      }
    } else if (arg == "--silence-limit-ms") {
      const char* v = value();
      char* end = nullptr;
      long ms = v == nullptr ? 0 : std::strtol(v, &end, 10);
      if (v == nullptr || *end != '\0' || ms <= 0) return usage();
      options.sidecar_silence_limit = std::chrono::milliseconds(ms);
    } else {
      return usage();
    }
  }

  testing::HeadlessApp app(std::move(options));
  app.on_emit = [](std::string_view event, const std::string& payload) {
    std::string out;
    json_out::Writer w(out);
    w.begin_object();
    if (is_json(payload)) {
      w.key("event").string(event);
      w.key("payload").raw_value(payload);
    } else {
      w.key("bad_event").string(event);
      w.key("payload_text").string(payload);
    }
    w.end_object();
    write_line(out);
  };
  app.on_dialog = [](std::string_view kind, const OpenDialogOptions* open,
                     const SaveDialogOptions* save) {
    write_line(dialog_options_json(kind, open, save));
  };
  app.on_open_with_system = [](std::string_view target) -> std::expected<void, std::string> {
    std::string out;
    json_out::Writer(out).begin_object().key("open").string(target).end_object();
    write_line(out);
    return {};
  };

  if (launch) {
    std::promise<std::optional<int>> launched;
    start_sidecar_at_launch(app, [&launched](std::optional<int> pid) { launched.set_value(pid); });
    std::optional<int> pid = launched.get_future().get();
    std::string out;
    json_out::Writer w(out);
    w.begin_object().key("launched").begin_object().key("sidecar");
    if (pid) {
      w.i64(*pid);
    } else {
      w.null();
    }
    w.end_object().end_object();
    write_line(out);
  }

  std::mutex pending_mutex;
  std::condition_variable pending_cv;
  int pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = sj::parse_value(line);
    auto driver_error = [](const std::string& text) {
      std::string out;
      json_out::Writer(out).begin_object().key("driver_error").string(text).end_object();
      write_line(out);
    };
    if (!call) {
      driver_error("input line is not JSON: " + call.error());
      continue;
    }
    if (!call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
      driver_error("input line needs a text \"cmd\"");
      continue;
    }
    std::string name = (*call)["cmd"].get<std::string>();
    std::optional<std::string> id;
    if (call->contains("id")) id = (*call)["id"].dump();

    CommandReply reply = [id, name, &pending_mutex, &pending_cv, &pending](CommandResult result) {
      std::string out;
      json_out::Writer w(out);
      w.begin_object();
      if (id) w.key("id").raw_value(*id);
      w.key("cmd").string(name);
      if (result) {
        if (is_json(*result)) {
          w.key("reply").raw_value(*result);
        } else {
          w.key("bad_reply").string(*result);
        }
      } else {
        w.key("error").string(result.error());
      }
      w.end_object();
      write_line(out);
      {
        std::lock_guard lock(pending_mutex);
        --pending;
      }
      pending_cv.notify_all();
    };

    {
      std::lock_guard lock(pending_mutex);
      ++pending;
    }
    if (call->contains("bytes") && (*call)["bytes"] == true) {
      dispatch_command_with(app, name, CallArgs::bytes(), std::move(reply));
    } else if (call->contains("argsText") && (*call)["argsText"].is_string()) {
      dispatch_command(app, name, (*call)["argsText"].get<std::string>(), std::move(reply));
    } else {
      std::string args = call->contains("args") ? (*call)["args"].dump() : std::string("{}");
      dispatch_command(app, name, std::move(args), std::move(reply));
    }
    if (!parallel) {
      std::unique_lock lock(pending_mutex);
      pending_cv.wait(lock, [&] { return pending == 0; });
    }
  }
  {
    std::unique_lock lock(pending_mutex);
    pending_cv.wait(lock, [&] { return pending == 0; });
  }
  app.runtime().shutdown();
  return 0;
}
