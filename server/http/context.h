// The context of one HTTP request: what arrived (line, headers, cookies, query, body, forms) and
// the one answer that goes back. Handlers run on a worker thread and may block (SQLite, libcurl);
// body reads wait for the connection's I/O thread without holding it. Handlers of inline routes
// run on the I/O thread itself and must not block (see MoveToWorker). A Context belongs to the
// one thread that runs the request's handlers; it is not safe to share.
#ifndef SERVER_HTTP_CONTEXT_H_
#define SERVER_HTTP_CONTEXT_H_

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class Context;
class Form;
class SpillRule;
struct MultipartLimits;

// Makes, for a request whose form is read whole (Context::ParseForm), the rule on the disk room
// its file parts take; null: no rule.
using SpillRules = std::function<std::unique_ptr<SpillRule>(const Context&)>;
struct FormFile;
struct Upgraded;  // server/http/upgrade.h

using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

// Header fields in the order they arrived; lookups ignore the case of names.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Decoded query or form values: name -> values in the order they came.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// Content types written by the answer helpers.
inline constexpr std::string_view kMIMEJSON = "application/json; charset=utf-8";
inline constexpr std::string_view kMIMEPlain = "text/plain; charset=utf-8";

// Bytes of a JSON body a route takes unless it says otherwise.
inline constexpr size_t kDefaultBodyLimit = 8 << 20;
// Bytes of a form kept in memory unless the route says less; the rest goes to temporary files.
inline constexpr size_t kDefaultMultipartMemory = 8 << 20;

// Why a body or form could not be had.
enum class BodyError {
  kNone = 0,
  kTooLarge,   // over the limit the caller gave
  kMalformed,  // the framing or the form's syntax is broken
  kIo,         // the connection closed, timed out or the server stops
  kTempFile,   // a spill file could not be made or written
  kBusy,       // the server's body budget has no room for it: answered 503, the connection closes
  kTooManyParts,        // a multipart body of more parts than the caller allows
  kPartHeaderTooLarge,  // a multipart part's header block over the limit (a huge name, say)
  kBadBoundaryLine,     // a multipart delimiter line with something else after it
};
// A short text for logs and -40002 answers ("http: request body too large", ...).
const char* BodyErrorText(BodyError e);

// Produces the body of a streamed answer chunk by chunk, on a worker thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to cap bytes; *n = 0 with true marks the end. false ends the answer early (the
  // connection is closed, as the length promised can no longer be kept).
  virtual bool Read(char* buf, size_t cap, size_t* n) = 0;
  // Makes the next Read hand out the body from `offset` bytes on (at most the bytes handed out
  // so far) and lets go of anything read ahead; on a worker, never while a Read runs. Asked
  // when the reader has stalled, so that the answer holds no memory meanwhile. false: the
  // source cannot, and goes on where it was.
  virtual bool Rewind(int64_t offset) {
    (void)offset;
    return false;
  }
  // The memory a source takes to read ahead of what it hands out; 0: it never does. It reads
  // ahead only once told to (ReadAhead, on a worker between Reads), which the server does for a
  // reader that takes the answer as fast as it comes, lending the bytes from its answer budget;
  // a Rewind ends the read-ahead until the source is told again.
  virtual int64_t ReadAheadBytes() const { return 0; }
  virtual void ReadAhead() {}
};

// Called once the handlers are done, on the connection's I/O thread, with the connection and
// the request (see upgrade.h); the HTTP side writes nothing more on it.
using UpgradeHandler = std::function<void(Upgraded&&)>;

// What all connections hold of the memory budget for request bodies.
struct BodyBudget {
  std::atomic<int64_t> held{0};       // by every request
  std::atomic<int64_t> anonymous{0};  // by requests whose sender is not known to be a member
  std::mutex members_mutex;
  // guarded by members_mutex: what each signed-in member's requests hold, by user id; a member
  // holding nothing has no entry.
  std::map<std::string, int64_t, std::less<>> members;
  // guarded by members_mutex: how often each user was ended as a member (EndMember). A charge
  // counts as its member's only while this is what it was at its promotion. One entry per user
  // ever deleted, so it stays small.
  std::map<std::string, uint64_t, std::less<>> ended;

  // The user is a member no more (deleted, the sessions dropped): what the user's requests hold,
  // and what they take from now on, counts as unknown senders', so that a deleted member never
  // holds more than an unknown sender could. Requests that name the user's session afresh (a
  // new sign-in) count as the member's again.
  void EndMember(const std::string& user_id);
};

