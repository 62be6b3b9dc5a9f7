/*
 * Builds log lines and sends them to the console or a file through one process-wide output. Init
 * fills a new Output and publishes it through an atomic pointer; Write loads that pointer without
 * a lock, drops messages beyond the level, and forms the line from time, letter, position, tag and
 * message. The line then goes to the console under a mutex, to the FileWriter, or into the calling
 * thread's batch, which WriteBatch hands over in one piece. Values become text through
 * AppendGoFormat and AppendValue.
 */
#include "server/lib/logger/logger.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/lib/logger/file_writer.h"
#include "server/lib/logger/go_format.h"

namespace logger {
namespace {

// Indexed by the numeric value of Level, so the order must match the enum: kInfo is 6 and gives
// 'I'.
constexpr char kLetters[] = "MACEWNID";

// The defaults are what applies before Init. Init fills in the fields before publishing the
// object, and writers read them afterwards without a lock.
struct Output {
  bool console = true;
  bool color = false;
  std::string tag = "[brevane]";
  Level level = Level::kDebug;
  std::unique_ptr<FileWriter> file;  // null when writing to the console
};

struct State {
  std::atomic<Output*> current{nullptr};
  std::mutex init_mu;
  // Every output ever made stays until the process ends: a writer on another thread may still
  // hold the one that Init replaced.
  std::vector<std::unique_ptr<Output>> outputs;  // guarded by init_mu
  std::mutex console_mu;
};

// Never destroyed, so tasks that log while the process exits find it intact.
State& GetState() {
  // A function-local static is initialized once even when several threads arrive together, so
  // current is non-null for whoever gets the state.
  static State* state = [] {
    auto* s = new State();
    s->outputs.push_back(std::make_unique<Output>());
    s->current.store(s->outputs.back().get());
    return s;
  }();
  return *state;
}

Level LevelFromWord(const std::string& word) {
  // Just the first letter counts, and in lower case: "error" and "e" are the same, while "Error"
  // gives info. The empty word is checked first and also gives info.
  switch (word.empty() ? '\0' : word[0]) {
    case 'd':
      return Level::kDebug;
    case 'e':
      return Level::kError;
    case 'f':
      return Level::kEmergency;
    case 'w':
      return Level::kWarning;
    default:
      return Level::kInfo;
  }
}

// "YYYY/MM/DD HH:MM:SS.mmm" in local time; the part up to the seconds is kept per thread, since
// localtime_r takes a process-wide lock.
void AppendTimestamp(std::chrono::system_clock::time_point now, std::string* out) {
  thread_local time_t cached_secs = -1;
  thread_local std::string cached;
  auto since = now.time_since_epoch();
  // floor rounds down for times before 1970 too, which keeps millis within 0 to 999, as the three
  // digits below require.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
  time_t t = static_cast<time_t>(secs.count());
  if (t != cached_secs) {
    struct tm tm {};
    localtime_r(&t, &tm);
    cached = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_secs = t;
  }
  out->append(cached);
  // fmt would parse its format text on every line.
  const char ms[4] = {'.', static_cast<char>('0' + millis / 100),
                      static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10)};
  out->append(ms, sizeof ms);
}

std::string_view BaseName(const char* path) {
  std::string_view p = path;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void AppendMessage(std::string_view text, const Arg* args, size_t count, std::string* out) {
  // Comes first so that a '%' in a text without values is not read as a directive: "100% plain"
  // stays as it is.
  if (count == 0) {
    out->append(text);
  } else if (text.find('%') != std::string_view::npos &&
             text.find("%%") == std::string_view::npos) {
    AppendGoFormat(text, args, count, out);
  } else {
    out->append(text);
    for (size_t i = 0; i < count; ++i) {
      out->push_back(' ');
      AppendValue(args[i], out);
    }
  }
}

const char* ColorCode(Level level) {
  switch (level) {
    case Level::kEmergency:
    case Level::kAlert:
    case Level::kCritical:
    case Level::kError:
      return "\033[1;31m";
    case Level::kWarning:
      return "\033[1;33m";
    case Level::kNotice:
      return "\033[1;32m";
    case Level::kInfo:
      return "\033[1;34m";
    case Level::kDebug:
      break;
  }
  return "\033[1;37m";
}

void WriteConsole(State& state, const Output& out, Level level, const std::string& line) {
  std::lock_guard<std::mutex> lock(state.console_mu);
  if (out.color) {
    std::fputs(ColorCode(level), stdout);
    // Leaves out the newline that Write put at the end of the line, so that the colour reset comes
    // before the line break. The line must therefore not be empty.
    std::fwrite(line.data(), 1, line.size() - 1, stdout);
    std::fputs("\033[0m\n", stdout);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
}

// The calling thread's held messages while a ScopedBatch lives.
thread_local bool t_batching = false;
// Whole lines, each with its newline. Being per thread, it needs no lock.
thread_local std::string t_batch;

void WriteBatch() {
  if (t_batch.empty()) return;
  // The output is loaded anew here, so lines held across a call to Init go to the file of the new
  // output.
  const Output* out = GetState().current.load(std::memory_order_acquire);
  if (out->file != nullptr) out->file->Write(t_batch);
  t_batch.clear();
}

}  // namespace

// outermost_ is set before the body runs, so it sees the flag as the enclosing scope left it: a
// nested batch finds true and leaves the writing to the outer one.
ScopedBatch::ScopedBatch() : outermost_(!t_batching) { t_batching = true; }

ScopedBatch::~ScopedBatch() {
  if (!outermost_) return;
  t_batching = false;
  WriteBatch();
  // clear() keeps the memory, so after an unusually large batch, above 128 KiB, the buffer is
  // swapped away instead of staying with the thread.
  if (t_batch.capacity() > kMaxBatch * 2) std::string().swap(t_batch);
}

void ScopedBatch::Discard() {
  // In a nested batch this does nothing, since the held lines may belong to the outer one.
  if (outermost_) t_batch.clear();
}

std::string LoggerConf::JSONString() const {
  // ordered_json keeps the keys in the order they are added; the plain json type would sort them.
  nlohmann::ordered_json j;
  j["filename"] = Filename;
  j["maxsize"] = MaxSize;
  j["maxdays"] = MaxDays;
  j["color"] = Color;
  j["perm"] = Perm;
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";  // a file name that is not UTF-8
  }
}

std::string Arg::FormatDuration(int64_t ns) {
  // Built from the end, as Go's time.Duration.String does.
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string rev;  // reversed text
  // Takes prec decimal digits off the low end, skips the trailing zeros and returns the whole
  // part. With 1500 and prec 3 it skips two zeros, adds "5" and ".", and returns 1, which reads
  // "1.5" once reversed.
  auto frac = [&rev](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) rev.push_back(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) rev.push_back('.');
    return v;
  };
  auto integer = [&rev](uint64_t v) {
    // The body runs at least once, so zero is written as "0", as the minutes and seconds of
    // "1h0m0s" need.
    do {
      rev.push_back(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  };
  // Zero is answered here because the branch for small values would give "0ns".
  if (u == 0) return "0s";
  if (u < 1000000000ULL) {
    int prec = 0;
    if (u < 1000ULL) {
      rev = "sn";
    } else if (u < 1000000ULL) {
      rev = "s\xB5\xC2";  // "µs" reversed byte by byte
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    integer(frac(u, prec));
  } else {
    rev = "s";
    // From here u counts whole seconds, then minutes, then hours. 90 s leaves 30 for the seconds
    // and 1 for the minutes: "1m30s".
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        integer(u);
      }
    }
  }
  if (ns < 0) rev.push_back('-');
  return std::string(rev.rbegin(), rev.rend());
}

std::string FormatMessage(std::string_view text, const Arg* args, size_t count) {
  std::string out;
  AppendMessage(text, args, count, &out);
  return out;
}

void Init(bool console, const std::string& tag, const std::string& level_word,
          const LoggerConf& conf) {
  auto out = std::make_unique<Output>();
  out->console = console;
  // Colour applies to the console alone, so escape codes stay out of the file.
  out->color = conf.Color && console;
  out->tag = tag;
  out->level = LevelFromWord(level_word);
  if (!console) out->file = std::make_unique<FileWriter>(conf);
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.init_mu);
  // The new output is complete before the exchange, so a writer that loads the pointer sees all
  // its fields. Moving the unique_ptr into outputs afterwards does not change the address already
  // published.
  Output* old = state.current.exchange(out.get(), std::memory_order_acq_rel);
  state.outputs.push_back(std::move(out));
  // Closed after the exchange, so new messages already go to the new output. The old object itself
  // stays in outputs, because a writer may still hold its pointer.
  if (old != nullptr && old->file != nullptr) old->file->Close();
}

