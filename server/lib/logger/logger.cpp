// Placeholder until the file output lands: every message goes to stdout.
#include "server/lib/logger/logger.h"

#include <cstdio>
#include <mutex>

namespace logger {

std::string LoggerConf::JSONString() const { return "{}"; }

std::string Arg::FormatDuration(int64_t ns) { return std::to_string(ns) + "ns"; }

std::string FormatMessage(std::string_view text, const Arg* args, size_t count) {
  std::string out(text);
  for (size_t i = 0; i < count; ++i) out += " " + args[i].text();
  return out;
}

void Init(bool, const std::string&, const std::string&, const LoggerConf&) {}

void Flush() { std::fflush(stdout); }

void Write(Level, const Text& text, const Arg* args, size_t count) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::string line = FormatMessage(text.text, args, count);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace logger
