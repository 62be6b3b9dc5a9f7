/*
 * Parses a multipart/form-data body that arrives in chunks of any size and passes each part to a
 * sink as it comes. Feed appends to buf_, and Process works on from pos_, switching between the
 * search for delimiters and the reading of part headers. The sink gets OnPartBegin, then
 * OnPartData for each nonempty piece, then OnPartEnd once the next delimiter is confirmed. A
 * failure is final, and later calls return it again. Finish must come last, as it tells a closed
 * form from one cut short.
 */
#include "server/http/detail/multipart.h"

#include <algorithm>

#include "server/http/detail/strings.h"
#include "server/http/form.h"

namespace http::detail {

namespace {

// Blanks allowed between a delimiter and its line end (RFC 2046 transport padding).
constexpr size_t kMaxPadding = 1024;

// What the bytes behind a matched delimiter text make of it: kNotDelimiter turns the match back
// into data, kBadLine fails the body, and kNeedMore waits for the next chunk.
enum class Boundary { kNeedMore, kNotDelimiter, kNextPart, kClose, kBadLine };

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
         !IsTSpecial(c);
}

// Reads a token or a quoted string at the start of s; advances s past it.
bool ConsumeValue(std::string_view* s, std::string* out) {
  out->clear();
  if (s->empty()) return false;
  if ((*s)[0] != '"') {
    size_t n = 0;
    while (n < s->size() && IsTokenChar((*s)[n])) ++n;
    // An unquoted value needs at least one character, so "name=;" is refused.
    if (n == 0) return false;
    out->assign(s->substr(0, n));
    s->remove_prefix(n);
    return true;
  }
  // In "C:\temp" the backslash stays, as t is not special; \" gives a quote and does not end the
  // value.
  for (size_t i = 1; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c == '"') {
      s->remove_prefix(i + 1);
      return true;
    }
    // Only a backslash before a special character escapes it, so Windows paths survive.
    if (c == '\\' && i + 1 < s->size() && IsTSpecial((*s)[i + 1])) c = (*s)[++i];
    out->push_back(c);
  }
  return false;  // no closing quote
}

// RFC 2231 extended value: charset'language'percent-encoded.
bool DecodeExtended(std::string_view v, std::string* out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = ToLower(v.substr(0, q1));
  // Nothing here converts between charsets, so others are refused. In UTF-8''%E4%B8%AD.jpg the
  // quotes are at 5 and 6 and decoding starts at 7; a language between them is ignored.
  if (charset != "utf-8" && charset != "us-ascii") return false;
  return Unescape(v.substr(q2 + 1), false, out);
}

// The length 3 is given because the NUL would otherwise end the set of characters early.
bool BadFileName(std::string_view f) {
  return f == "." || f == ".." ||
         f.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

}  // namespace

const char* MultipartStatusText(MultipartStatus s) {
  switch (s) {
    case MultipartStatus::kOk:
      return "";
    case MultipartStatus::kMalformed:
      return "multipart: malformed body";
    case MultipartStatus::kBadBoundaryLine:
      return "multipart: broken boundary line";
    case MultipartStatus::kHeaderTooLarge:
      return "multipart: part header too large";
    case MultipartStatus::kTooManyParts:
      return "multipart: too many parts";
    case MultipartStatus::kBadDisposition:
      return "multipart: part without form-data name";
    case MultipartStatus::kBadName:
      return "multipart: invalid field or file name";
    case MultipartStatus::kRejected:
      return "multipart: part refused";
  }
  return "";
}

