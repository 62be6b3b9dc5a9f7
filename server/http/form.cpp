#include "server/http/form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/files/files.h"
#include "common/files/page_buffer.h"
#include "server/http/detail/multipart.h"
#include "server/http/detail/strings.h"
#include "server/lib/logger/logger.h"

namespace http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBoundaryChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

class MemoryReader : public FormFileReader {
 public:
  explicit MemoryReader(const detail::MappedBytes* data) : data_(data) {}
  bool Read(char* buf, size_t cap, size_t* n) override {
    *n = std::min(cap, data_->size() - off_);
    std::copy_n(data_->data() + off_, *n, buf);
    off_ += *n;
    return true;
  }

 private:
  const detail::MappedBytes* data_;
  size_t off_ = 0;
};

class FdReader : public FormFileReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  bool Read(char* buf, size_t cap, size_t* n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, cap);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      *n = static_cast<size_t>(r);
      return true;
    }
  }

 private:
  int fd_;
};

// Builds a Form from the parts, keeping memory to the limits and spilling large files.
class FormBuilder : public detail::MultipartSink {
 public:
  FormBuilder(Form* form, const MultipartLimits& limits, const std::string& temp_dir,
              FormStreamHandler* handler = nullptr)
      : form_(form),
        temp_dir_(temp_dir),
        memory_left_(limits.max_memory),
        value_left_(limits.max_value),
        max_file_(limits.max_file),
        body_left_(limits.max_body),
        keep_files_(limits.keep_files),
        member_(limits.member),
        handler_(handler) {}
  ~FormBuilder() override {
    if (fd_ >= 0) ::close(fd_);
  }

  BodyError reason() const { return reason_; }

  bool OnPartBegin(const detail::PartHeader& h) override {
    is_file_ = !h.filename.empty();
    dropping_ = is_file_ && !Kept(h.name);
    if (dropping_) return true;
    if (is_file_) {
      FormFile f;
      f.field = h.name;
      f.filename = h.filename;
      f.content_type = h.content_type;
      form_->files.push_back(std::move(f));
      sink_ = handler_ ? handler_->OnFile(*form_, form_->files.back()) : nullptr;
      form_->files.back().streamed = sink_ != nullptr;
    } else {
      name_ = h.name;
      value_.clear();
    }
    return true;
  }

  bool OnPartData(const char* data, size_t n) override {
    if (n > body_left_) return Reject(BodyError::kTooLarge);
    body_left_ -= n;
    if (dropping_) return true;
    if (!is_file_) {
      if (n > value_left_) return Reject(BodyError::kTooLarge);
      value_left_ -= n;
      if (!AppendCounted(&value_, data, n, SIZE_MAX)) return Reject(BodyError::kBusy);
      return true;
    }
    FormFile& f = form_->files.back();
    if (n > max_file_ - static_cast<size_t>(f.size)) return Reject(BodyError::kTooLarge);
    f.size += static_cast<int64_t>(n);
    if (sink_) {
      for (size_t done = 0; done < n;) {
        const size_t piece = std::min(n - done, kStreamPiece);
        if (!sink_->Write(data + done, piece)) return Reject(BodyError::kMalformed);
        done += piece;
      }
      return true;
    }
    if (fd_ < 0 && f.data.size() + n <= memory_left_) {
      if (!AppendCounted(&f.data, data, n, memory_left_)) return Reject(BodyError::kBusy);
      return true;
    }
    const size_t spilling = fd_ < 0 ? f.data.size() + n : n;
    if (handler_ && !handler_->OnSpill(*form_, spilling)) return Reject(BodyError::kTooLarge);
    if (fd_ < 0 && !Spill(&f)) return Reject(BodyError::kTempFile);
    if (!common::files::WriteAll(fd_, data, n)) return Reject(BodyError::kTempFile);
    return true;
  }

