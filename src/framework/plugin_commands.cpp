// The commands of the framework's namespaces and plug-ins, one table entry each. Arguments are
// read by the readers in context/plugin_calls; the window only carries out what they ask.
#include <nlohmann/json.hpp>

#include "context/access_control.hpp"
#include "framework/plugins.hpp"

namespace quibex {

namespace {

// The JSON reply of commands that succeed without a result.
constexpr const char* kNull = "null";

// Quotes and escapes a string as JSON text, so a"b becomes "a\"b". Invalid UTF-8 is replaced, as
// the default handler would throw.
std::string json_text(const std::string& value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes the first configured window, so the configuration must hold at least one.
const std::string& window_label(const PluginHost& host) {
  return host.context().config.windows.front().label;
}

// event: the page's listeners and the events it sends itself.

void listen(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  // The pattern of the handlers here: parse the arguments, answer a parse error at once and touch
  // the host only with a valid request.
  auto request = parse_listen(args);
  if (!request) return reply(std::unexpected(request.error()));
  // The event id is sent as a bare JSON number; the page passes it back to unlisten.
  reply(std::to_string(host.listen(std::move(request->event), request->handler)));
}

void unlisten(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  auto request = parse_unlisten(args);
  if (!request) return reply(std::unexpected(request.error()));
  host.unlisten(request->event_id);
  reply(std::string(kNull));
}

// Shared end of emit and emit_to, which differ only in how they parse. A valid request whose
// `deliver` is false reaches no listener but still succeeds with null.
void deliver(PluginHost& host, const std::expected<EmitRequest, std::string>& request,
             CommandReply& reply) {
  if (!request) return reply(std::unexpected(request.error()));
  if (request->deliver) host.deliver(request->event, request->payload_json);
  reply(std::string(kNull));
}

void emit(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  deliver(host, parse_emit(args), reply);
}

void emit_to(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  // The window's label lets the parser work out whether the event's target is this window.
  deliver(host, parse_emit_to(args, window_label(host)), reply);
}

// Pairs each command name with its handler; a new command needs an entry here as well as its
// function.
constexpr PluginCommand kEvent[] = {
    {"emit", emit}, {"emit_to", emit_to}, {"listen", listen}, {"unlisten", unlisten}};

// dialog

void open_dialog(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  auto options = parse_open_dialog(args);
  if (!options) return reply(std::unexpected(options.error()));
  // Read before the options are moved into the host, because the reply's form depends on it.
  bool multiple = options->multiple;
  // The callback keeps its own copy of `reply`, since the user may answer long after this function
  // has returned.
  host.open_dialog(std::move(*options), [reply, multiple](DialogResult result) {
    if (!result) return reply(std::unexpected(result.error()));
    reply(open_dialog_reply(*result, multiple));
  });
}

void save_dialog(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  auto options = parse_save_dialog(args);
  if (!options) return reply(std::unexpected(options.error()));
  host.save_dialog(std::move(*options), [reply](DialogResult result) {
    if (!result) return reply(std::unexpected(result.error()));
    // A save dialog yields at most one path, so the reply takes the single form and never the list
    // form.
    reply(open_dialog_reply(*result, false));
  });
}

void message_dialog(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  auto request = parse_message_dialog(args);
  if (!request) return reply(std::unexpected(request.error()));
  // The reply is handed over whole; the host answers it, so nothing may be sent from here
  // afterwards.
  host.show_message(std::move(*request), std::move(reply));
}

constexpr PluginCommand kDialog[] = {
    {"message", message_dialog}, {"open", open_dialog}, {"save", save_dialog}};

// opener: only the URL patterns of its scope, and folders of existing paths.

void open_url(PluginHost& host, std::string_view, std::string_view args, CommandReply reply) {
  // Stands in when the access list has no "opener" entry, so the check always has a scope to work
  // with. It is static so that the scope is chosen by reference, without a copy.
  static const AccessScope kNone;
  const auto& scopes = host.context().access_list.global_scopes;
  auto scope = scopes.find("opener");
  auto url = check_open_url(scope != scopes.end() ? scope->second : kNone, args);
  if (!url) return reply(std::unexpected(url.error()));
  // Opens the address returned by the check, not the raw arguments; a refused one has already been
  // answered above.
  auto opened = host.open_with_system(*url);
  if (!opened) return reply(std::unexpected(opened.error()));
  reply(std::string(kNull));
}

// Opens the folder that reveal_item_folder() derives from the arguments, and answers with its
// error when there is none.
void reveal_item_in_dir(PluginHost& host, std::string_view, std::string_view args,
                        CommandReply reply) {
  auto folder = reveal_item_folder(args);
  if (!folder) return reply(std::unexpected(folder.error()));
  auto opened = host.open_with_system(folder->string());
  if (!opened) return reply(std::unexpected(opened.error()));
  reply(std::string(kNull));
}

constexpr PluginCommand kOpener[] = {{"open_url", open_url},
                                     {"reveal_item_in_dir", reveal_item_in_dir}};

// app: the program's identity from its context. The other app commands have no meaning here.

void app_name(PluginHost& host, std::string_view, std::string_view, CommandReply reply) {
  reply(json_text(host.context().package.name));
}

void app_version(PluginHost& host, std::string_view, std::string_view, CommandReply reply) {
  // The version is formatted as text first, so the page receives a JSON string and not an object.
  reply(json_text(format_semver(host.context().package.version)));
}

void app_identifier(PluginHost& host, std::string_view, std::string_view, CommandReply reply) {
  reply(json_text(host.context().config.identifier));
}

void app_toolkit_version(PluginHost& host, std::string_view, std::string_view, CommandReply reply) {
  reply(json_text(host.toolkit_version()));
}

constexpr PluginCommand kApp[] = {{"identifier", app_identifier},
                                  {"name", app_name},
                                  {"toolkit_version", app_toolkit_version},
                                  {"version", app_version}};

// fs: the program grants the plug-in an empty scope, so every path is refused and no file
// operation exists behind it.

void refuse_path(PluginHost&, std::string_view command, std::string_view args, CommandReply reply) {
  // Serves seven commands: the command name is passed along so that the refusal can depend on
  // which one was called.
  reply(std::unexpected(fs_path_refusal(command, args)));
}

void read_lines_next(PluginHost&, std::string_view, std::string_view, CommandReply reply) {
  // Reading on needs a file opened by read_text_file_lines, which the scope never allows.
  reply(std::unexpected(std::string("Unknown resource: no file was opened for reading by lines")));
}

// Only the "next" command has a handler of its own, because it continues an earlier read and so
// fails for another reason than a refused path.
constexpr PluginCommand kFs[] = {{"exists", refuse_path},
                                 {"mkdir", refuse_path},
                                 {"read_dir", refuse_path},
                                 {"read_file", refuse_path},
                                 {"read_text_file", refuse_path},
                                 {"read_text_file_lines", refuse_path},
                                 {"read_text_file_lines_next", read_lines_next},
                                 {"write_text_file", refuse_path}};

// Maps each namespace to its commands. A table that is not listed here cannot be found through
// plugin_tables().
constexpr PluginTable kTables[] = {
    {"app", kApp}, {"event", kEvent}, {"dialog", kDialog}, {"fs", kFs}, {"opener", kOpener}};

}  // namespace

// The span refers to constant tables with static storage, so callers may keep it for the life of
// the program.
std::span<const PluginTable> plugin_tables() {
  return kTables;
}

}  // namespace quibex
