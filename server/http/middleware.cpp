/*
 * Wraps the handler chain in request logging and exception recovery. Both handlers call c.Next()
 * to run the rest of the chain and act once it returns or throws. With Logger outside, Recovery
 * has already turned an exception into an answer when Logger reads the status; the other way
 * round, the exception would skip the log line.
 */
#include "server/http/middleware.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "server/http/detail/strings.h"
#include "server/http/form.h"
#include "server/http/upgrade.h"
#include "server/lib/logger/logger.h"

namespace http {

namespace {

// Judges by the exception's text in any letter case, so "write: Broken pipe" matches.
bool IsBrokenConnection(std::string_view what) {
  std::string lower = detail::ToLower(what);
  return lower.find("broken pipe") != std::string::npos ||
         lower.find("connection reset by peer") != std::string::npos;
}

// The report goes to stderr only; session cookies and credentials stay out of it.
void Report(const Context& c, std::string_view what) {
  std::string text = "[Recovery] panic recovered:\n" + c.Method() + " " +
                     LoggedPath(c.RawPath(), c.RawQuery()) + " " + c.Proto() + "\n";
  for (const auto& [name, value] : c.Headers()) {
    bool secret = detail::EqualFold(name, "Cookie") || detail::EqualFold(name, "Authorization");
    text += name + ": " + (secret ? std::string("*") : value) + "\n";
  }
  text += std::string(what) + "\n";
  // One call for the whole text keeps reports from several threads from mixing line by line.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Recover(Context& c, std::string_view what) {
  // The peer is gone, so the chain is stopped with neither a report nor an answer.
  if (IsBrokenConnection(what)) {
    c.CloseConnection();
    c.Abort();
    return;
  }
  Report(c, what);
  // Whatever the handler had put together before failing is not sent.
  c.ResetAnswer();
  c.AbortWithStatus(500);
}

}  // namespace

std::string LoggedPath(std::string_view raw_path, std::string_view raw_query) {
  std::string out(raw_path);
  std::string kept;
  bool first = true;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    std::string name;
    // The name is decoded before it is compared, so "%73ession=x" is dropped too; a name that does
    // not decode is kept. "a=1&session=x&b=2" becomes "a=1&b=2".
    if (Unescape(pair.substr(0, pair.find('=')), true, &name) && name == "session") continue;
    if (!first) kept.push_back('&');
    kept.append(pair);
    first = false;
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

namespace {

void LogRequestLine(std::chrono::steady_clock::time_point start, std::string_view path,
                    std::string_view proto, std::string_view client, std::string_view method,
                    int status) {
  // Taken when the line is written, so for an upgraded request it covers the whole connection.
  const auto latency = std::chrono::steady_clock::now() - start;
  constexpr const char* kFormat = " %s %d | %12v | %15s | %4s  -->  %v";
  if (status == 200)
    logger::Info(kFormat, proto, status, latency, client, method, path);
  else
    logger::Error(kFormat, proto, status, latency, client, method, path);
}

}  // namespace

HandlerFunc Logger(std::function<bool()> enabled) {
  return [enabled = std::move(enabled)](Context& c) {
    const auto start = std::chrono::steady_clock::now();
    const std::string path = LoggedPath(c.RawPath(), c.RawQuery());
    c.Next();
    // The request runs again on a worker, which writes its line.
    if (c.MovedToWorker()) return;
    // Asked after the chain has run, so a switch changed meanwhile already counts for this
    // request.
    if (enabled && !enabled()) return;
    if (c.body_kind() == Context::BodyKind::kUpgrade && c.upgrade_handler()) {
      // An upgraded request lasts as long as its connection; its line is written when that ends.
      auto write = [start, path, proto = c.Proto(), client = c.ClientIP(), method = c.Method()](
                       int status) { LogRequestLine(start, path, proto, client, method, status); };
      // The wrapper takes over the original handler and then its place. It sets up.end before
      // calling inner, which gets up by move; write holds copies of the request's data, as it runs
      // after this handler has returned.
      UpgradeHandler inner = std::move(c.upgrade_handler());
      c.upgrade_handler() = [inner = std::move(inner), write](Upgraded&& up) {
        up.end = std::make_shared<UpgradeEnd>();
        up.end->on_end = write;
        inner(std::move(up));
      };
      return;
    }
    LogRequestLine(start, path, c.Proto(), c.ClientIP(), c.Method(), c.ResponseStatus());
  };
}

HandlerFunc Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      Recover(c, e.what());
    } catch (...) {
      // This text matches no broken connection, so such a throw is reported and answered with 500.
      Recover(c, "unknown exception");
    }
  };
}

}  // namespace http
