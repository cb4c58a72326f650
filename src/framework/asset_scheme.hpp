#pragma once

#include <webkit2/webkit2.h>

#include "context/app_context.hpp"

namespace quibex {

// Serves the embedded front end under `scheme`: paths resolved with their fallbacks, files sent
// decompressed with their media type, pages with their content-security policy header.
void register_asset_scheme(WebKitWebContext* web_context, const char* scheme,
                           const AppContext& context);

}  // namespace quibex
