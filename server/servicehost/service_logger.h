// The service host's loggers for its users: a console logger (standard error, each line led by
// the time of day and "I: ", "W: " or "E: ") and the system logger (syslog, ident = the service
// name; the event ids 1, 2 and 3 stand for info, warning and error).
#ifndef SERVER_SERVICEHOST_SERVICE_LOGGER_H_
#define SERVER_SERVICEHOST_SERVICE_LOGGER_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/lib/logger/logger.h"

namespace servicehost {

// Receives the failures of writing a log message, when given.
using ErrorSink = std::function<void(const model::Error&)>;

class Logger {
 public:
  enum class Level { kError, kWarning, kInfo };

  virtual ~Logger() = default;

  // The values in their default text form, a blank between two neighbours that are not texts.
  template <class... A>
  model::Error Error(const A&... v) {
    return Put(Level::kError, v...);
  }
  template <class... A>
  model::Error Warning(const A&... v) {
    return Put(Level::kWarning, v...);
  }
  template <class... A>
  model::Error Info(const A&... v) {
    return Put(Level::kInfo, v...);
  }
  // The message formatted with Go's verbs.
  template <class... A>
  model::Error Errorf(std::string_view format, const A&... v) {
    return PutF(Level::kError, format, v...);
  }
  template <class... A>
  model::Error Warningf(std::string_view format, const A&... v) {
    return PutF(Level::kWarning, format, v...);
  }
  template <class... A>
  model::Error Infof(std::string_view format, const A&... v) {
    return PutF(Level::kInfo, format, v...);
  }

  static std::string Sprint(const logger::Arg* args, size_t count);
  static std::string Sprintf(std::string_view format, const logger::Arg* args, size_t count);

 protected:
  virtual model::Error Write(Level level, const std::string& text) = 0;

 private:
  template <class... A>
  model::Error Put(Level level, const A&... v) {
    const logger::Arg args[] = {logger::Arg(v)..., logger::Arg("")};
    return Write(level, Sprint(args, sizeof...(A)));
  }
  template <class... A>
  model::Error PutF(Level level, std::string_view format, const A&... v) {
    const logger::Arg args[] = {logger::Arg(v)..., logger::Arg("")};
    return Write(level, Sprintf(format, args, sizeof...(A)));
  }
};

class ConsoleLogger : public Logger {
 public:
  explicit ConsoleLogger(std::FILE* out = stderr) : out_(out) {}

 protected:
  model::Error Write(Level level, const std::string& text) override;

 private:
  std::FILE* out_;
};

class SystemLogger : public Logger {
 public:
  // Opens syslog with the ident `source` (kept: syslog holds on to it).
  SystemLogger(std::string source, ErrorSink errors);
  ~SystemLogger() override;

  template <class... A>
  model::Error NError(uint32_t event_id, const A&... v) {
    return NPut(Level::kError, event_id, v...);
  }
  template <class... A>
  model::Error NWarning(uint32_t event_id, const A&... v) {
    return NPut(Level::kWarning, event_id, v...);
  }
  template <class... A>
  model::Error NInfo(uint32_t event_id, const A&... v) {
    return NPut(Level::kInfo, event_id, v...);
  }
  template <class... A>
  model::Error NErrorf(uint32_t event_id, std::string_view format, const A&... v) {
    return NPutF(Level::kError, event_id, format, v...);
  }
  template <class... A>
  model::Error NWarningf(uint32_t event_id, std::string_view format, const A&... v) {
    return NPutF(Level::kWarning, event_id, format, v...);
  }
  template <class... A>
  model::Error NInfof(uint32_t event_id, std::string_view format, const A&... v) {
    return NPutF(Level::kInfo, event_id, format, v...);
  }

  // The syslog priority of a level.
  static int Priority(Level level);

 protected:
  model::Error Write(Level level, const std::string& text) override;

 private:
  template <class... A>
  model::Error NPut(Level level, uint32_t event_id, const A&... v) {
    const logger::Arg args[] = {logger::Arg(v)..., logger::Arg("")};
    return WriteEvent(level, event_id, Sprint(args, sizeof...(A)));
  }
  template <class... A>
  model::Error NPutF(Level level, uint32_t event_id, std::string_view format, const A&... v) {
    const logger::Arg args[] = {logger::Arg(v)..., logger::Arg("")};
    return WriteEvent(level, event_id, Sprintf(format, args, sizeof...(A)));
  }
  model::Error WriteEvent(Level level, uint32_t event_id, const std::string& text);

  std::string source_;
  ErrorSink errors_;
};

}  // namespace servicehost

#endif  // SERVER_SERVICEHOST_SERVICE_LOGGER_H_
