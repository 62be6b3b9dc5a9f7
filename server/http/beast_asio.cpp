// Beast and Asio are compiled once, here; everything else includes only their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
