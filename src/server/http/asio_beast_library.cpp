// The compiled part of Asio (with its SSL layer) and Beast, built once here:
// every other file of the server includes their headers with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION set,
// so their templates' non-template code is not compiled again per file.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
