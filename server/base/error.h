// The error value that server operations return up to their handlers: a code and a message,
// cheap when there is no error. It sits below every other server folder and keeps the name
// the whole server spells it by, model::Error.
#ifndef SERVER_BASE_ERROR_H_
#define SERVER_BASE_ERROR_H_

#include <cstdint>
#include <string>
#include <utility>

namespace model {

class [[nodiscard]] Error {
 public:
  // Conditions that callers branch on but that have no API code of their own. The cause travels
  // beside the code, so that such an error is told apart without reading its text; it never
  // reaches an answer or a log line.
  enum class Cause : uint8_t { kNone, kRecordNotFound, kEndOfFile };

  Error() = default;  // no error
  Error(int32_t code, std::string msg, Cause cause = Cause::kNone)
      : code_(code), msg_(std::move(msg)), cause_(cause), set_(true) {}

  // A plain error: a text and code 0, for failures that have no code of their own.
  static Error Plain(std::string msg) { return Error(0, std::move(msg)); }

  bool ok() const { return !set_; }
  explicit operator bool() const { return set_; }  // true when this is an error
  int32_t code() const { return code_; }
  const std::string& msg() const { return msg_; }

  // The error's text as the log and answers show it.
  const std::string& ToString() const { return msg_; }

  // The record as JSON, {"code":..,"msg":..}, for log lines; never fails.
  std::string String() const;

  // True when this is an error of target's code and cause: `err.Is(db::RecordNotFound())`, the
  // one way to recognise an error. The messages are not compared: texts may change, codes not.
  bool Is(const Error& target) const {
    return set_ && target.set_ && code_ == target.code_ && cause_ == target.cause_;
  }

 private:
  int32_t code_ = 0;
  std::string msg_;
  Cause cause_ = Cause::kNone;
  bool set_ = false;
};

inline Error NewError(int32_t code, std::string msg) { return Error(code, std::move(msg)); }

}  // namespace model

#endif  // SERVER_BASE_ERROR_H_
