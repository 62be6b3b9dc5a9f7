/*
 * Keeps one request's state from parsing its target to handing over its answer, and counts the
 * body memory requests hold in a shared budget. The constructor splits and decodes the target,
 * StartChain sets the handlers going through Next, and they read the body through the exchange and
 * fill answer_, which the connection collects with TakeAnswer. written_ lets the first answer
 * stand, while index_ is shared by nested Next calls and pushed out of range by Abort. Requests on
 * different connections meet only in BodyBudget, whose totals are atomics and whose member
 * accounts need members_mutex.
 */
#include "server/http/context.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "server/http/detail/strings.h"
#include "server/http/form.h"

namespace http {

namespace {

// Past the end of any chain: Next() runs nothing more.
constexpr size_t kAbortIndex = std::numeric_limits<size_t>::max() / 2;

// Accepts a bare address only, so text with a port or brackets fails. The 16 bytes hold the longer
// of the two binary forms, IPv6.
bool IsIP(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

const char* BodyErrorText(BodyError e) {
  switch (e) {
    case BodyError::kNone:
      return "";
    case BodyError::kTooLarge:
      return "http: request body too large";
    case BodyError::kMalformed:
      return "http: malformed request body";
    case BodyError::kIo:
      return "http: request body could not be read";
    case BodyError::kTempFile:
      return "http: form file could not be stored";
    case BodyError::kBusy:
      return "http: no room for the request body";
    case BodyError::kTooManyParts:
      return "http: too many form parts";
    case BodyError::kPartHeaderTooLarge:
      return "http: form part header too large";
    case BodyError::kBadBoundaryLine:
      return "http: broken form boundary line";
  }
  // Reached only by a value outside the enum; with no default case, the compiler can warn when a
  // new error lacks a text.
  return "";
}

Context::Context(Request request, Exchange* exchange, const std::string* temp_dir,
                 const SpillRules* spill_rules)
    : req_(std::move(request)),
      exchange_(exchange),
      temp_dir_(temp_dir),
      spill_rules_(spill_rules) {
  // An early return leaves valid_ false. For "/a%20b?x=1", raw_path_ is "/a%20b", raw_query_ is
  // "x=1" and path_ is "/a b"; without a "?", substr(0, npos) takes the whole target as the path.
  const std::string& t = req_.target;
  if (t.empty() || t[0] != '/') return;
  size_t q = t.find('?');
  raw_path_ = t.substr(0, q);
  if (q != std::string::npos) raw_query_ = t.substr(q + 1);
  if (!Unescape(raw_path_, false, &path_)) return;
  ParseQuery(raw_query_, &query_);  // pairs with bad escapes are dropped, as they would be anyway
  valid_ = true;
}

Context::~Context() = default;

// The source is left with -1, so the descriptor has one owner and is closed once.
Context::FileAnswer::FileAnswer(FileAnswer&& other) noexcept
    : fd(std::exchange(other.fd, -1)), offset(other.offset), length(other.length) {}

Context::FileAnswer& Context::FileAnswer::operator=(FileAnswer&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    offset = other.offset;
    length = other.length;
  }
  return *this;
}

Context::FileAnswer::~FileAnswer() {
  if (fd >= 0) ::close(fd);
}

std::string Context::Query(std::string_view name) const {
  std::string v;
  // The result can be ignored because GetQuery leaves v untouched, hence empty, when the name is
  // absent.
  GetQuery(name, &v);
  return v;
}

bool Context::GetQuery(std::string_view name, std::string* value) const {
  auto it = query_.find(name);
  if (it == query_.end() || it->second.empty()) return false;
  *value = it->second.front();
  return true;
}

std::string Context::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : req_.headers)
    if (detail::EqualFold(k, name)) return v;
  return {};
}

