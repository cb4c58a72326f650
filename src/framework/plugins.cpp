/*
 * Serves plug-in calls by looking up a function under a combined namespace and command key. The
 * constructor enters the framework's own namespaces and add() enters one plug-in at a time; both
 * go through the same table copy. A call finds nothing until its namespace has been entered, so
 * plug-ins must be added first.
 */
#include "framework/plugins.hpp"

#include <algorithm>

#include "context/access_control.hpp"

namespace quibex {

namespace {

constexpr std::string_view kFrameworkNamespaces[] = {"app", "event"};

const PluginTable* find_table(std::string_view plugin) {
  auto tables = plugin_tables();
  auto it = std::find_if(tables.begin(), tables.end(),
                         [&](const PluginTable& t) { return t.plugin == plugin; });
  // The pointer refers to the table behind the span, not to the local span, so it stays usable
  // after the return.
  return it != tables.end() ? &*it : nullptr;
}

std::string key(std::string_view plugin, std::string_view command) {
  std::string k(plugin);
  k += '|';
  k += command;
  return k;
}

}  // namespace

PluginRouter::PluginRouter() {
  // The dereference needs plugin_tables() to list both names.
  for (auto name : kFrameworkNamespaces) add_table(*find_table(name));
}

void PluginRouter::add_table(const PluginTable& table) {
  plugins_.emplace_back(table.plugin);
  for (const auto& command : table.commands)
    runners_[key(table.plugin, command.name)] = command.run;
}

std::expected<void, std::string> PluginRouter::add(std::string_view plugin) {
  const PluginTable* table = find_table(plugin);
  // The framework's own names have tables too, yet are refused here: add("event") fails as an
  // unknown plug-in.
  if (table == nullptr || std::ranges::count(kFrameworkNamespaces, plugin) > 0)
    return std::unexpected("unknown plug-in '" + std::string(plugin) + "'");
  if (has(plugin)) return std::unexpected("plug-in '" + std::string(plugin) + "' added twice");
  add_table(*table);
  return {};
}

bool PluginRouter::has(std::string_view plugin) const {
  return std::ranges::find(plugins_, plugin) != plugins_.end();
}

void PluginRouter::run(PluginHost& host, std::string_view plugin, std::string_view command,
                       std::string_view args_json, CommandReply reply) const {
  auto runner = runners_.find(key(plugin, command));
  if (runner == runners_.end()) return reply(std::unexpected(command_not_found(command)));
  runner->second(host, command, args_json, std::move(reply));
}

}  // namespace quibex
