#include "framework/system_opener.hpp"

#include <gio/gio.h>

namespace quibex {

std::expected<void, std::string> open_with_system_handler(std::string_view path_or_url) {
  // A URL goes to the handler of its scheme; anything else is a local path.
  std::string target(path_or_url);
  std::string uri;
  if (g_uri_peek_scheme(target.c_str()) != nullptr) {
    uri = target;
  } else {
    GFile* file = g_file_new_for_path(target.c_str());
    char* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace quibex
