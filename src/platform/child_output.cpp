/*
 * Drains a child's two output pipes in one poll loop on the calling thread, until both have ended
 * or poll itself fails.
 */
#include "platform/child_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quibex::platform {

std::expected<void, std::string> read_child_output(UniqueFd out, UniqueFd err,
                                                   const OutputFn& on_out, const OutputFn& on_err) {
  UniqueFd* fds[2] = {&out, &err};
  const OutputFn* handlers[2] = {&on_out, &on_err};
  std::optional<std::string> first_error;
  char buffer[8192];

  for (;;) {
    pollfd waiting[2];
    int open = 0;
    for (int i = 0; i < 2; ++i) {
      // A negative descriptor is skipped by poll: a stream that has ended.
      waiting[i] = pollfd{fds[i]->get(), POLLIN, 0};
      if (*fds[i]) ++open;
    }
    if (open == 0) break;
    const int ready = ::poll(waiting, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!first_error) first_error = std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are reported without being asked for, possibly without POLLIN, so
      // anything nonzero leads to a read, which tells data, end and error apart.
      if (!*fds[i] || waiting[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        // The view points into a buffer that the next read of either stream overwrites, so a
        // handler must copy what it keeps.
        if (*handlers[i]) (*handlers[i])(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      // Neither error ends the stream; it stays open and is polled again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && !first_error) first_error = std::strerror(errno);
      fds[i]->reset();  // the end of the stream, or a read error: nothing more comes from it
    }
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return {};
}

}  // namespace quibex::platform
