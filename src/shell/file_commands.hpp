#pragma once

// File and folder commands, and the legal-documents command. Each returns its reply as JSON text
// (see shell/shell_records.hpp and app/plain_replies.hpp) or one error text for the user.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/command_entry.hpp"

namespace quibex {

class WrittenPaths;

// list_files and stat_files.
struct PathListArgs {
  std::vector<std::string> paths;
  static PathListArgs read(ArgReader& a) { return {a.strings("paths")}; }
};
// read_text_file and open_folder.
struct PathArgs {
  std::string path;
  static PathArgs read(ArgReader& a) { return {a.string("path")}; }
};

// Reply: the picked path (text) or null.
boost::asio::awaitable<CommandResult> pick_file(AppHandle& app);
boost::asio::awaitable<CommandResult> pick_folder(AppHandle& app);
// Reply: array of texts.
boost::asio::awaitable<CommandResult> list_files(AppHandle& app, PathListArgs args);
// Reply: array of FileInfo.
boost::asio::awaitable<CommandResult> stat_files(AppHandle& app, PathListArgs args);
// Reply: text.
boost::asio::awaitable<CommandResult> read_text_file(AppHandle& app, PathArgs args,
                                                     std::shared_ptr<WrittenPaths> written);
// Reply: null.
boost::asio::awaitable<CommandResult> open_folder(AppHandle& app, PathArgs args);
// Runs at once on the dispatching thread. Reply: LegalDocuments.
CommandResult get_legal_documents(AppHandle& app);

// The shell's own commands.
std::span<const CommandEntry> shell_commands();

}  // namespace quibex
