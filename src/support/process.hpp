#pragma once

// Boost.Process v2 as shipped with Boost 1.81 leans on headers it does not include itself.
#include <type_traits>
#include <boost/optional.hpp>
#include <boost/io/quoted.hpp>
namespace boost::process::v2 {
using std::conditional;
using std::decay;
using std::enable_if;
using std::is_constructible;
using std::is_convertible;
using std::is_same;
using std::remove_pointer;
}  // namespace boost::process::v2
#include <boost/process/v2.hpp>

namespace quibex {
namespace bp2 = boost::process::v2;
}
