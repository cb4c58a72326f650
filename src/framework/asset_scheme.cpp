#include "framework/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

namespace quibex {

namespace {

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
  for (const auto& file : assets.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(*context->assets, path);
  if (asset == nullptr) asset = find_asset(*context->assets, "/index.html");
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->contents.data(),
                                                             static_cast<gssize>(asset->contents.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->contents.size()));
  bool html = asset->path.ends_with(".html");
  webkit_uri_scheme_response_set_content_type(response, html ? "text/html" : "application/octet-stream");
  if (html) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context->config.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const char* scheme,
                           const AppContext& context) {
  webkit_web_context_register_uri_scheme(web_context, scheme, serve,
                                         const_cast<AppContext*>(&context), nullptr);
}

}  // namespace quibex
