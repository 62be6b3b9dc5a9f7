// What a connection handed over by Context::Upgrade carries (WebSocket endpoints include this).
#ifndef SERVER_HTTP_UPGRADE_H_
#define SERVER_HTTP_UPGRADE_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <functional>
#include <memory>

namespace http {

// The end of an upgraded request. The request logger hangs its line on it: the line is written
// when the last copy goes, with `status` (101 unless the endpoint refused the handshake with
// another answer), so the line tells how long the connection lasted.
struct UpgradeEnd {
  int status = 101;
  std::function<void(int status)> on_end;

  UpgradeEnd() = default;
  UpgradeEnd(const UpgradeEnd&) = delete;
  UpgradeEnd& operator=(const UpgradeEnd&) = delete;
  ~UpgradeEnd() {
    try {
      if (on_end) on_end(status);
    } catch (...) {
    }
  }
};

struct Upgraded {
  boost::beast::tcp_stream stream;  // bound to the connection's I/O thread; no time-out set
  boost::beast::http::request<boost::beast::http::empty_body> request;
  boost::beast::flat_buffer buffer;  // bytes read past the request, if any
  std::shared_ptr<UpgradeEnd> end;   // keep while the connection is served; may be null
};

}  // namespace http

#endif  // SERVER_HTTP_UPGRADE_H_
