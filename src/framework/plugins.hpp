#pragma once

// The framework's own command namespaces and its plug-ins, each declaring its commands by name in
// one table, and the router that serves the calls that the access-control list has admitted.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/dialogs.hpp"
#include "context/app_context.hpp"
#include "context/plugin_calls.hpp"

namespace quibex {

// What the plug-in commands use of the window. The window implements it on the GTK thread, where
// every plug-in command runs.
class PluginHost {
 public:
  virtual ~PluginHost() = default;

  virtual const AppContext& context() const = 0;
  // The web engine's version, "major.minor.micro".
  virtual std::string toolkit_version() const = 0;

  // The page's event listeners; an id names one registration.
  virtual std::uint64_t listen(std::string event, std::uint64_t handler) = 0;
  virtual void unlisten(std::uint64_t event_id) = 0;
  virtual void deliver(const std::string& event, const std::string& payload_json) = 0;

  virtual void open_dialog(OpenDialogOptions options, DialogCallback done) = 0;
  virtual void save_dialog(SaveDialogOptions options, DialogCallback done) = 0;
  virtual void show_message(MessageRequest request, CommandReply reply) = 0;
  virtual std::expected<void, std::string> open_with_system(std::string_view path_or_url) = 0;
};

// One command of a plug-in: its name and what serves it. `command` is the name the call used.
using PluginRunner = void (*)(PluginHost& host, std::string_view command,
                              std::string_view args_json, CommandReply reply);
struct PluginCommand {
  std::string_view name;
  PluginRunner run = nullptr;
};
struct PluginTable {
  std::string_view plugin;
  std::span<const PluginCommand> commands;
};

// Every namespace the window can serve: the framework's own "app" and "event", and the plug-ins
// "dialog", "fs" and "opener".
std::span<const PluginTable> plugin_tables();

// The commands of the framework's own namespaces and of the plug-ins added, looked up by name.
class PluginRouter {
 public:
  PluginRouter();  // with the framework's own namespaces

  // Adds a plug-in by name. Fails for a name that is not a plug-in, or one added already.
  std::expected<void, std::string> add(std::string_view plugin);
  bool has(std::string_view plugin) const;

  // Serves one admitted call. A command that the namespace does not have, or a plug-in that was
  // not added, ends with "Command {command} not found".
  void run(PluginHost& host, std::string_view plugin, std::string_view command,
           std::string_view args_json, CommandReply reply) const;

 private:
  void add_table(const PluginTable& table);
  std::vector<std::string> plugins_;
  std::map<std::string, PluginRunner, std::less<>> runners_;  // by "<plugin>|<command>"
};

}  // namespace quibex