// Bytes counted in a budget of memory that all connections share, given back when the charge
// goes. A default one counts nothing and refuses nothing. A quarter of the budget is kept for
// the requests of signed-in members: those of senders not known (yet) hold at most the rest, so
// that no number of them refuses a member. Each member holds at most an eighth, so that one
// member's requests leave room in that quarter for the others'.
class MemoryCharge {
 public:
  // The first bytes of a charge always fit, so that small requests are served while large ones
  // hold the budget; their number is bounded by the connections.
  static constexpr int64_t kAlwaysFits = 16 * 1024;

  MemoryCharge() = default;
  MemoryCharge(BodyBudget* budget, int64_t limit) : budget_(budget), limit_(limit) {}
  ~MemoryCharge() { Give(taken_); }
  MemoryCharge(MemoryCharge&& other) noexcept;
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;

  // What senders not known to be members may hold of a budget of `limit` bytes.
  static int64_t AnonymousLimit(int64_t limit) { return limit - limit / 4; }
  // What one member may hold of it.
  static int64_t MemberLimit(int64_t limit) { return limit / 8; }

  // Counts bytes more; false (nothing counted) past the budget.
  [[nodiscard]] bool Take(int64_t bytes);
  // Gives back bytes this charge counted.
  void Give(int64_t bytes);
  // The sender is the signed-in member with this user id: what this charge holds, and takes
  // from now on, counts as that member's. Once only; later calls do nothing, and so do calls
  // after the member was ended (BodyBudget::EndMember).
  void Promote(const std::string& member);
  // BodyBudget::EndMember on this charge's budget.
  void EndMember(const std::string& user_id);
  int64_t taken() const { return taken_; }
  // The member's user id while the charge counts as that member's, else "".
  std::string member() const;

 private:
  enum class Account { kAdded, kRefused, kEnded };
  // Adds bytes (negative: gives back) to the member's account. kRefused, with nothing added,
  // when the account would pass `most`; kEnded, with nothing added, when the member was ended
  // since the promotion: the charge counts as an unknown sender's from then on.
  Account AddToMember(int64_t bytes, int64_t most);
  // Under members_mutex: the member was not ended since this charge's promotion.
  bool Current() const;

  BodyBudget* budget_ = nullptr;
  int64_t limit_ = 0;
  int64_t taken_ = 0;
  std::string member_;
  uint64_t round_ = 0;  // BodyBudget::ended of member_ at the promotion
  bool ended_ = false;  // once promoted, the member was ended: never promoted again
};

// The side of a connection that a Context reads from; the server and tests supply it.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // A charge on the server's budget for request bodies in memory (Options::body_budget).
  virtual MemoryCharge ChargeBody() { return {}; }
  // Reads up to cap body bytes; *n = 0 once the body has ended. Blocks the caller.
  virtual BodyError ReadBodySome(char* buf, size_t cap, size_t* n) = 0;
  virtual bool BodyDone() const = 0;
  // A read in two steps, so that the connection may fetch the bytes while the caller works on
  // earlier ones: StartBodyRead begins reading up to cap bytes into buf (which must live until
  // the read ends), FinishBodyRead waits for them as ReadBodySome would, and AbandonBodyRead
  // ends a started read that is no longer wanted, dropping what it got. One read at a time.
  // By default the bytes are read in FinishBodyRead.
  virtual void StartBodyRead(char* buf, size_t cap);
  virtual BodyError FinishBodyRead(size_t* n);
  virtual void AbandonBodyRead() {}

 private:
  char* started_buf_ = nullptr;
  size_t started_cap_ = 0;
};

class Context {
 public:
  // What the connection parsed: the request line and the headers.
  struct Request {
    std::string method;  // "GET"
    std::string target;  // as it arrived: "/a%20b?x=1"
    std::string proto;   // "HTTP/1.1"
    HeaderList headers;
    std::string remote_addr;      // "127.0.0.1:40312"
    bool has_body = false;        // a Content-Length above 0 or a chunked body
    int64_t content_length = -1;  // -1 when not given
  };

