// Boost.Beast's non-template code, compiled once for the whole build
// (BOOST_BEAST_SEPARATE_COMPILATION, see asio.cpp).
#include <boost/beast/src.hpp>