  bool OnPartEnd() override {
    if (std::exchange(dropping_, false)) return true;
    if (!is_file_) {
      form_->values[name_].push_back(std::move(value_));
      value_ = std::string();  // its buffer went with it, and stays counted
      // Once the form names a member, what it holds counts as that member's.
      if (member_ && form_->memory.member().empty()) form_->memory.Promote(member_(*form_));
      return true;
    }
    form_->files.back().ended = true;
    sink_ = nullptr;
    if (fd_ >= 0) {
      bool ok = ::close(fd_) == 0;
      fd_ = -1;
      if (!ok) return Reject(BodyError::kTempFile);
    } else {
      memory_left_ -= form_->files.back().data.size();
    }
    return true;
  }

 private:
  bool Reject(BodyError why) {
    reason_ = why;
    return false;
  }

  // A file part of a field the route reads, and the first of that field.
  bool Kept(const std::string& field) const {
    if (keep_files_.empty()) return true;
    return std::find(keep_files_.begin(), keep_files_.end(), field) != keep_files_.end() &&
           form_->File(field) == nullptr;
  }

  bool Spill(FormFile* f) {
    if (form_->spill_dir.empty()) {
      std::string tmpl = temp_dir_ + "/brevane-form-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (!::mkdtemp(buf.data())) {  // mkdtemp makes the folder 0700
        logger::Error("Create form temp dir error:", std::string(std::strerror(errno)));
        return false;
      }
      form_->spill_dir = buf.data();
    }
    f->path = form_->spill_dir + "/part-" + std::to_string(++spilled_);
    fd_ = ::open(f->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      f->path.clear();
      return false;
    }
    bool ok = common::files::WriteAll(fd_, f->data.data(), f->data.size());
    form_->memory.Give(static_cast<int64_t>(f->data.capacity()));
    f->data.Free();
    return ok;
  }

  // What a string's buffer counts: its capacity, none while it is held inside the string.
  static int64_t Counted(const std::string& s) {
    static const size_t kInPlace = std::string().capacity();
    return s.capacity() > kInPlace ? static_cast<int64_t>(s.capacity()) : 0;
  }

  // Appends to s what the budget admits, counting the buffer the string holds rather than its
  // size: a growing string keeps up to twice what it holds, and both buffers while it moves.
  // Grows to at most `most` bytes where it can.
  bool AppendCounted(std::string* s, const char* data, size_t n, size_t most) {
    const size_t need = s->size() + n;
    if (need > s->capacity()) {
      const size_t next = std::max(need, std::min(2 * s->capacity(), std::max(most, need)));
      const int64_t old = Counted(*s);
      if (!form_->memory.Take(static_cast<int64_t>(next))) return false;
      s->reserve(next);
      form_->memory.Give(old);
      // The string may round its buffer up: what it holds is what counts.
      const int64_t more = Counted(*s) - static_cast<int64_t>(next);
      if (more > 0 && !form_->memory.Take(more)) return false;
    }
    s->append(data, n);
    return true;
  }

  // A file part's pages: the growth is counted before it is mapped, and the kernel moves the
  // pages it has, so the part never holds two buffers at once.
  bool AppendCounted(detail::MappedBytes* b, const char* data, size_t n, size_t most) {
    const size_t need = b->size() + n;
    if (need > b->capacity()) {
      const size_t next = detail::MappedBytes::Rounded(
          std::max(need, std::min(2 * b->capacity(), std::max(most, need))));
      const auto more = static_cast<int64_t>(next - b->capacity());
      if (!form_->memory.Take(more)) return false;
      if (!b->Reserve(next)) {
        form_->memory.Give(more);
        return false;
      }
    }
    b->Append(data, n);
    return true;
  }

  Form* form_;
  const std::string& temp_dir_;
  size_t memory_left_;
  size_t value_left_;
  size_t max_file_;
  size_t body_left_;
  const std::vector<std::string>& keep_files_;
  const std::function<std::string(const Form&)>& member_;
  BodyError reason_ = BodyError::kMalformed;
  bool is_file_ = false;
  bool dropping_ = false;  // a file part the route does not read
  std::string name_, value_;
  int fd_ = -1;
  int spilled_ = 0;
  FormStreamHandler* handler_;
  FormFileSink* sink_ = nullptr;
};

// A form read whole: every part is kept, its spills as the rule allows.
class RuledSpills : public FormStreamHandler {
 public:
  explicit RuledSpills(SpillRule* rule) : rule_(rule) {}
  FormFileSink* OnFile(const Form&, const FormFile&) override { return nullptr; }
  bool OnSpill(const Form& form, size_t bytes) override { return rule_->OnSpill(form, bytes); }

