#pragma once

#include "context/app_context.hpp"

namespace quibex {

// The 32 × 32 RGBA icon every window shows; the pixels live in read-only program data.
WindowIcon default_window_icon();

}  // namespace quibex
