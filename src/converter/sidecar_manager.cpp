#include "converter/sidecar_manager.hpp"

namespace quibex {

asio::awaitable<void> SidecarManager::stop() {
  std::unique_ptr<SidecarProcess> taken;
  {
    auto guard = co_await process_mutex_.scoped_lock();
    taken = std::move(process_);
  }
  if (taken) {
    boost::system::error_code ec;
    taken->child.terminate(ec);  // errors ignored: the process may have ended already
    taken.reset();               // reaps the child
  }
}

asio::awaitable<void> SidecarManager::adopt(std::unique_ptr<SidecarProcess> process) {
  auto guard = co_await process_mutex_.scoped_lock();
  process_ = std::move(process);
}

}  // namespace quibex