 private:
  SpillRule* rule_;
};

// Body read buffers are kept between requests: a fresh 1 MiB buffer is a fresh mapping, and
// faulting its pages in cost more than parsing the part it held. Those past the few kept are
// mapped for themselves, so that a burst's buffers go back to the kernel when it ends (see
// detail/mapped_bytes.h); small reads stay on the heap.
class ChunkLease {
 public:
  explicit ChunkLease(size_t cap) {
    if (cap != kStreamPiece) {
      small_.reset(new char[cap]);  // left uninitialised, since it is only written into
      return;
    }
    pooled_ = true;
    Pool& pool = Shared();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.free.empty()) return;
    buf_ = std::move(pool.free.back());
    pool.free.pop_back();
  }
  ~ChunkLease() {
    if (!pooled_ || !buf_) return;
    Pool& pool = Shared();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.free.size() < kKeep) pool.free.push_back(std::move(buf_));
  }
  ChunkLease(const ChunkLease&) = delete;
  ChunkLease& operator=(const ChunkLease&) = delete;

  char* get() {
    if (!pooled_) return small_.get();
    if (!buf_) buf_ = common::files::PageBuffer(kStreamPiece);
    return reinterpret_cast<char*>(buf_.data());
  }

 private:
  static constexpr size_t kKeep = 16;  // about two per upload running at once (see PumpBody)
  struct Pool {
    std::mutex mu;
    std::vector<common::files::PageBuffer> free;  // guarded by mu
  };
  // Never destroyed: requests may still be running while the process exits.
  static Pool& Shared() {
    static Pool* pool = new Pool;
    return *pool;
  }

  std::unique_ptr<char[]> small_;
  common::files::PageBuffer buf_;
  bool pooled_ = false;
};

// Two of these always fit in the body budget (MemoryCharge::kAlwaysFits).
constexpr size_t kSmallChunk = 8 * 1024;

// Feeds the body to the parser until it ends, breaks or the parser stops; *st is the parser's
// outcome. With keep_cut, a part that the end of the body cuts off gets its held-back bytes.
// The next chunk is read into a second buffer while the parser (and a sink behind it) works on
// the last one, so that receiving and storing overlap. `form` is the one the parser builds.
BodyError PumpBody(Context& c, detail::MultipartParser* parser, size_t cap, bool keep_cut,
                   const Form& form, detail::MultipartStatus* st) {
  const size_t full = std::min(cap, kStreamPiece);
  cap = full;
  // The two buffers count in the body budget too. Past it the body is read in small pieces,
  // which always fit: whether the sender may hold more is for the parts to tell.
  MemoryCharge buffers = c.ChargeBody();
  if (!buffers.Take(static_cast<int64_t>(2 * cap))) cap = kSmallChunk;
  // The second buffer only once a body goes on past the first chunk.
  ChunkLease first(cap);
  std::unique_ptr<ChunkLease> second;
  // Full-size buffers once small reads turn out to be a member's (see below).
  std::unique_ptr<ChunkLease> wide[2];
  char* chunk = first.get();
  char* spare = nullptr;
  // Whatever way this ends (a sink may throw), no read may go on into the buffers above once
  // they are gone; declared after them, so it runs first.
  struct EndRead {
    Context& c;
    ~EndRead() { c.AbandonBodyRead(); }
  } end_read{c};
  *st = detail::MultipartStatus::kOk;
  c.StartBodyRead(chunk, cap);
  for (;;) {
    size_t n = 0;
    const BodyError e = c.FinishBodyRead(&n);
    const bool ahead = e == BodyError::kNone && n > 0 && !c.BodyDone();
    // Small reads began while the sender was not known, with the share of those full: once the
    // form names a member, the reads go on at full size, counted as that member's.
    // `cap` stays the small chunk's size until that chunk is fed.
    char* next_spare = nullptr;
    size_t ahead_cap = cap;
    if (ahead && cap < full && !form.memory.member().empty()) {
      buffers.Promote(form.memory.member());
      if (buffers.Take(static_cast<int64_t>(2 * full))) {
        wide[0] = std::make_unique<ChunkLease>(full);
        wide[1] = std::make_unique<ChunkLease>(full);
        spare = wide[0]->get();  // read into now; the small chunk is fed meanwhile
        next_spare = wide[1]->get();
        ahead_cap = full;
      }
    }
    if (ahead) {
      if (!spare) {
        second = std::make_unique<ChunkLease>(cap);
        spare = second->get();
      }
      c.StartBodyRead(spare, ahead_cap);
    }
    // Bytes that came with a read error are real: a streamed part keeps them.
    if (n > 0 && (e == BodyError::kNone || keep_cut)) {
      *st = parser->Feed(std::string_view(chunk, n));
      if (*st != detail::MultipartStatus::kOk) return BodyError::kNone;
    }
    if (e != BodyError::kNone) {
      if (keep_cut) parser->FlushCutPart();
      return e;
    }
    if (n == 0) {
      if (keep_cut && !parser->done()) parser->FlushCutPart();
      *st = parser->Finish();
      return BodyError::kNone;
    }
    // After the close delimiter only an epilogue may follow: read a little of it so the
    // connection stays usable, and leave the rest (the connection then closes).
    if (parser->done()) {
      size_t drained = 0;
      if (ahead && (c.FinishBodyRead(&drained) != BodyError::kNone || drained == 0))
        return BodyError::kNone;
      for (; drained < 64 * 1024 && !c.BodyDone(); drained += n)
        if (c.ReadBodySome(chunk, cap, &n) != BodyError::kNone || n == 0) break;
      return BodyError::kNone;
    }
    if (ahead) std::swap(chunk, spare);
    if (next_spare) {
      spare = next_spare;
      cap = full;
    }
  }
}