  // Parses the target; a target that is not an origin form ("/...") or holds a bad
  // escape makes valid() false, and the server answers 400. spill_rules (may be null) rule on
  // the spill files of the form.
  Context(Request request, Exchange* exchange, const std::string* temp_dir,
          const SpillRules* spill_rules = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool valid() const { return valid_; }

  // --- The request ---
  const std::string& Method() const { return req_.method; }
  const std::string& Proto() const { return req_.proto; }
  const std::string& RequestURI() const { return req_.target; }  // path and query as sent
  const std::string& RawPath() const { return raw_path_; }       // path as sent
  const std::string& Path() const { return path_; }              // decoded; routes match it
  const std::string& RawQuery() const { return raw_query_; }     // without the "?"
  // First decoded value of a query parameter; "" when absent.
  std::string Query(std::string_view name) const;
  bool GetQuery(std::string_view name, std::string* value) const;
  const Values& QueryValues() const { return query_; }

  // First value of a header field, "" when absent.
  std::string GetHeader(std::string_view name) const;
  const HeaderList& Headers() const { return req_.headers; }
  // Replaces (or with an empty value removes) a request header; for handlers that rewrite
  // a request before the file responder sees it (Range of a blocked play).
  void SetRequestHeader(std::string_view name, std::string_view value);
  // The value of the first cookie of that name, bytes as sent (quotes removed); false when the
  // request has none.
  bool Cookie(std::string_view name, std::string* value) const;
  // First entry of X-Forwarded-For, else X-Real-Ip, else the peer address without its port.
  std::string ClientIP() const;
  const std::string& RemoteAddr() const { return req_.remote_addr; }
  // The media type of Content-Type in lower case, without parameters ("application/json").
  std::string ContentType() const;
  // ContentType() == lower_type (a media type in lower case), without making a text.
  bool ContentTypeIs(std::string_view lower_type) const;
  int64_t ContentLength() const { return req_.content_length; }

  // --- The body (read at most once, as a whole or in chunks) ---
  // The whole body; kTooLarge (nothing kept) when it has more than limit bytes.
  [[nodiscard]] BodyError ReadBody(std::string* out, size_t limit = kDefaultBodyLimit);
  // Up to cap bytes; *n = 0 at the end.
  [[nodiscard]] BodyError ReadBodySome(char* buf, size_t cap, size_t* n);
  // The same in two steps (see Exchange): the next bytes may come while the caller works.
  void StartBodyRead(char* buf, size_t cap);
  [[nodiscard]] BodyError FinishBodyRead(size_t* n);
  void AbandonBodyRead();
  // True once the whole body was read (or there is none).
  bool BodyDone() const;

  // --- Forms ---
  // Reads a URL-encoded or multipart body once; later calls return the first outcome. Up to
  // max_memory bytes stay in memory; larger file parts go to 0600 files in a 0700 folder under
  // the server's temporary folder, removed with the request, as far as the server's spill rule
  // allows (past it: kTooLarge). A file part past max_file bytes stops the reading with
  // kTooLarge, its spill file gone.
  // Values and file parts held in memory count against the server's body budget; past it the
  // request is answered 503 and its connection closes (kBusy).
  [[nodiscard]] BodyError ParseForm(size_t max_memory = kDefaultMultipartMemory,
                                    size_t max_file = SIZE_MAX);
  // The same with all the limits of the multipart reader (server/http/form.h).
  [[nodiscard]] BodyError ParseForm(const MultipartLimits& limits);
  // A value of the body's form ("" when absent or not parsed).
  std::string PostForm(std::string_view name) const;
  // A value of the body's form, else of the query (parses the form when not done yet).
  std::string FormValue(std::string_view name);
  // A file part of the form, or nullptr.
  const FormFile* GetFormFile(std::string_view name) const;
  const Form* form() const { return form_.get(); }
  // A charge on the server's budget for request bodies in memory.
  MemoryCharge ChargeBody() { return exchange_ ? exchange_->ChargeBody() : MemoryCharge(); }
  // These users are members no more (see BodyBudget::EndMember).
  void EndMembers(const std::vector<std::string>& user_ids);

  // --- The answer (the first one given counts; later ones are ignored) ---
  void SetHeader(std::string_view name, std::string_view value);  // empty value removes
  void Data(int status, std::string_view content_type, std::string body);
  void JSON(int status, std::string body) { Data(status, kMIMEJSON, std::move(body)); }
  void String(int status, std::string text) { Data(status, kMIMEPlain, std::move(text)); }
  // A redirect; a GET or HEAD also gets the small HTML body browsers show.
  void Redirect(int status, const std::string& location);
  // Ends the chain and answers the status with an empty body.
  void AbortWithStatus(int status);
  // Serves one regular file (never through a symlink) with byte ranges, If-Modified-Since and
  // a type from the extension when none was set; errors answer as plain text.
  void File(const std::string& path);
  // Streams length bytes from source after the headers; the source is read on a worker thread.
  void Stream(int status, int64_t length, std::unique_ptr<BodySource> source);
  // Hands the connection over once the handlers are done (WebSocket).
  void Upgrade(UpgradeHandler handler);
  // Closes the connection after the answer.
  void CloseConnection() { answer_.close = true; }
  // Forgets an answer given so far (status, headers, body, file) so another can be given.
  void ResetAnswer();

  bool Written() const { return written_; }
  // Status of the answer; 200 when nothing was written yet (as it will go out).
  int ResponseStatus() const { return answer_.status; }
  const std::string& ResponseBody() const { return answer_.body; }
  std::string ResponseHeader(std::string_view name) const;
  const HeaderList& ResponseHeaders() const { return answer_.headers; }

  // --- The handler chain ---
  // Runs the handlers after the current one, then returns (middleware wraps the rest this way).
  void Next();
  void Abort();
  bool IsAborted() const;

  // --- Where the handlers run ---
  // True while an inline route's handlers run on the connection's I/O thread.
  bool OnIoThread() const { return on_io_thread_; }
  // For a handler about to block: on the I/O thread, ends the chain and returns true; the
  // caller must return at once, and the whole request (middleware included) runs again from
  // the start on a worker, with the same body. Call it before any answer or other effect.
  // Elsewhere it does nothing and returns false:
  //   if (c.MoveToWorker()) return;  // asking the cloud blocks
  bool MoveToWorker();
  // True once MoveToWorker() ended the chain (middleware writes nothing then).
  bool MovedToWorker() const { return moved_; }
  // What the run on the I/O thread hands to the run on a worker after MoveToWorker (the parsed
  // body, so that it is parsed once). Rewind keeps it, unlike the values of Set; taking it
  // leaves the slot empty.
  void Carry(std::any value) { carried_ = std::move(value); }
  std::any TakeCarried() { return std::exchange(carried_, std::any()); }

  // --- Values kept for the request's length ---
  void Set(const std::string& key, std::any value);
  const std::any* Get(std::string_view key) const;

  // --- For the server ---
  enum class BodyKind { kBuffer, kFile, kStream, kUpgrade };
  // A regular file's bytes to send; owns the descriptor, which closes with it.
  struct FileAnswer {
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;

    FileAnswer() = default;
    FileAnswer(int f, int64_t off, int64_t len) : fd(f), offset(off), length(len) {}
    FileAnswer(FileAnswer&& other) noexcept;
    FileAnswer& operator=(FileAnswer&& other) noexcept;
    ~FileAnswer();
  };
  // The answer the handlers gave, as the connection writes it.
  struct Answer {
    int status = 200;
    HeaderList headers;
    BodyKind kind = BodyKind::kBuffer;
    std::string body;                    // kBuffer
    FileAnswer file;                     // kFile
    std::unique_ptr<BodySource> source;  // kStream
    int64_t stream_length = 0;           // kStream
    UpgradeHandler upgrade;              // kUpgrade
    bool close = false;                  // the connection closes after it
  };
  // Runs outer's handlers, then inner's, as one chain.
  void StartChain(const HandlersChain* outer, const HandlersChain* inner);
  // Hands the answer over, once the handlers are done; the context keeps none of it.
  Answer TakeAnswer();
  // For tests and middleware: the answer as it stands.
  BodyKind body_kind() const { return answer_.kind; }
  const FileAnswer& file_answer() const { return answer_.file; }
  BodySource* stream_source() const { return answer_.source.get(); }
  int64_t stream_length() const { return answer_.stream_length; }
  UpgradeHandler& upgrade_handler() { return answer_.upgrade; }
  bool close_requested() const { return answer_.close; }
  // Drops the form and its spill files once the handlers are done with them.
  void ReleaseForm();
  void set_on_io_thread(bool on) { on_io_thread_ = on; }
  // Forgets the chain's progress, its values, the form and the answer, so that the request can
  // run again after MoveToWorker; the exchange must give the body again from its start.
  void Rewind();

 private:
  void Begin(int status);

  Request req_;
  Exchange* exchange_;
  const std::string* temp_dir_;
  const SpillRules* spill_rules_;
  bool valid_ = false;
  std::string raw_path_, path_, raw_query_;
  Values query_;

  // Declared before the form: it goes after the form's spill files.
  std::unique_ptr<SpillRule> spill_rule_;
  std::unique_ptr<Form> form_;
  bool form_parsed_ = false;
  BodyError form_error_ = BodyError::kNone;

  const HandlerFunc& At(size_t i) const;

  const HandlersChain* outer_ = nullptr;
  const HandlersChain* inner_ = nullptr;
  size_t index_ = 0;
  bool aborted_ = false;
  bool on_io_thread_ = false;
  bool moved_ = false;
  std::map<std::string, std::any, std::less<>> values_;
  std::any carried_;

  bool written_ = false;
  Answer answer_;
};

}  // namespace http

#endif  // SERVER_HTTP_CONTEXT_H_
