/*
 * Answers WebKit's requests for one URI scheme from the embedded assets. Registration hands WebKit
 * a bare pointer to the AppContext, which comes back to serve with each request, so the context
 * must outlive its use by the web context. serve finishes a request once, either with a not-found
 * error or with a streamed response.
 */
#include "framework/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "context/embedded_assets.hpp"

namespace quibex {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto response = context->assets == nullptr
                      ? std::nullopt
                      : serve_asset(*context->assets, context->config.content_security_policy,
                                    raw_path != nullptr ? raw_path : "", random_nonce);
  if (!response) {
    g_debug("asset not found: %s", raw_path != nullptr ? raw_path : "");
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s",
                                raw_path != nullptr ? raw_path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The body moves to the heap because WebKit may read the stream after serve has returned. The
  // GBytes points into the vector without copying and deletes it when the last reference goes.
  auto* body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  webkit_uri_scheme_response_set_content_type(reply, response->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->mime_type.c_str());
  if (response->policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // The request keeps the reply, the reply the stream, and the stream the bytes, so only the
  // references made here are dropped.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const char* scheme,
                           const AppContext& context) {
  // The cast only fits the pointer into gpointer; serve reads it back as const. No destroy
  // function is given, so the context stays the caller's.
  webkit_web_context_register_uri_scheme(web_context, scheme, serve,
                                         const_cast<AppContext*>(&context), nullptr);
}

}  // namespace quibex
