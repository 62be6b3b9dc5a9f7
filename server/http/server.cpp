#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <thread>

#include "server/http/detail/session.h"
#include "server/http/engine.h"
#include "server/lib/logger/logger.h"

namespace http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Server::Impl {
  Impl(const Engine& engine, Options options)
      : state(engine, std::move(options)),
        ioc(static_cast<int>(IoThreads())),
        acceptor(ioc),
        retry(ioc) {}

  unsigned IoThreads() const {
    unsigned n = state.options.io_threads;
    if (n == 0) n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
  }

  void DoAccept() {
    acceptor.async_accept(net::make_strand(ioc), [this](boost::system::error_code ec,
                                                        tcp::socket socket) {
      if (state.stopping || ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        logger::Error("Http accept error:", ec.message());
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](boost::system::error_code e) {
          if (!e && !state.stopping) DoAccept();
        });
        return;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<detail::Session>(std::move(socket), &state)->Start();
      DoAccept();
    });
  }

  // Declared first: sessions still queued in the io_context refer to it while it is destroyed.
  detail::ServerState state;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  std::vector<std::thread> threads;

  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;  // guarded by mutex
  bool stopped = false;  // guarded by mutex
};

Server::Server(const Engine& engine, Options options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

Server::~Server() { Shutdown(); }

model::Error Server::Listen(const std::string& address) {
  auto fail = [&](const char* op, const boost::system::error_code& ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return model::Error::Plain("listen tcp " + address + ": " + op + ": " + ec.message());
  };
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return model::Error::Plain("listen tcp " + address + ": missing port");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  if (host == "localhost") host = "127.0.0.1";
  unsigned long port = 0;
  try {
    size_t used = 0;
    port = std::stoul(address.substr(colon + 1), &used);
    if (used != address.size() - colon - 1 || port > 65535) throw std::out_of_range("port");
  } catch (const std::exception&) {
    return model::Error::Plain("listen tcp " + address + ": invalid port");
  }
  boost::system::error_code ec;
  net::ip::address ip = net::ip::make_address(host, ec);
  if (ec) return fail("lookup", ec);
  tcp::endpoint ep(ip, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (ec) return fail("socket", ec);
  a.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return fail("setsockopt", ec);
  a.bind(ep, ec);
  if (ec) return fail("bind", ec);
  a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

uint16_t Server::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->started || impl_->stopped) return;
    impl_->started = true;
  }
  impl_->DoAccept();
  for (unsigned i = 0; i < impl_->IoThreads(); ++i)
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

void Server::Wait() {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->cv.wait(lock, [this] { return impl_->stopped; });
}

void Server::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  Impl& m = *impl_;
  m.state.stopping = true;
  net::post(m.ioc, [&m] {
    boost::system::error_code ignored;
    m.acceptor.close(ignored);
    m.retry.cancel();
  });
  // Close every connection so reads that handlers wait on end; then let the handlers finish
  // while the I/O threads still run.
  std::vector<std::shared_ptr<detail::Session>> open;
  {
    std::lock_guard<std::mutex> lock(m.state.mutex);
    for (detail::Session* s : m.state.sessions)
      if (auto p = s->weak_from_this().lock()) open.push_back(std::move(p));
  }
  for (auto& s : open) s->Close();
  open.clear();
  m.state.pool.Stop();
  m.ioc.stop();
  for (std::thread& t : m.threads) t.join();
  m.threads.clear();
  m.cv.notify_all();
}

model::Error Run(const Engine& engine, const std::string& address, Options options) {
  Server server(engine, std::move(options));
  model::Error err = server.Listen(address);
  if (err) return err;
  server.Start();
  server.Wait();
  return {};
}

}  // namespace http
