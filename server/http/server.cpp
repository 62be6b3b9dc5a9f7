#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
        iocs(MakeContexts(IoThreads())),
        acceptor(*iocs.front()),
        retry(*iocs.front()),
        sweeper(*iocs.front()) {
    for (auto& ioc : iocs) {
      guards.emplace_back(ioc->get_executor());
      // A context makes its descriptors (epoll, wake-up, timer) when first used; make them now,
      // so that the server's count of open descriptors does not grow with its first connections.
      warm.emplace_back(*ioc);
    }
  }

  // One io_context per I/O thread, as a thread pool sharing one would hand every completion
  // through a shared queue and wake threads for it; a connection stays on the context it was
  // accepted for.
  static std::vector<std::unique_ptr<net::io_context>> MakeContexts(unsigned n) {
    std::vector<std::unique_ptr<net::io_context>> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }

  // Time-outs are checked a few times within the shortest one, and at least once a second.
  std::chrono::milliseconds SweepEvery() const {
    const auto& o = state.options;
    auto shortest = std::min(
        {o.header_timeout, o.io_timeout, std::chrono::milliseconds(std::chrono::seconds(1))});
    return std::max(shortest / 4, std::chrono::milliseconds(5));
  }

  void Sweep() {
    sweeper.expires_after(SweepEvery());
    sweeper.async_wait([this](boost::system::error_code ec) {
      if (ec || state.stopping) return;
      const int64_t now = detail::NowNanos();
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (detail::Session* s : state.sessions) s->ExpireIfDue(now);
      }
      Sweep();
    });
  }

  net::io_context& NextContext() { return *iocs[next_context++ % iocs.size()]; }

  unsigned IoThreads() const {
    unsigned n = state.options.io_threads;
    if (n == 0) n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
  }

  void DoAccept() {
    // Each context has one thread, so a connection bound to it needs no strand: every handler
    // of the connection runs on that thread, one after another.
    acceptor.async_accept(NextContext(), [this](boost::system::error_code ec, tcp::socket socket) {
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
      // The connection is set up on its own I/O thread, so that what it allocates comes from
      // that thread's heap rather than the accepting one's, where connections of different
      // threads would lie side by side and share cache lines.
      net::post(socket.get_executor(), [state = &state, socket = std::move(socket)]() mutable {
        if (state->stopping) return;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<detail::Session>(std::move(socket), state)->Start();
      });
      DoAccept();
    });
  }

  // Declared first: sessions still queued in the io_contexts refer to it while they are destroyed.
  detail::ServerState state;
  std::vector<std::unique_ptr<net::io_context>> iocs;
  // Keep each context running while it has no connection.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  net::steady_timer sweeper;
  std::vector<net::steady_timer> warm;  // one idle timer per context, see the constructor
  size_t next_context = 0;              // used by the accept handler only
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
  if (colon == std::string::npos)
    return model::Error::Plain("listen tcp " + address + ": missing port");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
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
  impl_->Sweep();
  for (auto& ioc : impl_->iocs) impl_->threads.emplace_back([ioc = ioc.get()] { ioc->run(); });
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
  net::post(*m.iocs.front(), [&m] {
    boost::system::error_code ignored;
    m.acceptor.close(ignored);
    m.retry.cancel();
    m.sweeper.cancel();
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
  for (auto& ioc : m.iocs) ioc->stop();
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