void Context::SetRequestHeader(std::string_view name, std::string_view value) {
  auto& h = req_.headers;
  // Removes all fields of that name, so at most one remains, at the end of the list. Neither view
  // may point into this list, as the erase moves or frees the text before it is copied.
  h.erase(std::remove_if(h.begin(), h.end(),
                         [&](const auto& kv) { return detail::EqualFold(kv.first, name); }),
          h.end());
  if (!value.empty()) h.emplace_back(std::string(name), std::string(value));
}

// Goes through all Cookie fields in order and compares names with case. Looking for sid in `a=1;
// sid="x y"` gives `x y`; a part without "=" is a name with an empty value and still counts as
// found.
bool Context::Cookie(std::string_view name, std::string* value) const {
  for (const auto& [k, line] : req_.headers) {
    if (!detail::EqualFold(k, "Cookie")) continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = detail::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view n = detail::TrimSpace(part.substr(0, eq));
      if (n != name) continue;
      // Values keep their bytes (a session with a stray byte must still reach the session
      // check, which reports it); only surrounding quotes go.
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // The size test keeps a lone quote from being taken as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      value->assign(v);
      return true;
    }
  }
  return false;
}

std::string Context::ClientIP() const {
  std::string forwarded = GetHeader("X-Forwarded-For");
  if (!forwarded.empty()) {
    std::string first(
        detail::TrimSpace(std::string_view(forwarded).substr(0, forwarded.find(','))));
    // An entry that is no plain address, such as "unknown", falls through to the next source
    // instead of being returned.
    if (IsIP(first)) return first;
  }
  std::string real(detail::TrimSpace(GetHeader("X-Real-Ip")));
  if (IsIP(real)) return real;
  return detail::HostOf(req_.remote_addr);
}

std::string Context::ContentType() const {
  std::string t = GetHeader("Content-Type");
  size_t end = t.find_first_of("; ");
  return detail::ToLower(std::string_view(t).substr(0, end));
}

// The first Content-Type field decides, as in ContentType. With no such field the type counts as
// empty, so only an empty lower_type matches.
bool Context::ContentTypeIs(std::string_view lower_type) const {
  for (const auto& [k, v] : req_.headers) {
    if (!detail::EqualFold(k, "Content-Type")) continue;
    const std::string_view t = v;
    return detail::EqualFold(t.substr(0, t.find_first_of("; ")), lower_type);
  }
  return lower_type.empty();
}

BodyError Context::ReadBody(std::string* out, size_t limit) {
  out->clear();
  // Refuses an oversized declared length before reading a byte. The test above 0 must come first:
  // -1, meaning not given, would turn into a huge number in the cast.
  if (req_.content_length > 0 && static_cast<uint64_t>(req_.content_length) > limit)
    return BodyError::kTooLarge;
  std::string body;
  // A declared length is only a claim: room grows with the bytes that come, from a little.
  if (req_.content_length > 0) body.reserve(std::min<size_t>(req_.content_length, 64 * 1024));
  char buf[16 * 1024];
  for (;;) {
    size_t n = 0;
    BodyError e = ReadBodySome(buf, sizeof buf, &n);
    if (e != BodyError::kNone) return e;
    if (n == 0) break;
    // A chunked body declares no length, so the limit is checked again as bytes arrive; a body of
    // exactly limit bytes passes. Since the bytes gather in a local string, out stays empty on
    // error.
    if (body.size() + n > limit) return BodyError::kTooLarge;
    body.append(buf, n);
  }
  *out = std::move(body);
  return BodyError::kNone;
}

BodyError Context::ReadBodySome(char* buf, size_t cap, size_t* n) {
  *n = 0;
  // No exchange, or no room in buf, looks to the caller just like the end of the body.
  if (!exchange_ || cap == 0) return BodyError::kNone;
  return exchange_->ReadBodySome(buf, cap, n);
}

void Context::StartBodyRead(char* buf, size_t cap) {
  if (exchange_) exchange_->StartBodyRead(buf, cap);
}

BodyError Context::FinishBodyRead(size_t* n) {
  *n = 0;
  if (!exchange_) return BodyError::kNone;
  return exchange_->FinishBodyRead(n);
}

