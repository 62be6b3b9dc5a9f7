// The server's one process-wide levelled log. Until Init it writes to the console (stdout);
// after Init with the console flag off, to the rotating file only. A line reads
// "2024/05/01 12:00:00.000 [I] [file.cpp:12] [brevane] message" (local time; the logging call's
// own file and line; level letters M A C E W N I D).
//
// A message is its text and values: without values the text is the message; a text holding
// "%" and no "%%" is a format filled with the values (Go verbs %v %s %d %x %q, widths such as
// %03d or %12v); otherwise each value is appended after one blank. Durations print as Go prints
// them ("2s", "1.5ms"). Every writer may be called from any thread; each message is one whole line.
#ifndef SERVER_LIB_LOGGER_LOGGER_H_
#define SERVER_LIB_LOGGER_LOGGER_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace logger {

// Settings of the file output; the JSON keys are those in quotes.
struct LoggerConf {
  std::string Filename;        // "filename"
  int64_t MaxSize = 10485760;  // "maxsize"
  int32_t MaxDays = 7;         // "maxdays"
  bool Color = false;          // "color"
  std::string Perm = "0640";   // "perm"

  // The record as JSON with keys in the order above, or "{}".
  std::string JSONString() const;
};

enum class Level { kEmergency = 0, kAlert, kCritical, kError, kWarning, kNotice, kInfo, kDebug };

// One value handed to a log call, kept in the forms the verbs need.
class Arg {
 public:
  enum class Kind { kInt, kUint, kFloat, kBool, kText };

  template <std::signed_integral T>
  Arg(T v) : kind_(Kind::kInt), i_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T v) : kind_(Kind::kUint), u_(v) {}
  Arg(bool v) : kind_(Kind::kBool), b_(v) {}
  Arg(double v) : kind_(Kind::kFloat), f_(v) {}
  Arg(float v) : kind_(Kind::kFloat), f_(v) {}
  // Texts are borrowed, not copied: an Arg lives only as long as the call it is handed to.
  Arg(const char* v) : kind_(Kind::kText), view_(v ? v : "") {}
  Arg(std::string_view v) : kind_(Kind::kText), view_(v) {}
  Arg(const std::string& v) : kind_(Kind::kText), view_(v) {}
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kText),
        owns_(true),
        owned_(FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count())) {}
  // Anything with a text form, such as model::Error.
  template <class T>
  requires requires(const T& t) {
    { t.ToString() } -> std::convertible_to<std::string>;
  }
  Arg(const T& v) : kind_(Kind::kText), owns_(true), owned_(v.ToString()) {}

  Kind kind() const { return kind_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  bool bool_value() const { return b_; }
  std::string_view text() const { return owns_ ? std::string_view(owned_) : view_; }

  // Go's text form of a duration in nanoseconds: "2s", "1.5ms", "250µs", "1m30s", "0s".
  static std::string FormatDuration(int64_t nanoseconds);

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  bool owns_ = false;
  std::string_view view_;  // a borrowed text
  std::string owned_;      // a text made here (durations, ToString)
};

// clang before 15 has no std::source_location over libstdc++ (the fuzz build); its builtins give
// the same file and line.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr int line() const { return line_; }
  const char* file_ = "";
  int line_ = 0;
};
#endif

// The message text with the position of the logging call.
struct Text {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Text(
      const S& s, SourceLocation where = SourceLocation::current())
      : text(s), loc(where) {}
  std::string_view text;
  SourceLocation loc;
};

// Sets up the log; always succeeds (a file that cannot be opened loses its lines). `tag` goes in
// front of every message ("[brevane]"); the first letter of `level_word` sets the level: "d"
// debug, "e" error, "f" emergency, "w" warning, anything else info. May be called again; the new
// output replaces the old one.
void Init(bool console, const std::string& tag, const std::string& level_word,
          const LoggerConf& conf);

// Returns once every message logged so far is written out.
void Flush();

// While one lives, the calling thread's messages to the log file are held and written together
// when it ends (or once they pass kMaxBatch bytes), so that a short task logging several lines
// costs one write. Messages stay whole and in order; other threads' messages are not held. For
// short tasks only: a held line is not in the file until the batch ends. Nests (the outermost
// one writes).
class ScopedBatch {
 public:
  static constexpr size_t kMaxBatch = 64 * 1024;
  ScopedBatch();
  ~ScopedBatch();
  ScopedBatch(const ScopedBatch&) = delete;
  ScopedBatch& operator=(const ScopedBatch&) = delete;

  // Drops the lines held so far (a task that will run again from the start logs them anew).
  // Lines already written, and those of the console, stay.
  void Discard();

 private:
  bool outermost_;
};

// Builds the message text from a text and values by the rule above.
std::string FormatMessage(std::string_view text, const Arg* args, size_t count);

// Writes one message at a level; the writers below call this.
void Write(Level level, const Text& text, const Arg* args, size_t count);

template <class... A>
void Error(Text text, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg("")};
  Write(Level::kError, text, args, sizeof...(A));
}
template <class... A>
void Warn(Text text, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg("")};
  Write(Level::kWarning, text, args, sizeof...(A));
}
template <class... A>
void Info(Text text, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg("")};
  Write(Level::kInfo, text, args, sizeof...(A));
}
template <class... A>
void Debug(Text text, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg("")};
  Write(Level::kDebug, text, args, sizeof...(A));
}

}  // namespace logger

#endif  // SERVER_LIB_LOGGER_LOGGER_H_
