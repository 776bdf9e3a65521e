// Boost.Asio's non-template code, compiled once for the whole build
// (BOOST_ASIO_SEPARATE_COMPILATION, set for every target in
// cmake/VeltoDependencies.cmake) instead of inline in every translation unit
// that includes Asio.
#include <boost/asio/impl/src.hpp>
