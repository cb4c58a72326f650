// Boost.Process v2 of Boost 1.81 is header-only except for one definition its headers never
// include: process_environment::on_setup. It is not inline, so it is compiled here, once.
#include "support/process.hpp"

#include <boost/process/v2/impl/environment.ipp>
