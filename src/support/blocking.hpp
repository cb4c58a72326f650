#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quibex {

namespace asio = boost::asio;

// What a call gave: its value, or the exception it threw. For handing a call's result from the
// thread that ran it to the task that waits for it.
template <typename T>
struct CallOutcome {
  std::exception_ptr error;
  std::optional<T> value;
};

template <typename T, typename Call>
CallOutcome<T> run_and_catch(Call& call) {
  CallOutcome<T> outcome;
  try {
    outcome.value.emplace(call());
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

// Runs the blocking `call` on `pool` (the runtime's blocking pool) and gives its result to the
// awaiting task, which resumes on its own executor. The task's worker is free meanwhile, so a
// call that never returns holds a pool thread, never a worker. An exception from `call` is
// rethrown in the task.
//
// Pass a named callable (`auto load = [...] {...}; co_await run_blocking(pool, std::move(load));`):
// g++ 12 destroys the captures of a lambda written inside the co_await expression twice.
template <typename Call>
asio::awaitable<std::invoke_result_t<Call&>> run_blocking(asio::any_io_executor pool, Call call) {
  using Result = std::invoke_result_t<Call&>;
  static_assert(!std::is_void_v<Result>, "run_blocking gives the call's result");
  std::optional<Result> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::exception_ptr, std::optional<Result>)>(
          // The pool travels as an argument, not a capture: g++ 12 destroys this lambda's
          // captures twice, and an executor such as a strand owns what it refers to.
          [](auto handler, asio::any_io_executor pool, Call call) {
            auto work = asio::make_work_guard(handler);
            asio::post(pool, [handler = std::move(handler), work = std::move(work),
                              call = std::move(call)]() mutable {
              CallOutcome<Result> got = run_and_catch<Result>(call);
              asio::dispatch(work.get_executor(),
                             [handler = std::move(handler), got = std::move(got)]() mutable {
                               std::move(handler)(got.error, std::move(got.value));
                             });
            });
          },
          asio::use_awaitable, std::move(pool), std::move(call));
  co_return std::move(*result);
}

}  // namespace quibex
