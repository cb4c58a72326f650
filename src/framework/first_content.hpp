#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quibex {

// For start-up measurements: once the page first shows the drop zone (and the frame holding it
// has been drawn), writes the monotonic clock's reading in seconds to `file`. The page itself is
// left as it is; a script of the view watches it.
void report_first_content(WebKitUserContentManager* content, const std::string& file);

}  // namespace quibex
