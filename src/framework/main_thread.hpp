#pragma once

#include <functional>

namespace quibex {

// Runs `fn` on the GTK main thread: queued from any other thread, at once when already there.
void run_on_main_thread(std::function<void()> fn);

}  // namespace quibex
