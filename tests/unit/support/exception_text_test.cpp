/*
 * Checks that exception_what gives the what() text, even an empty one, of an exception derived
 * from std::exception, and nullopt for a thrown value of another kind, such as an int or a
 * std::string.
 */
#include "support/exception_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace quibex {
namespace {

template <typename E>
std::exception_ptr thrown(E value) {
  // Throwing the value and catching it at once yields an exception_ptr without the exception
  // leaving this function.
  try {
    throw value;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(ExceptionText, WhatOfAStandardExceptionOnly) {
  const std::pair<std::exception_ptr, std::optional<std::string>> cases[] = {
      {thrown(std::runtime_error("boom")), "boom"},
      {thrown(std::out_of_range("")), ""},
      {thrown(
           std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "open")),
       "open: No such file or directory"},
      {thrown(42), std::nullopt},
      {thrown(std::string("not an exception class")), std::nullopt},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(exception_what(error), text);
}

}  // namespace
}  // namespace quibex
