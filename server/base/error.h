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
  Error() = default;  // no error
  Error(int32_t code, std::string msg) : code_(code), msg_(std::move(msg)), set_(true) {}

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

  // True when other's text holds this error's message anywhere.
  bool Is(const std::string& other_text) const {
    return set_ && other_text.find(msg_) != std::string::npos;
  }

 private:
  int32_t code_ = 0;
  std::string msg_;
  bool set_ = false;
};

inline Error NewError(int32_t code, std::string msg) { return Error(code, std::move(msg)); }

}  // namespace model

#endif  // SERVER_BASE_ERROR_H_