// Splits a value such as form-data; name=a; filename=x into type "form-data", name "a" and
// filename "x". Unknown parameters must be well formed but are ignored. On false the outputs may
// be partly filled.
bool ParseDisposition(std::string_view value, std::string* type, std::string* name,
                      std::string* filename, bool* has_filename) {
  size_t semi = value.find(';');
  *type = ToLower(TrimSpace(value.substr(0, semi)));
  name->clear();
  filename->clear();
  *has_filename = false;
  if (type->empty()) return false;
  bool have_name = false, have_ext = false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  while (!(rest = TrimSpace(rest)).empty()) {
    // Each round starts at a ";", so stray text after a value fails: in "name=a b" the b is left
    // over.
    if (rest[0] != ';') return false;
    rest = TrimSpace(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";" is tolerated
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    std::string key = ToLower(TrimSpace(rest.substr(0, eq)));
    rest = TrimSpace(rest.substr(eq + 1));
    std::string v;
    if (!ConsumeValue(&rest, &v)) return false;
    if (key == "name") {
      if (have_name) return false;
      have_name = true;
      *name = std::move(v);
    } else if (key == "filename") {
      // A second plain filename is an error, but one after filename* is read and ignored, so the
      // two forms give the same result in either order.
      if (*has_filename && !have_ext) return false;
      if (!have_ext) *filename = std::move(v);
      *has_filename = true;
    } else if (key == "filename*") {
      std::string decoded;
      if (have_ext || !DecodeExtended(v, &decoded)) return false;
      *filename = std::move(decoded);  // the extended form wins over the plain one
      *has_filename = have_ext = true;
    }
  }
  return true;
}

// The boundary is copied, but the sink is used through its pointer and must outlive the parser.
MultipartParser::MultipartParser(std::string_view boundary, MultipartSink* sink,
                                 size_t max_part_header, size_t max_parts)
    : delimiter_("\r\n--" + std::string(boundary)),
      sink_(sink),
      max_part_header_(max_part_header),
      max_parts_(max_parts),
      buf_("\r\n") {}  // lets a delimiter at the very start of the body match

// Views into buf_ are invalid after this, so callers return at once.
MultipartStatus MultipartParser::Fail(MultipartStatus s) {
  state_ = State::kError;
  error_ = s;
  buf_.clear();
  buf_.shrink_to_fit();
  pos_ = 0;
  return s;
}

MultipartStatus MultipartParser::Feed(std::string_view data) {
  if (state_ == State::kError) return error_;
  if (state_ == State::kDone) return MultipartStatus::kOk;  // the epilogue is ignored
  buf_.append(data);
  return Process();
}

MultipartStatus MultipartParser::Finish() {
  if (state_ == State::kError) return error_;
  // Only the closing delimiter leads to kDone; input that ends in any other state is malformed.
  if (state_ != State::kDone) return Fail(MultipartStatus::kMalformed);
  return MultipartStatus::kOk;
}

// For a body cut off inside a part: gives the sink the bytes Process held back, less a tail that
// may begin a delimiter. Call it before Finish, whose failure empties buf_ and leaves kBody.
void MultipartParser::FlushCutPart() {
  if (state_ != State::kBody) return;
  const std::string_view d = delimiter_;
  std::string_view rest(buf_);
  rest.remove_prefix(pos_);
  // Marks all as used, so a second call passes nothing on.
  pos_ = buf_.size();
  if (rest.starts_with(d)) return;
  // Shrinks keep until the tail matches the delimiter's start. With delimiter "\r\n--XyZ123" and
  // rest "abc\r\n--XyZ", keep falls from 9 to 7 and "abc" is passed on.
  size_t keep = std::min(rest.size(), d.size() - 1);
  while (keep > 0 && !d.starts_with(rest.substr(rest.size() - keep))) --keep;
  if (rest.size() > keep) sink_->OnPartData(rest.data(), rest.size() - keep);
}

void MultipartParser::Compact() {
  // Erasing moves the unread bytes to the front, so it waits until the used part is half the
  // buffer or 64 KiB: 10 used of 100 stay, 50 of 100 go.
  if (pos_ > 0 && (pos_ >= 64 * 1024 || pos_ * 2 >= buf_.size())) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

MultipartStatus MultipartParser::Process() {
  const std::string_view d = delimiter_;
  for (;;) {
    std::string_view view(buf_);
    if (state_ == State::kHeaders) {
      bool need_more = false;
      if (!ProcessHeaders(&need_more)) return error_;
      if (need_more) break;
      continue;
    }
    if (state_ == State::kDone) break;
    bool in_body = state_ == State::kBody;
    size_t p = view.find(d, pos_);
    if (p == std::string_view::npos) {
      // Everything but a possible start of a delimiter is data (or preamble).
      size_t keep = d.size() - 1;
      // With a 10-byte delimiter and 100 unread bytes, 91 go out and 9 wait. Comparing by addition
      // keeps a short buffer from wrapping below zero.
      size_t end = view.size() > pos_ + keep ? view.size() - keep : pos_;
      if (in_body && end > pos_ && !sink_->OnPartData(view.data() + pos_, end - pos_))
        return Fail(MultipartStatus::kRejected);
      pos_ = end;
      break;
    }
    // Classify what follows the delimiter.
    size_t a = p + d.size();
    Boundary kind;
    size_t next = a;
    if (a >= view.size()) {
      kind = Boundary::kNeedMore;
    } else if (view[a] == '-') {
      // One "-" decides nothing until the byte after it arrives.
      if (a + 1 >= view.size())
        kind = Boundary::kNeedMore;
      else
        kind = view[a + 1] == '-' ? Boundary::kClose : Boundary::kNotDelimiter;
    } else if (view[a] == ' ' || view[a] == '\t' || view[a] == '\r' || view[a] == '\n') {
      // Stops at 1025 blanks, one over the limit; unlimited padding would let the buffer grow with
      // the input.
      size_t i = a;
      while (i < view.size() && (view[i] == ' ' || view[i] == '\t') && i - a <= kMaxPadding) ++i;
      if (i - a > kMaxPadding)
        kind = Boundary::kBadLine;
      else if (i + 1 >= view.size())
        kind = Boundary::kNeedMore;
      else if (view[i] == '\r' && view[i + 1] == '\n')
        kind = Boundary::kNextPart, next = i + 2;
      else
        kind = Boundary::kBadLine;
    } else {
      // Text that merely begins like the delimiter, as "XyZ123Z" does for the boundary "XyZ123",
      // is content.
      kind = Boundary::kNotDelimiter;
    }
    if (kind == Boundary::kBadLine) return Fail(MultipartStatus::kBadBoundaryLine);
    // A false match gives up its first byte only, and the search goes on from the next one.
    size_t data_end = kind == Boundary::kNotDelimiter ? p + 1 : p;
    if (in_body && data_end > pos_ && !sink_->OnPartData(view.data() + pos_, data_end - pos_))
      return Fail(MultipartStatus::kRejected);
    pos_ = data_end;
    // pos_ now stands on the delimiter, so the next Feed finds it again and judges it with more
    // bytes behind it.
    if (kind == Boundary::kNeedMore) break;
    if (kind == Boundary::kNotDelimiter) continue;
    if (in_body && !sink_->OnPartEnd()) return Fail(MultipartStatus::kRejected);
    if (kind == Boundary::kClose) {
      state_ = State::kDone;
      buf_.clear();
      pos_ = 0;
      break;
    }
    // Counted before the headers are read: with a limit of 1000, the 1001st part fails without
    // reaching the sink.
    if (++parts_ > max_parts_) return Fail(MultipartStatus::kTooManyParts);
    pos_ = next;
    state_ = State::kHeaders;
  }
  Compact();
  return MultipartStatus::kOk;
}

// False means Fail has set error_. True with need_more set means the headers are incomplete and
// nothing was used; otherwise the part has begun and state_ is kBody.
bool MultipartParser::ProcessHeaders(bool* need_more) {
  std::string_view view(buf_);
  view.remove_prefix(pos_);
  size_t end;
  if (view.size() >= 2 && view[0] == '\r' && view[1] == '\n') {
    end = 0;  // no header lines at all
  } else {
    size_t f = view.find("\r\n\r\n");
    if (f == std::string_view::npos) {
      // Unfinished headers are measured too, or a header without an end could fill the buffer.
      if (view.size() > max_part_header_) return Fail(MultipartStatus::kHeaderTooLarge), false;
      *need_more = true;
      return true;
    }
    // Keeps the last line's own line end in the block: for "A: b\r\n\r\n", f is 4, end is 6 and
    // pos_ moves on by 8, past the blank line.
    end = f + 2;
  }
  if (end > max_part_header_) return Fail(MultipartStatus::kHeaderTooLarge), false;
  PartHeader header;
  if (!ParseHeaderBlock(view.substr(0, end), &header)) return false;
  pos_ += end + 2;
  state_ = State::kBody;
  if (!sink_->OnPartBegin(header)) return Fail(MultipartStatus::kRejected), false;
  return true;
}

bool MultipartParser::ParseHeaderBlock(std::string_view block, PartHeader* header) {
  std::string disposition, content_type;
  bool have_disposition = false;
  // Where a folded line is added: the value read last, or ignored for other fields. It is null
  // until a first field is seen, so a block cannot open with a continuation.
  std::string* last = nullptr;
  std::string ignored;
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!last) return Fail(MultipartStatus::kMalformed), false;
      last->append(" ").append(TrimSpace(line));  // folded continuation
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return Fail(MultipartStatus::kMalformed), false;
    std::string_view key = line.substr(0, colon);
    std::string_view value = TrimSpace(line.substr(colon + 1));
    // The first Content-Disposition counts; a repeated one falls through to ignored.
    if (EqualFold(key, "Content-Disposition") && !have_disposition) {
      have_disposition = true;
      disposition.assign(value);
      last = &disposition;
    } else if (EqualFold(key, "Content-Type") && content_type.empty()) {
      content_type.assign(value);
      last = &content_type;
    } else {
      last = &ignored;
    }
  }
  std::string type;
  if (!have_disposition ||
      !ParseDisposition(disposition, &type, &header->name, &header->filename,
                        &header->has_filename) ||
      type != "form-data" || header->name.empty())
    return Fail(MultipartStatus::kBadDisposition), false;
  // An empty filename passes this check, and has_filename still tells it from a missing one.
  if (header->name.find('\0') != std::string::npos ||
      (header->has_filename && BadFileName(header->filename)))
    return Fail(MultipartStatus::kBadName), false;
  header->content_type = std::move(content_type);
  return true;
}

}  // namespace http::detail
