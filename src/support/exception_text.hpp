#pragma once

// The text of a caught exception, for the callers that turn a fault into a message.

#include <exception>
#include <optional>
#include <string>

namespace quibex {

// what() of the std::exception `error` holds; nothing for an exception of any other type.
// `error` must hold an exception.
std::optional<std::string> exception_what(const std::exception_ptr& error);

}  // namespace quibex
