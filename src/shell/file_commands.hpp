#pragma once

// File and folder commands, and the legal-documents command. Each returns its reply as JSON text
// (see shell/record_writers.hpp) or one error text for the user. The dispatcher has read and
// checked the arguments already.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace quibex {

class WrittenPaths;

// Reply: the picked path (text) or null.
boost::asio::awaitable<CommandResult> pick_file(AppHandle& app);
boost::asio::awaitable<CommandResult> pick_folder(AppHandle& app);
// Reply: array of texts.
boost::asio::awaitable<CommandResult> list_files(std::vector<std::string> paths);
// Reply: array of FileInfo.
boost::asio::awaitable<CommandResult> stat_files(AppHandle& app, std::vector<std::string> paths);
// Reply: text.
boost::asio::awaitable<CommandResult> read_text_file(AppHandle& app, std::string path,
                                                     std::shared_ptr<WrittenPaths> written);
// Reply: null.
boost::asio::awaitable<CommandResult> open_folder(AppHandle& app, std::string path);
// Runs inside the dispatcher, on the calling thread. Reply: LegalDocuments.
CommandResult get_legal_documents(AppHandle& app);

}  // namespace quibex
