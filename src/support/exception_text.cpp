/*
 * Rethrows the held exception so that the catch clauses can sort it by type.
 */
#include "support/exception_text.hpp"

namespace quibex {

std::optional<std::string> exception_what(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quibex