BodyError FromMultipart(detail::MultipartStatus s, const FormBuilder& b) {
  switch (s) {
    case detail::MultipartStatus::kOk:
      return BodyError::kNone;
    case detail::MultipartStatus::kHeaderTooLarge:
      return BodyError::kPartHeaderTooLarge;
    case detail::MultipartStatus::kBadBoundaryLine:
      return BodyError::kBadBoundaryLine;
    case detail::MultipartStatus::kTooManyParts:
      return BodyError::kTooManyParts;
    case detail::MultipartStatus::kRejected:
      return b.reason();
    default:
      return BodyError::kMalformed;
  }
}

}  // namespace

bool Unescape(std::string_view in, bool plus_as_space, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

bool ParseQuery(std::string_view raw, Values* out) {
  bool ok = true;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {  // not a separator here, as in browsers
      ok = false;
      continue;
    }
    size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), true, &key) ||
        (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), true, &value))) {
      ok = false;
      continue;
    }
    (*out)[key].push_back(std::move(value));
  }
  return ok;
}

bool MultipartBoundary(std::string_view content_type, std::string* boundary) {
  size_t semi = content_type.find(';');
  if (detail::ToLower(detail::TrimSpace(content_type.substr(0, semi))) != "multipart/form-data")
    return false;
  std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : content_type.substr(semi + 1);
  while (!rest.empty()) {
    size_t next = std::string_view::npos;
    // Quoted values may hold ";": find the end of this parameter honouring quotes.
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') quoted = !quoted;
      if (rest[i] == ';' && !quoted) {
        next = i;
        break;
      }
    }
    std::string_view param = detail::TrimSpace(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (detail::ToLower(detail::TrimSpace(param.substr(0, eq))) != "boundary") continue;
    std::string_view v = detail::TrimSpace(param.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // RFC 2046: 1 to 70 characters of a small set, not ending in a blank.
    if (v.empty() || v.size() > 70 || v.back() == ' ') return false;
    for (char c : v)
      if (!IsBoundaryChar(c)) return false;
    boundary->assign(v);
    return true;
  }
  return false;
}

std::unique_ptr<FormFileReader> FormFile::Open() const {
  if (in_memory()) return std::make_unique<MemoryReader>(&data);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  return std::make_unique<FdReader>(fd);
}

Form::~Form() {
  for (const FormFile& f : files)
    if (!f.path.empty()) ::unlink(f.path.c_str());
  if (!spill_dir.empty()) ::rmdir(spill_dir.c_str());
}

std::string Form::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

const FormFile* Form::File(std::string_view name) const {
  for (const FormFile& f : files)
    if (f.field == name) return &f;
  return nullptr;
}

namespace {

// The server has no room for what the form holds in memory: the request ends as one whose body
// passed the budget before the handlers ran.
void RefuseBusy(Context& c) {
  logger::Warn("Http request refused, server busy:", "form memory", c.RemoteAddr());
  c.CloseConnection();
  c.String(503, "503 Service Unavailable");
}

}  // namespace

BodyError Context::ParseForm(size_t max_memory, size_t max_file) {
  MultipartLimits limits;
  limits.max_memory = max_memory;
  limits.max_file = max_file;
  return ParseForm(limits);
}

BodyError Context::ParseForm(const MultipartLimits& limits) {
  if (form_parsed_) return form_error_;
  form_parsed_ = true;
  form_ = std::make_unique<Form>();
  form_->memory = ChargeBody();
  std::string type = ContentType();
  if (type == "application/x-www-form-urlencoded") {
    std::string body;
    form_error_ = ReadBody(&body, MultipartLimits().max_value);
    if (form_error_ == BodyError::kNone) ParseQuery(body, &form_->values);
    return form_error_;
  }
  if (type != "multipart/form-data") return form_error_;  // other bodies carry no form

  std::string boundary;
  if (!MultipartBoundary(GetHeader("Content-Type"), &boundary))
    return form_error_ = BodyError::kMalformed;
  static const std::string kTmp = "/tmp";
  if (spill_rules_ && *spill_rules_) spill_rule_ = (*spill_rules_)(*this);
  RuledSpills ruled(spill_rule_.get());
  FormBuilder builder(form_.get(), limits, temp_dir_ ? *temp_dir_ : kTmp,
                      spill_rule_ ? &ruled : nullptr);
  detail::MultipartParser parser(boundary, &builder, limits.max_part_header, limits.max_parts);
  // Sized to the body when it is small.
  size_t cap = 256 * 1024;
  if (ContentLength() >= 0)
    cap = std::clamp<size_t>(static_cast<size_t>(ContentLength()), 4096, cap);
  detail::MultipartStatus st;
  form_error_ = PumpBody(*this, &parser, cap, false, *form_, &st);
  if (form_error_ == BodyError::kNone) form_error_ = FromMultipart(st, builder);
  if (form_error_ != BodyError::kNone) {
    logger::Debug("Parse multipart form error:", detail::MultipartStatusText(st));
    form_ = std::make_unique<Form>();  // drops every spill file at once
    if (form_error_ == BodyError::kBusy) RefuseBusy(*this);
  }
  return form_error_;
}

BodyError ReadFormStream(Context& c, FormStreamHandler* handler, Form* form,
                         const std::string& spill_parent, size_t max_memory) {
  const std::string type = c.ContentType();
  if (type == "application/x-www-form-urlencoded") {
    std::string body;
    const BodyError e = c.ReadBody(&body, MultipartLimits().max_value);
    if (e == BodyError::kNone) ParseQuery(body, &form->values);
    return e;
  }
  if (type != "multipart/form-data") return BodyError::kNone;
  std::string boundary;
  if (!MultipartBoundary(c.GetHeader("Content-Type"), &boundary)) return BodyError::kMalformed;
  MultipartLimits limits;
  limits.max_memory = max_memory;
  if (handler) limits.member = [handler](const Form& f) { return handler->Member(f); };
  form->memory = c.ChargeBody();
  const std::string parent = spill_parent.empty() ? "/tmp" : spill_parent;
  FormBuilder builder(form, limits, parent, handler);
  detail::MultipartParser parser(boundary, &builder, limits.max_part_header, limits.max_parts);
  detail::MultipartStatus st;
  BodyError e = PumpBody(c, &parser, kStreamPiece, true, *form, &st);
  if (e == BodyError::kNone) e = FromMultipart(st, builder);
  if (e != BodyError::kNone) logger::Debug("Read multipart stream error:", BodyErrorText(e));
  if (e == BodyError::kBusy) RefuseBusy(c);
  return e;
}

}  // namespace http
