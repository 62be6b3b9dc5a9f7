// Forms of a request body: URL-encoded pairs and multipart/form-data parts.
#ifndef SERVER_HTTP_FORM_H_
#define SERVER_HTTP_FORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/context.h"
#include "server/http/detail/mapped_bytes.h"

namespace http {

// Reads the content of one file part from the start, in chunks.
class FormFileReader {
 public:
  virtual ~FormFileReader() = default;
  // Up to cap bytes into buf; *n = 0 at the end. false on a read error.
  [[nodiscard]] virtual bool Read(char* buf, size_t cap, size_t* n) = 0;
};

// One file part: in memory (data) or spilled to a 0600 file (path) that the form removes.
struct FormFile {
  std::string field;         // name of the form field
  std::string filename;      // as sent; never holds "/", "\\" or NUL, never "." or ".."
  std::string content_type;  // Content-Type of the part, "" when absent
  int64_t size = 0;
  detail::MappedBytes data;  // the content when in memory
  std::string path;          // the spill file when not
  bool streamed = false;     // handed to a FormFileSink (ReadFormStream): neither data nor path
  bool ended = false;        // the part's closing delimiter arrived

  bool in_memory() const { return path.empty(); }
  std::unique_ptr<FormFileReader> Open() const;
};

// A parsed form. Spill files and their folder go when the form goes.
class Form {
 public:
  Form() = default;
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  Values values;
  std::vector<FormFile> files;
  std::string spill_dir;  // the 0700 folder holding spill files, "" when none was needed
  // What the values and the files in memory take of the server's body budget.
  MemoryCharge memory;

  // First value of a field, "" when absent.
  std::string Value(std::string_view name) const;
  const FormFile* File(std::string_view name) const;
};

// Limits of the multipart reader; the defaults hold for every route.
struct MultipartLimits {
  size_t max_memory = kDefaultMultipartMemory;  // bytes of values and files kept in memory
  size_t max_part_header = 8 * 1024;            // the header block of one part
  size_t max_parts = 1000;
  size_t max_value = 10 << 20;  // all non-file values together
  size_t max_file = SIZE_MAX;   // the content of one file part
  size_t max_body = SIZE_MAX;   // the content of all parts together, dropped ones included
  // The file fields a route reads: the first part of each is kept, any other file part is read
  // and dropped. Empty: every file part is kept.
  std::vector<std::string> keep_files;
  // Asked as each value ends, until it names one: the user id of the signed-in member the form
  // names ("" none yet), whose form then counts as that member's in the body budget (the share
  // kept for members included, to the member's own limit). Empty: never.
  std::function<std::string(const Form&)> member;
};

// Bytes of a streamed file part handed over per Write, at most.
inline constexpr size_t kStreamPiece = 1 << 20;

// Takes the content of one streamed file part as it arrives.
class FormFileSink {
 public:
  virtual ~FormFileSink() = default;
  // The next n bytes (1 to kStreamPiece). false stops the reading of the body.
  [[nodiscard]] virtual bool Write(const char* data, size_t n) = 0;
};

// Decides, as each file part begins, whether its content streams.
class FormStreamHandler {
 public:
  virtual ~FormStreamHandler() = default;
  // `form` holds what came before the part (`file` is its last entry). The sink, or nullptr to
  // keep the part in the form like ParseForm does. Runs on the request's thread; may block.
  virtual FormFileSink* OnFile(const Form& form, const FormFile& file) = 0;
  // Before `bytes` more of a declined file part go to its spill file. false stops the body (the
  // handler has answered); the spill file goes with the form.
  virtual bool OnSpill(const Form& form, size_t bytes) { return true; }
  // Asked as each value ends: the user id of the signed-in member the form names so far, ""
  // none. What the form and its reads hold then counts as that member's in the body budget.
  virtual std::string Member(const Form& form) { return {}; }
};

// Rules on the disk room a form read whole (Context::ParseForm) takes; it lives until the form's
// spill files are gone.
class SpillRule {
 public:
  virtual ~SpillRule() = default;
  // Before `bytes` more of a file part go to its spill file; false refuses the body.
  virtual bool OnSpill(const Form& form, size_t bytes) = 0;
};

// Reads the request's multipart body into `form`, handing file parts to the handler's sinks as
// they arrive; parts it declines stay in memory up to max_memory bytes and spill beyond that, in a
// 0700 folder made under spill_parent ("" = "/tmp") and removed with the form. A URL-encoded body
// gives values only; other bodies give an empty form.
// Unlike ParseForm, a body that breaks off keeps what arrived: complete values, the files before
// the break (those cut off have ended == false), and a streamed part has been given every byte
// up to the break. Returns kNone, or why the body ended early; a sink that refused gives
// kMalformed. The context's own form (PostForm) is not touched.
[[nodiscard]] BodyError ReadFormStream(Context& c, FormStreamHandler* handler, Form* form,
                                       const std::string& spill_parent,
                                       size_t max_memory = kStreamPiece);

// The boundary of a "multipart/form-data; boundary=..." content type; false when the type is
// not multipart/form-data or the boundary is missing, longer than 70 characters or not made of
// the characters RFC 2046 allows.
bool MultipartBoundary(std::string_view content_type, std::string* boundary);

// Decodes "a=1&b=%20x+y"; a pair with a bad escape is skipped and makes the result false.
bool ParseQuery(std::string_view raw, Values* out);
// Percent-decoding; plus_as_space for query and form text. false on a bad escape.
bool Unescape(std::string_view in, bool plus_as_space, std::string* out);

}  // namespace http

#endif  // SERVER_HTTP_FORM_H_
