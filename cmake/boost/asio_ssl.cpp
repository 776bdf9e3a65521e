// Boost.Asio's TLS streams, non-template code (see asio.cpp). A source of its
// own, so that only programs that use TLS pull it in.
#include <boost/asio/ssl/impl/src.hpp>
