#pragma once

// Saving one converted result: a Markdown file chosen in a save dialog (with the source's
// pictures copied beside it), or a knowledge package folder created in a folder the user picks.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"
#include "app/dialogs.hpp"

namespace quibex {

class AppHandle;
class WrittenPaths;
struct SaveMarkdownArgs;

// "Save as Markdown", one filter "Markdown" for md, the suggested name proposed as it is.
SaveDialogOptions markdown_save_dialog_options(std::string suggested_name);

// The package's name: the suggested file name's stem, or "output" when it has none.
std::string package_stem(std::string_view suggested_name);

// Reply: true when saved, false when the user cancelled the dialog. A source path holding a NUL
// names no file: the save then has no source to take pictures from. What was written is recorded
// in `written` (the Markdown file; for a package its folder and five files), so that it can be
// read back; copied pictures are not.
boost::asio::awaitable<CommandResult> save_markdown(AppHandle& app, SaveMarkdownArgs args,
                                                    std::shared_ptr<WrittenPaths> written);

}  // namespace quibex
