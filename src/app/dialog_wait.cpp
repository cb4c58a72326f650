/*
 * Lets a coroutine await a native dialog that reports through a callback. The public functions
 * wrap the application's open or save call, and wait_for_dialog suspends the caller until the
 * callback delivers the result, then resumes it on its own executor.
 */
#include "app/dialog_wait.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace quibex {

namespace asio = boost::asio;

namespace {

// `show(options, callback)` opens the dialog; its callback may come from any thread.
template <typename Options, typename Show>
asio::awaitable<DialogResult> wait_for_dialog(Options options, Show show) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(DialogResult)>(
      [show](auto handler, Options options) {
        using Handler = decltype(handler);
        // The awaitable's handler can only be moved; sharing it gives a callback that can be
        // copied.
        auto shared = std::make_shared<Handler>(std::move(handler));
        show(std::move(options), [shared](DialogResult result) {
          // Posting matters because the callback may run on the UI thread: calling the handler
          // directly would continue the coroutine there.
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            (*shared)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(options));
}

}  // namespace

asio::awaitable<DialogResult> show_open_dialog(AppHandle& app, OpenDialogOptions options) {
  // Captures the application by reference, so it must still exist when the awaitable runs.
  auto show = [&app](OpenDialogOptions o, DialogCallback done) {
    app.open_dialog(std::move(o), std::move(done));
  };
  co_return co_await wait_for_dialog(std::move(options), show);
}

asio::awaitable<DialogResult> show_save_dialog(AppHandle& app, SaveDialogOptions options) {
  auto show = [&app](SaveDialogOptions o, DialogCallback done) {
    app.save_dialog(std::move(o), std::move(done));
  };
  co_return co_await wait_for_dialog(std::move(options), show);
}

}  // namespace quibex
