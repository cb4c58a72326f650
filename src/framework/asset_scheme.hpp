#pragma once

#include <webkit2/webkit2.h>

#include "context/app_context.hpp"

namespace quibex {

// Serves the embedded front end under `scheme`; HTML responses carry the content-security policy.
void register_asset_scheme(WebKitWebContext* web_context, const char* scheme,
                           const AppContext& context);

}  // namespace quibex
