/*
 * Writes an HTTP response head by appending to a string the caller owns: the status line, the
 * caller's fields, then Date, Connection and Content-Length, then the blank line. A field with a
 * bad name is dropped, while a bad value is kept with its line breaks blanked, so that no value
 * can start a header line of its own.
 */
#include "server/http/detail/head.h"

#include <boost/beast/http/status.hpp>

#include "server/http/detail/strings.h"

namespace http::detail {

namespace {

// Starts at the old end of out, so earlier bytes stay as they are. Each CR, LF or NUL becomes one
// blank: "a\r\nb" keeps its length of four.
void AppendValue(std::string_view v, std::string* out) {
  const size_t at = out->size();
  out->append(v);
  for (size_t i = at; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
}

void AppendField(std::string_view name, std::string_view value, std::string* out) {
  out->append(name);
  out->append(": ");
  AppendValue(value, out);
  out->append("\r\n");
}

}  // namespace

bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

std::string SafeFieldValue(std::string_view v) {
  std::string out;
  AppendValue(v, &out);
  return out;
}

void AppendHead(const HeadParams& p, std::string* out) {
  out->append("HTTP/");
  // The version is major times ten plus minor: 11 gives "1.1".
  out->push_back(static_cast<char>('0' + p.version / 10 % 10));
  out->push_back('.');
  out->push_back(static_cast<char>('0' + p.version % 10));
  out->push_back(' ');
  const auto code = static_cast<unsigned>(p.status);
  out->push_back(static_cast<char>('0' + code / 100 % 10));
  out->push_back(static_cast<char>('0' + code / 10 % 10));
  out->push_back(static_cast<char>('0' + code % 10));
  out->push_back(' ');
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  out->append(reason.data(), reason.size());
  out->append("\r\n");
  bool has_date = false;
  if (p.headers != nullptr) {
    for (const auto& [name, value] : *p.headers) {
      // These three come from p alone, below; a handler's copy could contradict them.
      if (!IsFieldName(name) || EqualFold(name, "Content-Length") ||
          EqualFold(name, "Connection") || EqualFold(name, "Transfer-Encoding"))
        continue;
      has_date = has_date || EqualFold(name, "Date");
      AppendField(name, value, out);
    }
  }
  if (!has_date) AppendField("Date", p.date, out);
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (p.version >= 11 && !p.keep_alive) AppendField("Connection", "close", out);
  if (p.version < 11 && p.keep_alive) AppendField("Connection", "keep-alive", out);
  // A length of 0 is still written; an absent one leaves the field out.
  if (p.content_length) {
    out->append("Content-Length: ");
    out->append(std::to_string(*p.content_length));
    out->append("\r\n");
  }
  out->append("\r\n");
}

}  // namespace http::detail
