/*
 * Sets the ignore disposition through sigaction, with no flags and nothing blocked, for each
 * listed signal.
 */
#include "platform/process_signals.hpp"

namespace quibex::platform {

void ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : kIgnoredWriteSignals) ::sigaction(signal_number, &ignore, nullptr);
}

}  // namespace quibex::platform
