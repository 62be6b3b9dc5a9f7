/*
 * Turns logged values into one text and sends it to a stdio stream or to syslog. The templates in
 * Logger pack their arguments into an array, Sprint or Sprintf makes the text, and the virtual
 * Write delivers it.
 */
#include "server/servicehost/service_logger.h"

#include <syslog.h>

#include <ctime>

#include "server/lib/logger/go_format.h"

namespace servicehost {

namespace {

uint32_t DefaultEventId(Logger::Level level) {
  switch (level) {
    case Logger::Level::kError:
      return 3;
    case Logger::Level::kWarning:
      return 2;
    case Logger::Level::kInfo:
      break;
  }
  return 1;
}

}  // namespace

// A blank goes in only where both neighbours are non-texts: "port", 80, 90 gives "port80 90".
// `count` leaves out the empty Arg that the templates append so the array always has an element.
std::string Logger::Sprint(const logger::Arg* args, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && args[i].kind() != logger::Arg::Kind::kText &&
        args[i - 1].kind() != logger::Arg::Kind::kText) {
      out += ' ';
    }
    logger::AppendValue(args[i], &out);
  }
  return out;
}

std::string Logger::Sprintf(std::string_view format, const logger::Arg* args, size_t count) {
  std::string out;
  logger::AppendGoFormat(format, args, count, &out);
  return out;
}

model::Error ConsoleLogger::Write(Level level, const std::string& text) {
  const char* prefix = level == Level::kError ? "E: " : level == Level::kWarning ? "W: " : "I: ";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  // One call for the whole line: stdio locks the stream for it, so lines from several threads do
  // not mix.
  if (std::fprintf(out_, "%s %s%s\n", clock, prefix, text.c_str()) < 0) {
    return model::Error::Plain("write to the console failed");
  }
  return {};
}

SystemLogger::SystemLogger(std::string source, ErrorSink errors)
    : source_(std::move(source)), errors_(std::move(errors)) {
  // The ident and the connection belong to the whole process, not to this object alone.
  openlog(source_.c_str(), LOG_PID, LOG_DAEMON);
}

SystemLogger::~SystemLogger() { closelog(); }

int SystemLogger::Priority(Level level) {
  switch (level) {
    case Level::kError:
      return LOG_ERR;
    case Level::kWarning:
      return LOG_WARNING;
    case Level::kInfo:
      break;
  }
  return LOG_INFO;
}

model::Error SystemLogger::Write(Level level, const std::string& text) {
  return WriteEvent(level, DefaultEventId(level), text);
}

model::Error SystemLogger::WriteEvent(Level level, uint32_t event_id, const std::string& text) {
  // syslog has no event ids: one other than the level's own goes in front of the text.
  if (event_id == DefaultEventId(level)) {
    // The text is passed as an argument, since a % in it would otherwise be read as a format.
    syslog(Priority(level), "%s", text.c_str());
  } else {
    syslog(Priority(level), "[%u] %s", event_id, text.c_str());
  }
  return {};  // syslog reports no failure, so nothing reaches errors_
}

}  // namespace servicehost