void Context::AbandonBodyRead() {
  if (exchange_) exchange_->AbandonBodyRead();
}

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      limit_(other.limit_),
      taken_(std::exchange(other.taken_, 0)),
      member_(std::move(other.member_)),
      round_(other.round_),
      ended_(other.ended_) {}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    // Must run before the fields are replaced: the old bytes go back to the old budget and the old
    // member's account.
    Give(taken_);
    budget_ = std::exchange(other.budget_, nullptr);
    limit_ = other.limit_;
    taken_ = std::exchange(other.taken_, 0);
    member_ = std::move(other.member_);
    round_ = other.round_;
    ended_ = other.ended_;
  }
  return *this;
}

// Counts first and checks afterwards, so two threads can't both pass on the same last room; a
// refusal undoes what was added. Bytes go into held and also into either the member's account or
// the anonymous share. With a limit of 64 MiB, unknown senders together get 48 MiB and one member
// 8 MiB.
bool MemoryCharge::Take(int64_t bytes) {
  if (!budget_) return true;
  // Looks at the charge's total, not at this request alone: with 10 KiB taken, 6 KiB more always
  // fits, while 7 KiB more is subject to the limits.
  const bool always = taken_ + bytes <= kAlwaysFits;
  const int64_t all = budget_->held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  bool fits = all <= limit_ || always;
  bool unknown = member_.empty();  // in the share of senders not known to be members
  if (fits && !unknown) {
    const Account account = AddToMember(bytes, always ? INT64_MAX : MemberLimit(limit_));
    fits = account != Account::kRefused;
    // The member was ended since the promotion, so these bytes must still pass the unknown
    // senders' check below.
    unknown = account == Account::kEnded;
  }
  if (fits && unknown) {
    const int64_t anonymous =
        budget_->anonymous.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    fits = anonymous <= AnonymousLimit(limit_) || always;
    if (!fits) budget_->anonymous.fetch_sub(bytes, std::memory_order_relaxed);
  }
  if (!fits) {
    budget_->held.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  taken_ += bytes;
  return true;
}

void MemoryCharge::Give(int64_t bytes) {
  if (!budget_ || bytes == 0) return;
  budget_->held.fetch_sub(bytes, std::memory_order_relaxed);
  // On kEnded, EndMember has already moved this charge's bytes to the anonymous share, so they are
  // taken off there.
  if (member_.empty() || AddToMember(-bytes, INT64_MAX) == Account::kEnded) {
    budget_->anonymous.fetch_sub(bytes, std::memory_order_relaxed);
  }
  taken_ -= bytes;
}

void MemoryCharge::Promote(const std::string& member) {
  if (!budget_ || !member_.empty() || ended_ || member.empty()) return;
  // What it holds came within the share of senders not known: it moves over whole, and what
  // it takes from now on is held to the member's own limit.
  std::lock_guard<std::mutex> lock(budget_->members_mutex);
  member_ = member;
  const auto ended = budget_->ended.find(member_);
  // Remembers how often the user had been ended so far. After two endings round_ is 2; a third
  // makes the count 3, and Current then fails for this charge.
  round_ = ended == budget_->ended.end() ? 0 : ended->second;
  // Moves the bytes without checking the member's limit, and held stays as it is because the total
  // doesn't change. The zero test avoids an empty account.
  if (taken_ != 0) budget_->members[member_] += taken_;
  budget_->anonymous.fetch_sub(taken_, std::memory_order_relaxed);
}

void MemoryCharge::EndMember(const std::string& user_id) {
  if (budget_) budget_->EndMember(user_id);
}

std::string MemoryCharge::member() const {
  if (!budget_ || member_.empty()) return member_;
  // Current reads the ended map, which other connections may be changing.
  std::lock_guard<std::mutex> lock(budget_->members_mutex);
  return Current() ? member_ : std::string();
}

bool MemoryCharge::Current() const {
  const auto it = budget_->ended.find(member_);
  return (it == budget_->ended.end() ? 0 : it->second) == round_;
}

// Checks the round and changes the account under one lock, so an EndMember on another thread comes
// wholly before or wholly after it.
MemoryCharge::Account MemoryCharge::AddToMember(int64_t bytes, int64_t most) {
  std::lock_guard<std::mutex> lock(budget_->members_mutex);
  if (!Current()) {
    // What it held went over to the unknown senders' share when the member was ended.
    member_.clear();
    ended_ = true;
    return Account::kEnded;
  }
  auto it = budget_->members.try_emplace(member_, 0).first;
  if (bytes > 0 && it->second + bytes > most) {
    // A zero here means try_emplace has just made the entry; it goes again, since a member holding
    // nothing has none.
    if (it->second == 0) budget_->members.erase(it);
    return Account::kRefused;
  }
  it->second += bytes;
  if (it->second == 0) budget_->members.erase(it);
  return Account::kAdded;
}

void BodyBudget::EndMember(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(members_mutex);
  // Counted even when the user holds nothing, because a promoted charge with no bytes yet must
  // also stop counting as the member's. The count and the move of the bytes share one lock, so a
  // charge giving back finds its bytes in the share it looks in.
  ++ended[user_id];
  const auto it = members.find(user_id);
  if (it == members.end()) return;
  anonymous.fetch_add(it->second, std::memory_order_relaxed);
  members.erase(it);
}

void Context::EndMembers(const std::vector<std::string>& user_ids) {
  // Made only to reach the budget: it takes nothing, so its end gives nothing back. Without an
  // exchange it has no budget and the calls do nothing.
  MemoryCharge on = ChargeBody();
  for (const std::string& id : user_ids) on.EndMember(id);
}

void Exchange::StartBodyRead(char* buf, size_t cap) {
  started_buf_ = buf;
  started_cap_ = cap;
}

BodyError Exchange::FinishBodyRead(size_t* n) {
  *n = 0;
  if (started_cap_ == 0) return BodyError::kNone;
  // Clears the started read as it is used, so a second finish without a new start returns 0 bytes.
  return ReadBodySome(std::exchange(started_buf_, nullptr), std::exchange(started_cap_, 0), n);
}

bool Context::BodyDone() const { return !exchange_ || exchange_->BodyDone(); }

std::string Context::PostForm(std::string_view name) const {
  return form_ ? form_->Value(name) : std::string();
}

std::string Context::FormValue(std::string_view name) {
  // A failed parse isn't reported here; the lookup goes on to the query.
  if (!form_parsed_) (void)ParseForm();
  if (form_) {
    auto it = form_->values.find(name);
    if (it != form_->values.end() && !it->second.empty()) return it->second.front();
  }
  return Query(name);
}

const FormFile* Context::GetFormFile(std::string_view name) const {
  return form_ ? form_->File(name) : nullptr;
}

void Context::Begin(int status) {
  written_ = true;
  answer_.status = status;
}

void Context::SetHeader(std::string_view name, std::string_view value) {
  auto& h = answer_.headers;
  h.erase(std::remove_if(h.begin(), h.end(),
                         [&](const auto& kv) { return detail::EqualFold(kv.first, name); }),
          h.end());
  if (!value.empty()) h.emplace_back(std::string(name), std::string(value));
}

std::string Context::ResponseHeader(std::string_view name) const {
  for (const auto& [k, v] : answer_.headers)
    if (detail::EqualFold(k, name)) return v;
  return {};
}

// The form goes first, then the rule on its spill files. form_parsed_ stays set, so a later
// FormValue answers from the query instead of reading the body again.
void Context::ReleaseForm() {
  form_.reset();
  spill_rule_.reset();
}

void Context::ResetAnswer() {
  // A wish to close the connection outlives the answer it was made with. Replacing the answer also
  // closes the descriptor of a file answer.
  const bool close = answer_.close;
  written_ = false;
  answer_ = Answer();
  answer_.close = close;
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  if (Written()) return;
  Begin(status);
  // A type the handler set beforehand wins, as with the file responder.
  if (ResponseHeader("Content-Type").empty() && !content_type.empty())
    SetHeader("Content-Type", content_type);
  answer_.body = std::move(body);
}

void Context::Redirect(int status, const std::string& location) {
  if (Written()) return;
  // Set before the answer begins, though Data would leave it alone; Data itself returns early once
  // Begin has run, so Begin is called only in the other branch.
  SetHeader("Location", location);
  if (req_.method == "GET" || req_.method == "HEAD") {
    Data(status, "text/html; charset=utf-8",
         "<a href=\"" + detail::HtmlEscape(location) + "\">" +
             std::string(detail::StatusText(status)) + "</a>.\n\n");
  } else {
    Begin(status);
  }
}

void Context::AbortWithStatus(int status) {
  // An answer already given keeps its status, but the chain ends either way.
  if (!Written()) Begin(status);
  Abort();
}

void Context::Stream(int status, int64_t length, std::unique_ptr<BodySource> source) {
  if (Written()) return;
  Begin(status);
  answer_.kind = BodyKind::kStream;
  answer_.stream_length = length;
  answer_.source = std::move(source);
}

void Context::Upgrade(UpgradeHandler handler) {
  if (Written()) return;
  Begin(101);
  answer_.kind = BodyKind::kUpgrade;
  answer_.upgrade = std::move(handler);
}

Context::Answer Context::TakeAnswer() {
  written_ = false;
  return std::exchange(answer_, Answer());
}

void Context::StartChain(const HandlersChain* outer, const HandlersChain* inner) {
  outer_ = outer;
  inner_ = inner;
  // Next increments before it runs anything, so the largest size_t wraps around to 0, the first
  // handler.
  index_ = static_cast<size_t>(-1);
  Next();
}

// Numbers both chains as one: with two outer handlers, index 3 is inner's second. It checks no
// upper bound; Next does that.
const HandlerFunc& Context::At(size_t i) const {
  size_t n = outer_ ? outer_->size() : 0;
  return i < n ? (*outer_)[i] : (*inner_)[i - n];
}

// Since index_ is a member, a handler calling Next moves the outer loop on too. With three
// handlers, the first one's Next runs 1 and 2 and leaves index_ at 3; back in the outer loop it
// becomes 4 and nothing runs twice.
void Context::Next() {
  size_t total = (outer_ ? outer_->size() : 0) + (inner_ ? inner_->size() : 0);
  for (++index_; index_ < total; ++index_) At(index_)(*this);
}

// The running handler still continues to its own return; only later ones are skipped. The index is
// half the largest size_t, so the increments in enclosing Next loops can't wrap it back to 0.
void Context::Abort() {
  aborted_ = true;
  index_ = kAbortIndex;
}

bool Context::IsAborted() const { return aborted_; }

bool Context::MoveToWorker() {
  if (!on_io_thread_) return false;
  moved_ = true;
  Abort();
  return true;
}

// Also clears on_io_thread_, so MoveToWorker returns false in the second run and the handler goes
// on to its blocking work. The request itself isn't restored: headers changed by SetRequestHeader
// stay changed.
void Context::Rewind() {
  written_ = false;
  answer_ = Answer();
  form_.reset();
  spill_rule_.reset();
  form_parsed_ = false;
  form_error_ = BodyError::kNone;
  values_.clear();
  outer_ = inner_ = nullptr;
  index_ = 0;
  aborted_ = false;
  moved_ = false;
  on_io_thread_ = false;
}

void Context::Set(const std::string& key, std::any value) { values_[key] = std::move(value); }

// The pointer stays good while other keys are added, as map entries don't move; Rewind ends it,
// and a Set of the same key replaces the value behind it.
const std::any* Context::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace http