void Flush() {
  WriteBatch();  // the caller's held messages count as logged
  State& state = GetState();
  Output* out = state.current.load(std::memory_order_acquire);
  if (out->file != nullptr) out->file->Flush();
  std::lock_guard<std::mutex> lock(state.console_mu);
  std::fflush(stdout);
}

void Write(Level level, const Text& text, const Arg* args, size_t count) {
  State& state = GetState();
  const Output* out = state.current.load(std::memory_order_acquire);
  // Higher numbers are less severe: at level kError (3) a warning (4) is dropped. Testing this
  // first spares filtered messages the formatting.
  if (level > out->level) return;
  // A held line is formed right in the batch: no line of its own to copy.
  const bool batch = out->file != nullptr && t_batching;
  std::string own;
  std::string& line = batch ? t_batch : own;
  line.reserve(line.size() + 96 + text.text.size());
  AppendTimestamp(std::chrono::system_clock::now(), &line);
  line += " [";
  line += kLetters[static_cast<int>(level)];
  line += "] [";
  line += BaseName(text.loc.file_name());
  line += ':';
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, text.loc.line()).ptr;
  line.append(digits, end);
  line += "] ";
  if (!out->tag.empty()) {
    line += out->tag;
    line += ' ';
  }
  AppendMessage(text.text, args, count, &line);
  line += '\n';
  if (batch) {
    // Tested after the line is complete, so a batch is split between lines and may exceed the
    // limit by part of the last one.
    if (t_batch.size() >= ScopedBatch::kMaxBatch) WriteBatch();
  } else if (out->file != nullptr) {
    out->file->Write(line);
  } else {
    WriteConsole(state, *out, level, line);
  }
}

}  // namespace logger
