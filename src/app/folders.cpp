/*
 * Looks the two folders up independently, so one failing leaves the other usable.
 */
#include "app/folders.hpp"

#include "platform/paths.hpp"

namespace quibex {

AppFolders process_folders(std::string_view identifier) {
  return AppFolders{.app_data = platform::app_data_dir(identifier),
                    .resources = platform::resource_dir()};
}

}  // namespace quibex
